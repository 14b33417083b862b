#include "qzibexchangewizard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariant>

QzibExchangeWizard::QzibExchangeWizard(QString* target, QWidget* parent) : QWizard(parent), target(target) {}

void QzibExchangeWizard::addPages(QWizardPage* start, QWizardPage* csv, QWizardPage* xml, const char* windowTitle)
{
    setPage(StartPage, start);
    setPage(CsvPage, csv);
    setPage(XmlPage, xml);
    setStartId(StartPage);
    setWindowTitle(QCoreApplication::translate(metaObject()->className(), windowTitle));
    connect(this, &QWizard::accepted, this, &QzibExchangeWizard::sltAccepted);
}

void QzibExchangeWizard::sltAccepted()
{
    // The fields are read without the asterisk used when registering them; only the chosen
    // format's path is used.
    if (field(QStringLiteral("select.csv")).toBool())
        *target = QStringLiteral("csv://") + field(QStringLiteral("csv.filepath")).toString();
    else
        *target = QStringLiteral("xml://") + field(QStringLiteral("xml.filepath")).toString();
    close();
}
