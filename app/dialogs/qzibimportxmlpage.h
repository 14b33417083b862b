// The xml page of the import wizard, with the import texts.
#pragma once

#include "qzibexchangexmlpage.h"

class QzibImportXmlPage : public QzibExchangeXmlPage {
    Q_OBJECT
public:
    explicit QzibImportXmlPage(QWidget* parent = nullptr)
        : QzibExchangeXmlPage(QzibExchangeTexts::importTexts(), parent)
    {
        build();
    }
};
