// The xml page of the export wizard, with the export texts.
#pragma once

#include "qzibexchangexmlpage.h"

class QzibExportXmlPage : public QzibExchangeXmlPage {
    Q_OBJECT
public:
    explicit QzibExportXmlPage(QWidget* parent = nullptr)
        : QzibExchangeXmlPage(QzibExchangeTexts::exportTexts(), parent)
    {
        build();
    }
};
