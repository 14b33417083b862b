// The test-script exchange file: one test case's name, description and the
// whole text of its script, as attributes of one element.
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QTextStream>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

#include "qzibapplicationinterface.h"
#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibplproject.h"

namespace {

// The XML Schema instance namespace, bound to the prefix xsi so that the root can name its schema
// file.
const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

} // namespace

void QzibPLProject::exportTestScript(const QModelIndex& index)
{
    // The target is asked for first; an empty answer ends the export before anything is read.
    const QString target = prompter()->saveFileName(tr("Path for saving the xml file"), tr("Xml File (*.xml)"));
    if (target.isEmpty())
        return;
    QzibTreeNode* node = m_conformanceModel->nodeFromIndex(index);
    auto* tc = node ? dynamic_cast<QzibTestCaseNode*>(node->definition()) : nullptr;
    if (!tc)
        return;
    QString scriptPath;
    // Only a path accepted by readableScriptPath is read; otherwise the export stops without a
    // message.
    if (!readableScriptPath(tc->property(QStringLiteral("FileName")).toString(), &scriptPath))
        return;
    // Read as it stands, so that the script's line ends come back unchanged.
    QFile script(scriptPath);
    if (!script.open(QIODevice::ReadOnly))
        return;
    QTextStream in(&script);
    const QString source = in.readAll();
    script.close();

    // Built in memory first, so a writer error leaves the target untouched.
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeNamespace(QLatin1String(kXsiNamespace), QStringLiteral("xsi"));
    xml.writeStartElement(QStringLiteral("KxScriptExport"));
    xml.writeAttribute(QLatin1String(kXsiNamespace), QStringLiteral("noNamespaceSchemaLocation"),
                       QStringLiteral("kxscriptexport.xsd"));
    xml.writeEmptyElement(QStringLiteral("TestScriptInfo"));
    xml.writeAttribute(QStringLiteral("name"), tc->name());
    xml.writeAttribute(QStringLiteral("description"), tc->description());
    // The whole script goes into one attribute, and the writer escapes its markup characters.
    xml.writeAttribute(QStringLiteral("scriptsource"), source);
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError())
        return;
    // The writer puts a line break before the first element.
    if (bytes.startsWith('\n'))
        bytes.remove(0, 1);
    // QSaveFile writes to a temporary file and replaces the target only on commit; a short write
    // cancels it, leaving any earlier file as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

void QzibPLProject::importTestScript(const QModelIndex& index)
{
    const QString source = prompter()->openFileName(tr("Xml File to import"), tr("Xml File (*.xml)"));
    if (source.isEmpty())
        return;
    QzibTreeNode* folder = m_conformanceModel->nodeFromIndex(index);
    // Import needs a test case folder as its target; any other node is reported as an internal
    // error.
    if (!m_conformanceModel->isTestCaseFolder(folder)) {
        prompter()->warning(tr("Internal error."), tr("importTestScript() pParentNode==0"));
        return;
    }
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        log(tr("Cannot open file %1").arg(source), QStringLiteral("QzibPLProject::importTestScript"));
        return;
    }
    // The whole document must be well-formed; the first "TestScriptInfo"
    // directly below the root "KxScriptExport" counts.
    QXmlStreamReader xml(&file);
    bool rootMatches = false;
    bool found = false;
    QString name, description, script;
    // Skips the prolog, comments and processing instructions up to the root element.
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    if (xml.isStartElement() && xml.name() == QLatin1String("KxScriptExport")) {
        rootMatches = true;
        while (xml.readNextStartElement()) {
            if (!found && xml.name() == QLatin1String("TestScriptInfo")) {
                const QXmlStreamAttributes a = xml.attributes();
                name = a.value(QLatin1String("name")).toString();
                description = a.value(QLatin1String("description")).toString();
                script = a.value(QLatin1String("scriptsource")).toString();
                found = true;
            }
            // Every child is skipped whole, including the chosen one, so later children are read
            // but ignored.
            xml.skipCurrentElement();
        }
    }
    // Reads to the end, so a well-formedness error anywhere in the file sets hasError and cancels
    // the import.
    while (!xml.atEnd())
        xml.readNext();
    file.close();
    if (xml.hasError() || !rootMatches || !found)
        return;

    QzibScriptLibInfo record;
    record.name = name;
    record.description = description;
    // Every failure above returns without a message; only a complete record reaches
    // addTestCaseScript, which receives the script text through a writer callback.
    addTestCaseScript(index, record, [&script](QTextStream& out) { out << script; });
}
