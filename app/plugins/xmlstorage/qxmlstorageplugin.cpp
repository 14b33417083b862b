/*
 * Wraps a model's own XML content in a KxStorage root element that carries the model's kind and
 * the format version. The model's part comes through QzibXmlStorableModel, obtained by
 * qobject_cast. save writes through QSaveFile. load checks the root's kind and version before
 * handing the positioned reader to the model.
 */
#include "qxmlstorageplugin.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

#include "qzibxmlstorablemodel.h"

namespace {
const char kRoot[] = "KxStorage";
const char kVersion[] = "1";
} // namespace

bool QXmlStoragePlugin::save(QAbstractItemModel* model, const QString& absoluteFilePath)
{
    // A model that does not implement the XML storable interface cannot be saved, and nothing is
    // written.
    auto* storable = qobject_cast<QzibXmlStorableModel*>(model);
    if (!storable)
        return false;
    QSaveFile file(absoluteFilePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartDocument();
    writer.writeStartElement(QLatin1String(kRoot));
    writer.writeAttribute(QStringLiteral("kind"), storable->storageKind());
    writer.writeAttribute(QStringLiteral("version"), QLatin1String(kVersion));
    storable->writeStorage(writer);
    writer.writeEndElement();
    writer.writeEndDocument();
    if (writer.hasError()) {
        // Discards the temporary file so the target is left untouched.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool QXmlStoragePlugin::load(QAbstractItemModel* model, const QString& absoluteFilePath)
{
    auto* storable = qobject_cast<QzibXmlStorableModel*>(model);
    if (!storable)
        return false;
    QFile file(absoluteFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    // The first element must be the storage root.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String(kRoot))
        return false;
    const QXmlStreamAttributes attributes = reader.attributes();
    // Loading a file of another kind, such as results into the settings model, is refused, and so
    // is any version other than "1".
    if (attributes.value(QStringLiteral("kind")) != storable->storageKind() ||
        attributes.value(QStringLiteral("version")) != QLatin1String(kVersion))
        return false;
    // The reader stands inside the root, so the model reads the root's children; a later parse
    // error fails the load.
    return storable->readStorage(reader) && !reader.hasError();
}
