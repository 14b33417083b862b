// Asks where the definitions are to be exported: a CSV directory or an XML
// file. The separator and encoding chosen on the CSV page are kept for the
// caller to read; the CSV set itself is always written with "," and UTF-8.
#pragma once

#include "qzibexchangewizard.h"

class QzibExportWizard : public QzibExchangeWizard {
    Q_OBJECT
public:
    QzibExportWizard(QString* target, QWidget* parent = nullptr);

    QString chosenSeparator() const { return m_separator; }
    QString chosenEncoding() const { return m_encoding; }

protected slots:
    void sltAccepted() override;

private:
    QString m_separator;
    QString m_encoding;
};
