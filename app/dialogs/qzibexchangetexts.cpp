/*
 * Supplies the two fixed text sets of the import and export wizards as function-local statics,
 * built once on first call and returned by reference, so pages can keep a reference for their
 * whole life. QT_TRANSLATE_NOOP only marks each string with a context for extraction; translation
 * happens when a page calls QCoreApplication::translate with its class name, so each context must
 * match the class that shows the text.
 */
#include "qzibexchangetexts.h"

#include <QtCore/QtGlobal>

const QzibExchangeTexts& QzibExchangeTexts::importTexts()
{
    // The initializer follows the struct's field order: exporting, window title, start subtitle,
    // the two choices, then the three CSV texts and the three XML texts.
    static const QzibExchangeTexts texts = {
        false,
        QT_TRANSLATE_NOOP("QzibImportWizard", "Import Wizard"),
        QT_TRANSLATE_NOOP("QzibImportStartPage",
                          "This wizard will help you import your project from any supported format."),
        QT_TRANSLATE_NOOP("QzibImportStartPage", "Csv - Import from a list of comma separated value files."),
        QT_TRANSLATE_NOOP("QzibImportStartPage", "Xml - Import from a single Xml file."),
        QT_TRANSLATE_NOOP("QzibImportCsvPage", "Import Project from Csv"),
        QT_TRANSLATE_NOOP("QzibImportCsvPage", "Please choose the path where the csv files are located."),
        QT_TRANSLATE_NOOP("QzibImportCsvPage", "Path for loading the *.csv files"),
        QT_TRANSLATE_NOOP("QzibImportXmlPage", "Import Project to Xml"),
        QT_TRANSLATE_NOOP("QzibImportXmlPage", "Please choose an xml file to load."),
        QT_TRANSLATE_NOOP("QzibImportXmlPage", "Path for loading the xml file"),
    };
    return texts;
}

const QzibExchangeTexts& QzibExchangeTexts::exportTexts()
{
    // true makes the XML page use a save-file dialog instead of an open-file one.
    static const QzibExchangeTexts texts = {
        true,
        QT_TRANSLATE_NOOP("QzibExportWizard", "Export Wizard"),
        QT_TRANSLATE_NOOP("QzibExportStartPage",
                          "This wizard will help you export your project to any supported format."),
        QT_TRANSLATE_NOOP("QzibExportStartPage", "Csv - Export to a set of comma separated value files."),
        QT_TRANSLATE_NOOP("QzibExportStartPage", "Xml - Export to a single Xml file."),
        QT_TRANSLATE_NOOP("QzibExportCsvPage", "Export Project to Csv"),
        QT_TRANSLATE_NOOP("QzibExportCsvPage", "Please choose a path where to save the csv files."),
        QT_TRANSLATE_NOOP("QzibExportCsvPage", "Path for saving the *.csv files"),
        QT_TRANSLATE_NOOP("QzibExportXmlPage", "Export Project to Xml"),
        QT_TRANSLATE_NOOP("QzibExportXmlPage", "Please choose a file where to save the xml file."),
        QT_TRANSLATE_NOOP("QzibExportXmlPage", "Path for saving the xml file"),
    };
    return texts;
}
