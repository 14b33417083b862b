// Asks where the definitions to import lie: a CSV directory or an XML file.
#pragma once

#include "qzibexchangewizard.h"

class QzibImportWizard : public QzibExchangeWizard {
    Q_OBJECT
public:
    QzibImportWizard(QString* target, QWidget* parent = nullptr);
};
