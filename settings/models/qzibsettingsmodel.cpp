/*
 * Keeps the settings tree as QzibSettingsNode objects under a root that is never shown, and keeps
 * the values in two maps keyed by each setting's key: committed and pending, both guarded by one
 * read-write lock. Edits from the details table land in pending; commit moves them into committed
 * and reports their keys, and discard drops them. readStorage parses a whole XML file into
 * StoredNode objects first and only then rebuilds the rows through insertRows and setData.
 * writeRows writes the same attributes back, but only committed values. The current model is
 * reachable process-wide through current().
 */
#include "qzibsettingsmodel.h"

#include <QtCore/QAtomicPointer>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

#include <memory>
#include <vector>

#include "qzibsettingsdetailsproxymodel.h"
#include "qzibsettingsnode.h"

namespace {
// Set by setCurrent and read by current(). The destructor clears it only while it still points at
// the model being destroyed.
QAtomicPointer<QzibSettingsModel> g_currentSettingsModel;

// Indexed by the column enum; headerData range-checks section before using it.
const char* const kHeaders[QzibSettingsModel::ColumnCount] = {"Name", "Value", "Description",
                                                              "Type", "Flags", "ValueType"};

// Deeper trees in a file are refused rather than read recursively.
const int kMaxDepth = 64;

// The variant types a settings file may give a value; others are refused.
bool valueTypeAllowed(int type)
{
    // writeRows checks the same list, so a value of any other type is neither written nor read
    // back.
    return type == QMetaType::QString || type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::Bool ||
           type == QMetaType::Double || type == QMetaType::LongLong;
}

// One row of a settings file, read completely before the model is touched,
// so that a bad file leaves the model as it was.
struct StoredNode {
    QString name;
    QString description;
    int type = QzibSettingsNode::Folder;
    int flags = 0;
    int valueType = QzibSettingsNode::ValueType_Default;
    QVariant value;
    // Owns the child rows; the whole tree is freed when the top StoredNode goes out of scope,
    // which also happens on a failed read.
    std::vector<std::unique_ptr<StoredNode>> children;

    // Reuses the first folder child with that name, or else appends a new one. As a result
    // "/A/B/x" and "/A/y" share a single folder A.
    StoredNode* folder(const QString& folderName)
    {
        for (auto& c : children) {
            if (c->type == QzibSettingsNode::Folder && c->name == folderName)
                return c.get();
        }
        children.push_back(std::make_unique<StoredNode>());
        StoredNode* f = children.back().get();
        f->name = folderName;
        f->flags = QzibSettingsNode::MayDelete | QzibSettingsNode::MayAddBelow;
        return f;
    }
};

bool readInt(const QXmlStreamAttributes& a, const char* name, int* result)
{
    const QStringRef text = a.value(QLatin1String(name));
    // A missing or empty attribute leaves *result untouched and succeeds, so the StoredNode
    // defaults stay in place; type="abc" fails the whole read.
    if (text.isEmpty())
        return true;
    bool ok = false;
    *result = text.toInt(&ok);
    return ok;
}

bool readValue(const QXmlStreamAttributes& a, const char* typeName, QVariant* result)
{
    // Without a value attribute the result stays an invalid QVariant, and the setting gets no
    // committed value.
    if (!a.hasAttribute(QLatin1String("value")))
        return true;
    // A missing type attribute means the value stays a string, which matches writeRows leaving out
    // valueMetaType for strings.
    int type = QMetaType::QString;
    if (!readInt(a, typeName, &type) || !valueTypeAllowed(type))
        return false;
    QVariant value(a.value(QLatin1String("value")).toString());
    // A text that does not convert, such as "x" with the Int type, fails the whole file.
    if (!value.convert(type))
        return false;
    *result = value;
    return true;
}

// A flat <Setting key type value> of the older files: folders along the key
// and a setting at its end, edited by the kind of its value.
bool readFlatSetting(const QXmlStreamAttributes& a, StoredNode* root)
{
    const QString key = a.value(QLatin1String("key")).toString();
    // Example: "/a/b" gives the folder a and the setting b, and "/x" gives the setting x directly
    // below the root.
    if (!key.startsWith(QLatin1Char('/')))
        return false;
    auto setting = std::make_unique<StoredNode>();
    if (!readValue(a, "type", &setting->value))
        return false;
    QStringList names = key.mid(1).split(QLatin1Char('/'));
    setting->name = names.takeLast();
    setting->type = QzibSettingsNode::Setting;
    setting->flags = QzibSettingsNode::MayDescribe | QzibSettingsNode::MayDelete;
    // Double, LongLong and String values keep ValueType_Default.
    switch (setting->value.userType()) {
    case QMetaType::Bool: setting->valueType = QzibSettingsNode::ValueType_Bool; break;
    case QMetaType::Int: setting->valueType = QzibSettingsNode::ValueType_Int; break;
    case QMetaType::UInt: setting->valueType = QzibSettingsNode::ValueType_UInt; break;
    default: break;
    }
    StoredNode* folder = root;
    for (const QString& name : names)
        folder = folder->folder(name);
    folder->children.push_back(std::move(setting));
    return true;
}

bool readNodes(QXmlStreamReader& reader, StoredNode* parent, int depth)
{
    // depth 0 is the file's top level; the only way to go deeper is the recursion below, one level
    // per nested Node.
    if (depth > kMaxDepth)
        return false;
    while (reader.readNextStartElement()) {
        const QXmlStreamAttributes a = reader.attributes();
        // Flat settings are accepted only at the top level; at any depth, an element other than
        // Node or such a Setting fails the read.
        if (reader.name() == QLatin1String("Setting") && depth == 0) {
            if (!readFlatSetting(a, parent))
                return false;
            reader.skipCurrentElement();
            continue;
        }
        if (reader.name() != QLatin1String("Node"))
            return false;
        auto node = std::make_unique<StoredNode>();
        node->name = a.value(QLatin1String("name")).toString();
        node->description = a.value(QLatin1String("description")).toString();
        if (!readInt(a, "type", &node->type) || !readInt(a, "flags", &node->flags) ||
            !readInt(a, "valueType", &node->valueType) || !readValue(a, "valueMetaType", &node->value))
            return false;
        StoredNode* n = node.get();
        // The node is attached before its children are read, so they go into n; a failure later on
        // discards the whole StoredNode tree anyway.
        parent->children.push_back(std::move(node));
        if (!readNodes(reader, n, depth + 1))
            return false;
    }
    // readNextStartElement also returns false on malformed XML, so the error has to be checked
    // here to tell it apart from a clean end.
    return !reader.hasError();
}
} // namespace

QzibSettingsModel::QzibSettingsModel(QObject* parent) : QAbstractItemModel(parent)
{
    m_root = new QzibSettingsNode(this);
}

QzibSettingsModel::~QzibSettingsModel()
{
    // Node removals below no longer reach this model.
    g_currentSettingsModel.testAndSetOrdered(this, nullptr);
    delete m_root;
}

QzibSettingsModel* QzibSettingsModel::current()
{
    return g_currentSettingsModel.loadAcquire();
}

void QzibSettingsModel::setCurrent(QzibSettingsModel* model)
{
    g_currentSettingsModel.storeRelease(model);
}

QzibSettingsNode* QzibSettingsModel::nodeFromIndex(const QModelIndex& index) const
{
    if (!index.isValid())
        return m_root;
    return static_cast<QzibSettingsNode*>(index.internalPointer());
}

QModelIndex QzibSettingsModel::indexOfNode(QzibSettingsNode* node, int column) const
{
    if (!node || node == m_root || !node->parent)
        return QModelIndex();
    const int row = node->row();
    // A node that is missing from its parent's list has a negative row and gets an invalid index.
    return row < 0 ? QModelIndex() : createIndex(row, column, node);
}

QVariant QzibSettingsModel::value(const QString& key, bool usePending) const
{
    // A read lock allows several readers at the same time; a key missing from both maps gives an
    // invalid QVariant.
    QReadLocker locker(&m_valuesLock);
    if (usePending) {
        auto it = m_pending.constFind(key);
        if (it != m_pending.constEnd())
            return it.value();
    }
    return m_committed.value(key);
}

QStringList QzibSettingsModel::findKeys(const QVariant& value, bool usePending) const
{
    QReadLocker locker(&m_valuesLock);
    // With usePending, only the pending map is searched; committed values are not laid over it.
    const QMap<QString, QVariant>& map = usePending ? m_pending : m_committed;
    QStringList keys;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        QVariant searched = value;
        // A copy of the searched value is converted to each stored value's type before comparing,
        // so QVariant("5") matches both an int 5 and a string "5". A value that cannot be
        // converted is skipped.
        if (searched.convert(it.value().userType()) && searched == it.value())
            keys.append(it.key());
    }
    return keys;
}

void QzibSettingsModel::setPendingValue(const QString& key, const QVariant& value)
{
    {
        QWriteLocker locker(&m_valuesLock);
        m_pending.insert(key, value);
    }
    // The signal is emitted after the lock has been released, since the block ends first.
    emit newUnsavedData();
}

void QzibSettingsModel::commit()
{
    QStringList keys;
    {
        QWriteLocker locker(&m_valuesLock);
        for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
            m_committed.insert(it.key(), it.value());
        // Committing with nothing pending leaves modified as it was and emits no signal.
        if (!m_pending.isEmpty())
            modified = true;
        keys = m_pending.keys();
        m_pending.clear();
    }
    // Receivers may read the values again: the lock is released first.
    if (!keys.isEmpty())
        emit valuesCommitted(keys);
}

void QzibSettingsModel::discard()
{
    // No signal is emitted, and the modified flag keeps its value.
    QWriteLocker locker(&m_valuesLock);
    m_pending.clear();
}

void QzibSettingsModel::clear()
{
    // The nodes are deleted between the reset signals, so views hold no index to them while that
    // happens.
    beginResetModel();
    delete m_root;
    m_root = new QzibSettingsNode(this);
    {
        QWriteLocker locker(&m_valuesLock);
        m_committed.clear();
        m_pending.clear();
    }
    endResetModel();
}

void QzibSettingsModel::nodeChanged(QzibSettingsNode* node)
{
    if (!node || node == m_root)
        return;
    // Marks the model modified even for a node that has no valid index, for example one that is no
    // longer in its parent's list.
    modified = true;
    const QModelIndex index = indexOfNode(node);
    if (index.isValid())
        emit dataChanged(index, index);
    emit newUnsavedData();
}

QModelIndex QzibSettingsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // The child may turn out null, in which case the index is invalid.
    QzibSettingsNode* child = nodeFromIndex(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex QzibSettingsModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    QzibSettingsNode* node = nodeFromIndex(index);
    // Top-level nodes have the hidden root as parent and report an invalid parent, as Qt's item
    // models require.
    if (!node || !node->parent || node->parent == m_root)
        return QModelIndex();
    return createIndex(node->parent->row(), 0, node->parent);
}

int QzibSettingsModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children.
    if (parent.column() > 0)
        return 0;
    QzibSettingsNode* node = nodeFromIndex(parent);
    return node ? node->childCount() : 0;
}

int QzibSettingsModel::columnCount(const QModelIndex& parent) const
{
    // An invalid index maps to the root, so the count is ColumnCount unless an index carries a
    // null pointer.
    return nodeFromIndex(parent) ? int(ColumnCount) : 0;
}

bool QzibSettingsModel::hasChildren(const QModelIndex& parent) const
{
    // The root always reports children, even when it has no rows.
    if (!parent.isValid())
        return true;
    QzibSettingsNode* node = nodeFromIndex(parent);
    return node && parent.column() == 0 && node->childCount() > 0;
}

QVariant QzibSettingsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    QzibSettingsNode* node = nodeFromIndex(index);
    switch (index.column()) {
    case NameColumn: return node->name();
    // The value column shows only committed values; pending ones appear in the details table.
    case ValueColumn: return node->type() == QzibSettingsNode::Setting ? value(node->key(), false) : QString();
    case DescriptionColumn: return node->type() == QzibSettingsNode::Setting ? node->description() : QString();
    case TypeColumn: return node->type();
    case FlagsColumn: return node->flags;
    case ValueTypeColumn: return node->valueType();
    default: return QVariant();
    }
}

bool QzibSettingsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    QzibSettingsNode* node = nodeFromIndex(index);
    switch (index.column()) {
    case NameColumn: node->setName(value.toString()); break;
    case ValueColumn: {
        // The key is taken from the node as it is now, so the names along the path have to be set
        // before the value; the value goes straight into committed, without newUnsavedData.
        const QString key = node->key();
        QWriteLocker locker(&m_valuesLock);
        m_committed.insert(key, value);
        break;
    }
    case DescriptionColumn: node->setDescription(value.toString()); break;
    case TypeColumn: node->setType(value.toInt()); break;
    case FlagsColumn: node->flags = value.toInt(); break;
    case ValueTypeColumn: node->setValueType(value.toInt()); break;
    default: return false;
    }
    emit dataChanged(index, index);
    return true;
}

QVariant QzibSettingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(kHeaders[section]);
}

bool QzibSettingsModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant&, int)
{
    // Nothing is stored; only the orientation and section are checked.
    return orientation == Qt::Horizontal && section >= 0 && section < ColumnCount;
}

QMap<int, QVariant> QzibSettingsModel::itemData(const QModelIndex& index) const
{
    QMap<int, QVariant> roles;
    if (!index.isValid())
        return roles;
    roles.insert(Qt::DisplayRole, data(index, Qt::DisplayRole));
    // data answers only the display and edit roles, so these two roles always come back null and
    // are skipped, and the map holds the display role alone.
    for (int role : {int(Qt::DecorationRole), int(Qt::UserRole)}) {
        const QVariant v = data(index, role);
        if (!v.isNull())
            roles.insert(role, v);
    }
    return roles;
}

bool QzibSettingsModel::setItemData(const QModelIndex& index, const QMap<int, QVariant>& roles)
{
    if (!index.isValid() || roles.isEmpty())
        return false;
    bool result = false;
    // setData accepts only the display and edit roles, and result keeps the outcome of the last
    // role in the map.
    for (auto it = roles.constBegin(); it != roles.constEnd(); ++it)
        result = setData(index, it.value(), it.key());
    if (result)
        emit dataChanged(index, index);
    return result;
}

bool QzibSettingsModel::insertRows(int row, int count, const QModelIndex& parent)
{
    QzibSettingsNode* node = nodeFromIndex(parent);
    if (!node || count < 1 || row < 0 || row > node->childCount())
        return false;
    beginInsertRows(parent, row, row + count - 1);
    // Each blank node is inserted at the same row, and all of them fall inside the range announced
    // above.
    for (int i = 0; i < count; ++i)
        node->insertChild(new QzibSettingsNode, row);
    endInsertRows();
    return true;
}

bool QzibSettingsModel::insertColumns(int column, int count, const QModelIndex&)
{
    // The columns are fixed: nothing is added, and only the range is checked.
    return column >= 0 && column + count <= ColumnCount;
}

bool QzibSettingsModel::removeRows(int row, int count, const QModelIndex& parent)
{
    QzibSettingsNode* node = nodeFromIndex(parent);
    if (!node || count < 1 || row < 0 || row + count > node->childCount())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    bool result = true;
    // Removing from the last row down keeps the lower row numbers valid while the loop runs; it
    // stops at the first failure.
    for (int i = row + count - 1; i >= row && result; --i)
        result = node->removeChildAt(i);
    endRemoveRows();
    return result;
}

bool QzibSettingsModel::removeColumns(int, int, const QModelIndex&)
{
    return false;
}

Qt::ItemFlags QzibSettingsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

void QzibSettingsModel::sltItemSelected(const QModelIndex& index)
{
    if (!index.isValid() || !index.internalPointer())
        return;
    // The proxy is created without a parent, and this model keeps no pointer to it.
    emit showDetailSettings(new QzibSettingsDetailsProxyModel(static_cast<QzibSettingsNode*>(index.internalPointer())));
}

void QzibSettingsModel::writeRows(QXmlStreamWriter& writer, const QModelIndex& parent) const
{
    // The tree is walked through the model's own index and data calls, and the recursion goes
    // through the name-column index of each row.
    for (int row = 0; row < rowCount(parent); ++row) {
        const QModelIndex name = index(row, NameColumn, parent);
        writer.writeStartElement(QStringLiteral("Node"));
        writer.writeAttribute(QStringLiteral("name"), name.data().toString());
        const int type = index(row, TypeColumn, parent).data().toInt();
        writer.writeAttribute(QStringLiteral("type"), QString::number(type));
        writer.writeAttribute(QStringLiteral("flags"), index(row, FlagsColumn, parent).data().toString());
        writer.writeAttribute(QStringLiteral("valueType"), index(row, ValueTypeColumn, parent).data().toString());
        const QString description = index(row, DescriptionColumn, parent).data().toString();
        if (!description.isEmpty())
            writer.writeAttribute(QStringLiteral("description"), description);
        const QVariant value = index(row, ValueColumn, parent).data();
        // Folders have no value; a setting without a committed value keeps none.
        if (type == QzibSettingsNode::Setting && value.isValid()) {
            QVariant text = value;
            if (valueTypeAllowed(value.userType()) && text.convert(QMetaType::QString)) {
                // Strings carry no valueMetaType, because readValue falls back to QString when the
                // attribute is missing.
                if (value.userType() != QMetaType::QString)
                    writer.writeAttribute(QStringLiteral("valueMetaType"), QString::number(value.userType()));
                writer.writeAttribute(QStringLiteral("value"), text.toString());
            }
        }
        writeRows(writer, name);
        writer.writeEndElement();
    }
}

void QzibSettingsModel::writeStorage(QXmlStreamWriter& writer) const
{
    // Only the Node elements of the top-level rows are written, with no element around them.
    writeRows(writer, QModelIndex());
}

bool QzibSettingsModel::readStorage(QXmlStreamReader& reader)
{
    StoredNode stored;
    if (!readNodes(reader, &stored, 0))
        return false;
    // The root stays: views over the model keep a valid tree while the old
    // rows leave and the stored ones arrive.
    if (rowCount() > 0)
        removeRows(0, rowCount());
    struct Level {
        const StoredNode* node;
        QModelIndex index;
    };
    // Each stack entry pairs a parsed node with the index its children go under. Entries come off
    // in last-in order, but every parent's row exists before its entry is pushed, so the order
    // does not matter.
    std::vector<Level> todo{{&stored, QModelIndex()}};
    while (!todo.empty()) {
        const Level level = todo.back();
        todo.pop_back();
        for (const auto& child : level.node->children) {
            // Every row is appended after the existing ones, which keeps the file's order among
            // siblings.
            const int row = rowCount(level.index);
            insertRows(row, 1, level.index);
            const QModelIndex name = index(row, NameColumn, level.index);
            // Names first: a value goes under the key the names make.
            setData(name, child->name);
            setData(index(row, DescriptionColumn, level.index), child->description);
            setData(index(row, TypeColumn, level.index), child->type);
            setData(index(row, FlagsColumn, level.index), child->flags);
            setData(index(row, ValueTypeColumn, level.index), child->valueType);
            if (child->value.isValid())
                setData(index(row, ValueColumn, level.index), child->value);
            todo.push_back({child.get(), name});
        }
    }
    return true;
}
