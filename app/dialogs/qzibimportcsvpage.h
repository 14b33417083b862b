// The csv page of the import wizard, with the import texts.
#pragma once

#include "qzibexchangecsvpage.h"

class QzibImportCsvPage : public QzibExchangeCsvPage {
    Q_OBJECT
public:
    explicit QzibImportCsvPage(QWidget* parent = nullptr)
        : QzibExchangeCsvPage(QzibExchangeTexts::importTexts(), parent)
    {
        build();
    }
};
