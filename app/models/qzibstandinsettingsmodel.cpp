/*
 * Holds a flat key to value table in a QMap, so rows come in key order, and row i is found by
 * stepping a const iterator i times. Values are written as Setting elements that carry the
 * variant's type id as a number and its text. They are read back by converting the text to that
 * type, for the six allowed types only. settingValue and findSettingKeys ignore their pending
 * flag.
 */
#include "qzibstandinsettingsmodel.h"

#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

namespace {
// The value types a settings file may name; anything else is refused.
bool typeAllowed(int type)
{
    return type == QMetaType::QString || type == QMetaType::Int || type == QMetaType::UInt ||
           type == QMetaType::Bool || type == QMetaType::Double || type == QMetaType::LongLong;
}
} // namespace

QzibStandInSettingsModel::QzibStandInSettingsModel(QObject* parent) : QAbstractTableModel(parent) {}

int QzibStandInSettingsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_values.size();
}

int QzibStandInSettingsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant QzibStandInSettingsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= m_values.size())
        return QVariant();
    // QMap iterators step one by one, so this costs time linear in the row.
    auto it = m_values.constBegin() + index.row();
    return index.column() == 0 ? QVariant(it.key()) : it.value();
}

void QzibStandInSettingsModel::clear()
{
    beginResetModel();
    m_values.clear();
    endResetModel();
}

QVariant QzibStandInSettingsModel::settingValue(const QString& key, bool) const
{
    // A missing key gives an invalid QVariant.
    return m_values.value(key);
}

QStringList QzibStandInSettingsModel::findSettingKeys(const QVariant& value, bool) const
{
    // Matches every key whose value equals `value`, in key order.
    return m_values.keys(value);
}

void QzibStandInSettingsModel::setValue(const QString& key, const QVariant& value)
{
    // A new key can land at any row in key order, so a full reset is signalled rather than an
    // insert.
    beginResetModel();
    m_values.insert(key, value);
    endResetModel();
    m_modified = true;
}

void QzibStandInSettingsModel::writeStorage(QXmlStreamWriter& writer) const
{
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        writer.writeEmptyElement(QStringLiteral("Setting"));
        writer.writeAttribute(QStringLiteral("key"), it.key());
        // The type is stored as the numeric type id, and the value as QVariant's text form, for
        // example "true" for a bool.
        writer.writeAttribute(QStringLiteral("type"), QString::number(it.value().userType()));
        writer.writeAttribute(QStringLiteral("value"), it.value().toString());
    }
}

bool QzibStandInSettingsModel::readStorage(QXmlStreamReader& reader)
{
    QMap<QString, QVariant> values;
    // The plug-in has already entered the storage root, so this loop reads its direct children and
    // stops at its end tag.
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Setting"))
            return false;
        const QXmlStreamAttributes a = reader.attributes();
        // A missing or non-numeric type attribute yields 0, which typeAllowed refuses.
        const int type = a.value(QStringLiteral("type")).toInt();
        QVariant value(a.value(QStringLiteral("value")).toString());
        // Text that does not convert, such as "abc" for Int, fails the whole read.
        if (!typeAllowed(type) || !value.convert(type))
            return false;
        values.insert(a.value(QStringLiteral("key")).toString(), value);
        // Moves past this element's end tag, skipping anything nested in it, so that the next call
        // finds the following sibling.
        reader.skipCurrentElement();
    }
    if (reader.hasError())
        return false;
    // The old values are replaced only after every element has passed; the modified flag is left
    // unchanged.
    beginResetModel();
    m_values = values;
    endResetModel();
    return true;
}
