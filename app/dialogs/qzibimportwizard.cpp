/*
 * Builds the import wizard from the import pages; its combo fields keep QWizard's default
 * property, the current index.
 */
#include "qzibimportwizard.h"

#include "qzibimportcsvpage.h"
#include "qzibimportstartpage.h"
#include "qzibimportxmlpage.h"

QzibImportWizard::QzibImportWizard(QString* target, QWidget* parent) : QzibExchangeWizard(target, parent)
{
    addPages(new QzibImportStartPage, new QzibImportCsvPage, new QzibImportXmlPage,
             QzibExchangeTexts::importTexts().windowTitle);
}
