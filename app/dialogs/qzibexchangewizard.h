// What the import and the export wizard share: pages 0 (format), 1 (CSV
// directory) and 2 (XML file), and on Finish the target text "csv://" or
// "xml://" followed by the path exactly as typed.
#pragma once

#include <QtWidgets/QWizard>

class QzibExchangeWizard : public QWizard {
    Q_OBJECT
public:
    enum PageId { StartPage = 0, CsvPage = 1, XmlPage = 2 };

protected:
    // `target` is the caller's text; it outlives the wizard.
    QzibExchangeWizard(QString* target, QWidget* parent);
    void addPages(QWizardPage* start, QWizardPage* csv, QWizardPage* xml, const char* windowTitle);

protected slots:
    virtual void sltAccepted();

private:
    QString* target;
};
