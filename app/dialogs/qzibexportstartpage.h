// The format page of the export wizard, with the export texts.
#pragma once

#include "qzibexchangestartpage.h"

class QzibExportStartPage : public QzibExchangeStartPage {
    Q_OBJECT
public:
    explicit QzibExportStartPage(QWidget* parent = nullptr)
        : QzibExchangeStartPage(QzibExchangeTexts::exportTexts(), parent)
    {
        build(QzibExchangeTexts::exportTexts());
    }
};
