/*
 * Shows the Setting children of one folder as table rows and takes that list once, when the model
 * is built. index stores each setting node as the internal pointer, so both columns of a row reach
 * the same node. Values are read and written through QzibSettingsModel::current(): reads prefer
 * pending values, and edits and drops add only pending values, after which nodeChanged marks the
 * settings model modified. removeRows and settingRow work on the folder's current children and map
 * a setting onto the stored list only where it appears there.
 */
#include "qzibsettingsdetailsproxymodel.h"

#include <QtCore/QDataStream>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>

#include <limits>

#include "kxserializekxobject.h"
#include "qzibsettingsmodel.h"
#include "qzibsettingsnode.h"

const char* const QzibSettingsDetailsProxyModel::kNodeInformationMimeType = "application/KxPlxNodeInformation";

namespace {
QList<QzibSettingsNode*> settingsOf(const QzibSettingsNode* node)
{
    // Only direct children of type Setting are kept, in child order; subfolders are skipped, and a
    // null node gives an empty list.
    QList<QzibSettingsNode*> settings;
    if (!node)
        return settings;
    for (QzibSettingsNode* c : node->children) {
        if (c->type() == QzibSettingsNode::Setting)
            settings.append(c);
    }
    return settings;
}
} // namespace

QzibSettingsDetailsProxyModel::QzibSettingsDetailsProxyModel(QzibSettingsNode* folder, QObject* parent)
    : QAbstractTableModel(parent), m_folder(folder), m_settings(settingsOf(folder))
{
}

QzibSettingsNode* QzibSettingsDetailsProxyModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<QzibSettingsNode*>(index.internalPointer()) : nullptr;
}

int QzibSettingsDetailsProxyModel::settingRow(const QModelIndex& index) const
{
    QzibSettingsNode* node = nodeOf(index);
    if (!node || !m_folder)
        return -1;
    // The position is looked up again among the current children, so after settings are added or
    // removed it can differ from index.row(), which counts the snapshot.
    return settingsOf(m_folder).indexOf(node);
}

QModelIndex QzibSettingsDetailsProxyModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // hasIndex has already checked row against rowCount, so at() stays within the snapshot.
    return createIndex(row, column, m_settings.at(row));
}

int QzibSettingsDetailsProxyModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent has no rows and no columns.
    return parent.isValid() ? 0 : m_settings.size();
}

int QzibSettingsDetailsProxyModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

bool QzibSettingsDetailsProxyModel::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && !m_settings.isEmpty();
}

bool QzibSettingsDetailsProxyModel::isValueOfType(int valueType, const QString& text)
{
    qint64 minimum = 0, maximum = 0;
    switch (valueType) {
    case QzibSettingsNode::ValueType_Int:
        minimum = std::numeric_limits<qint32>::min();
        maximum = std::numeric_limits<qint32>::max();
        break;
    case QzibSettingsNode::ValueType_UInt:
    // UInt keeps the minimum of 0, so "-5" passes the pattern but fails the range check.
    case QzibSettingsNode::ValueType_UInt_ZeroInfinite: maximum = std::numeric_limits<quint32>::max(); break;
    case QzibSettingsNode::ValueType_Bool: return boolState(text) >= 0;
    default: return true;
    }
    // At most ten digits always fit in qint64, so toLongLong cannot overflow. "4294967296" passes
    // the pattern and then fails the UInt range; "12345678901", "+5" and " 5" fail the pattern
    // itself.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return false;
    const qint64 number = text.toLongLong();
    return number >= minimum && number <= maximum;
}

int QzibSettingsDetailsProxyModel::boolState(const QString& text)
{
    // The comparisons are case-sensitive, so "True" gives -1.
    if (text == QLatin1String("0") || text == QLatin1String("false"))
        return Qt::Unchecked;
    if (text == QLatin1String("1"))
        return Qt::PartiallyChecked;
    if (text == QLatin1String("2") || text == QLatin1String("true"))
        return Qt::Checked;
    return -1;
}

QVariant QzibSettingsDetailsProxyModel::data(const QModelIndex& index, int role) const
{
    QzibSettingsNode* node = nodeOf(index);
    if (!node)
        return QVariant();
    // Both columns show the description as their tool tip.
    if (role == Qt::ToolTipRole && (index.column() == 0 || index.column() == 1))
        return node->description();
    if (index.column() == 0 && role == Qt::DisplayRole)
        return node->name();
    if (index.column() != 1)
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        QzibSettingsModel* settings = QzibSettingsModel::current();
        if (!settings)
            return QVariant();
        // usePending is true, so the pending value wins over the committed one; a key with neither
        // gives an empty text.
        const QString text = settings->value(node->key(), true).toString();
        // A number or Bool setting that holds no value of its type is not
        // shown as one: the runs do not read it as the number or check an
        // editor would make of it.
        // An empty text would leave the note alone on the row, as if
        // something stood before it: the note says that it is empty.
        if (role == Qt::DisplayRole && !isValueOfType(node->valueType(), text)) {
            const bool boolean = node->valueType() == QzibSettingsNode::ValueType_Bool;
            if (text.isEmpty())
                return boolean ? tr("(empty, not a Boolean)") : tr("(empty, not a number)");
            return (boolean ? tr("%1 (not a Boolean)") : tr("%1 (not a number)")).arg(text);
        }
        // Edit role always returns the raw text, so an editor starts from what is stored and never
        // from the display note.
        return text;
    }
    // On column 1 UserRole returns the value type.
    if (role == Qt::UserRole)
        return node->valueType();
    return QVariant();
}

bool QzibSettingsDetailsProxyModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    QzibSettingsNode* node = nodeOf(index);
    QzibSettingsModel* settings = QzibSettingsModel::current();
    if (!node || !settings)
        return false;
    if (role == Qt::EditRole) {
        if (index.column() != 1)
            return false;
        // The value is stored as text whatever type the variant held, and replaces any earlier
        // pending value of the same key.
        settings->setPendingValue(node->key(), QVariant(value.toString()));
    } else if (role == Qt::ToolTipRole) {
        if (!value.isValid())
            return false;
        // The description is changed on the node itself, not through a pending value.
        node->setDescription(value.toString());
    } else {
        return false;
    }
    emit dataChanged(index, index);
    // nodeChanged sets the settings model's modified flag and emits newUnsavedData, which is why a
    // pending edit counts as unsaved.
    settings->nodeChanged(node);
    return true;
}

QStringList QzibSettingsDetailsProxyModel::mimeTypes() const
{
    return {QLatin1String(kNodeInformationMimeType)};
}

bool QzibSettingsDetailsProxyModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                                 const QModelIndex& parent)
{
    if (!parent.isValid())
        return false;
    const QByteArray bytes = data ? data->data(QLatin1String(kNodeInformationMimeType)) : QByteArray();
    // Drag data without this MIME type is accepted as a drop that changes nothing.
    if (bytes.isEmpty())
        return true;
    QDataStream stream(bytes);
    kxPrepareDataStream(stream);
    qint32 count = 0;
    stream >> count;
    // The count comes from outside: each text takes at least its 4-byte
    // length, so no more texts are read than the bytes can hold, and the
    // first failed read ends the drop.
    const qint64 most = (bytes.size() - 4) / 4;
    for (qint64 i = 0; kxStreamOk(stream) && i < count && i < most; ++i) {
        QString text;
        stream >> text;
        if (!kxStreamOk(stream))
            break;
        // Every text writes the same cell, so the last text read is the pending value that
        // remains.
        setData(parent, text, Qt::EditRole);
    }
    return true;
}

bool QzibSettingsDetailsProxyModel::removeRows(int row, int count, const QModelIndex& parent)
{
    QzibSettingsNode* node = parent.isValid() ? nodeOf(parent) : m_folder;
    if (!node)
        return false;
    const QList<QzibSettingsNode*> current = settingsOf(node);
    // row and count refer to the node's current settings, not to the snapshot in m_settings.
    if (row < 0 || count < 1 || row + count > current.size())
        return false;
    for (int i = row; i < row + count; ++i) {
        QzibSettingsNode* setting = current.at(i);
        // Announced by its own row, which the snapshot may place elsewhere.
        const int shown = m_settings.indexOf(setting);
        if (shown >= 0)
            beginRemoveRows(QModelIndex(), shown, shown);
        node->removeChild(setting);
        if (shown >= 0) {
            m_settings.removeAt(shown);
            endRemoveRows();
        }
    }
    return true;
}

Qt::ItemFlags QzibSettingsDetailsProxyModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Only the value column can be edited or dropped on, so dropMimeData always receives a value
    // cell as parent.
    if (index.column() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == 1)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    return Qt::NoItemFlags;
}
