// The csv page of the export wizard, with the export texts.
#pragma once

#include "qzibexchangecsvpage.h"

class QzibExportCsvPage : public QzibExchangeCsvPage {
    Q_OBJECT
public:
    explicit QzibExportCsvPage(QWidget* parent = nullptr)
        : QzibExchangeCsvPage(QzibExchangeTexts::exportTexts(), parent)
    {
        build();
    }
};
