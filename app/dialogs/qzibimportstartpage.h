// The format page of the import wizard, with the import texts.
#pragma once

#include "qzibexchangestartpage.h"

class QzibImportStartPage : public QzibExchangeStartPage {
    Q_OBJECT
public:
    explicit QzibImportStartPage(QWidget* parent = nullptr)
        : QzibExchangeStartPage(QzibExchangeTexts::importTexts(), parent)
    {
        build(QzibExchangeTexts::importTexts());
    }
};
