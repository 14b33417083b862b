/*
 * Builds the export wizard from the export pages and captures the chosen encoding and separator
 * texts before the shared handler writes the target.
 */
#include "qzibexportwizard.h"

#include <QtCore/QVariant>

#include "qzibexportcsvpage.h"
#include "qzibexportstartpage.h"
#include "qzibexportxmlpage.h"

QzibExportWizard::QzibExportWizard(QString* target, QWidget* parent) : QzibExchangeWizard(target, parent)
{
    // Before the pages register their fields: a combo box's field is its text.
    setDefaultProperty("QComboBox", "currentText", SIGNAL(currentTextChanged(QString)));
    addPages(new QzibExportStartPage, new QzibExportCsvPage, new QzibExportXmlPage,
             QzibExchangeTexts::exportTexts().windowTitle);
}

void QzibExportWizard::sltAccepted()
{
    // Because of the default property set above, these fields hold combo texts such as "UTF-8" and
    // ";".
    m_encoding = field(QStringLiteral("csv.encoding")).toString();
    m_separator = field(QStringLiteral("csv.separator")).toString();
    QzibExchangeWizard::sltAccepted();
}
