/*
 * Keeps the script library as a QzibLibNode tree below a hidden root folder and serves it as a
 * two-column item model. Column 0 holds the name and column 1 the description, with type and flags
 * in TypeRole and FlagsRole on column 0. Each valid index carries its node, node() is null for the
 * invalid index, and the accessors map that case to m_root. The library actions go through
 * addFolder, addScript, appendNode and removeNode, which set m_modified. Storage uses only generic
 * item-model calls: writeRows walks itemData, and readRows rebuilds a separate model through
 * insertRows and setData. readStorage swaps that root in only when the whole file is accepted.
 */
#include "qziblibmodel.h"

#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

namespace {
// 7 is the sum of the three Flag bits (1+2+4); 3 is Editable plus Deletable.
const int kFolderFlags = 7;
const int kScriptFlags = 3;
// Deeper nesting in a stored library is refused rather than followed.
const int kMaxDepth = 64;

QString elementName(int type)
{
    return type == QzibLibNode::Script ? QStringLiteral("Script") : QStringLiteral("Folder");
}
} // namespace

QzibLibModel::QzibLibModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(new QzibLibNode(QString(), QString(), QzibLibNode::Folder, 0))
{
}

QzibLibModel::~QzibLibModel()
{
    delete m_root;
}

QzibLibNode* QzibLibModel::node(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<QzibLibNode*>(index.internalPointer()) : nullptr;
}

QModelIndex QzibLibModel::indexOf(const QzibLibNode* n, int column) const
{
    // The root and detached nodes get the invalid index, which is how views address the top level.
    if (!n || n == m_root || !n->parent())
        return QModelIndex();
    return createIndex(n->row(), column, const_cast<QzibLibNode*>(n));
}

QModelIndex QzibLibModel::index(int row, int column, const QModelIndex& parent) const
{
    // Row and column are bounds-checked against this parent before any child is looked up.
    if (row < 0 || row >= rowCount(parent) || column < 0 || column >= columnCount(parent))
        return QModelIndex();
    const QzibLibNode* p = parent.isValid() ? node(parent) : m_root;
    QzibLibNode* c = p ? p->child(row) : nullptr;
    return c ? createIndex(row, column, c) : QModelIndex();
}

QModelIndex QzibLibModel::parent(const QModelIndex& child) const
{
    const QzibLibNode* n = node(child);
    // Top-level nodes have the root as parent, which is reported as the invalid index.
    if (!n || !n->parent() || n->parent() == m_root)
        return QModelIndex();
    return createIndex(n->parent()->row(), 0, n->parent());
}

int QzibLibModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const QzibLibNode* p = parent.isValid() ? node(parent) : m_root;
    return p ? p->childCount() : 0;
}

int QzibLibModel::columnCount(const QModelIndex& parent) const
{
    // An index whose node is null has no columns.
    if (parent.isValid() && !node(parent))
        return 0;
    return 2;
}

bool QzibLibModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    const QzibLibNode* n = node(parent);
    return n && n->hasChildren();
}

QVariant QzibLibModel::data(const QModelIndex& index, int role) const
{
    const QzibLibNode* n = node(index);
    if (!n)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return n->data(index.column());
    // Only column 0 carries the folder or script icon.
    case Qt::DecorationRole: return index.column() == 0 ? QVariant(n->icon(0)) : QVariant();
    case TypeRole: return n->type();
    case FlagsRole: return n->flags();
    default: return QVariant();
    }
}

bool QzibLibModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    QzibLibNode* n = node(index);
    if (!n)
        return false;
    bool ok = false;
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        // Column 0 renames and column 1 changes the description; other columns and values that
        // cannot become text are refused.
        if (value.canConvert<QString>() && index.column() <= 1) {
            if (index.column() == 0)
                n->setName(value.toString());
            else
                n->setDescription(value.toString());
            ok = true;
        }
    } else if ((role == TypeRole || role == FlagsRole) && index.column() == 0) {
        // Type and flags are accepted only on column 0; the return value, m_modified and
        // dataChanged follow the ok result of toInt.
        const int number = value.toInt(&ok);
        if (role == TypeRole)
            n->setType(number);
        else
            n->setFlags(number);
    }
    if (!ok)
        return false;
    // Every accepted change marks the library modified and notifies views for that single cell.
    m_modified = true;
    emit dataChanged(index, index);
    return true;
}

QVariant QzibLibModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

bool QzibLibModel::setHeaderData(int, Qt::Orientation, const QVariant&, int)
{
    return true;
}

QMap<int, QVariant> QzibLibModel::itemData(const QModelIndex& index) const
{
    QMap<int, QVariant> roles;
    if (!node(index))
        return roles;
    roles.insert(Qt::DisplayRole, data(index, Qt::DisplayRole));
    // Type and flags are added only for column 0, the cell that writeRows reads them from.
    if (index.column() == 0) {
        roles.insert(TypeRole, data(index, TypeRole));
        roles.insert(FlagsRole, data(index, FlagsRole));
    }
    return roles;
}

bool QzibLibModel::insertRows(int row, int count, const QModelIndex& parent)
{
    QzibLibNode* p = parent.isValid() ? node(parent) : m_root;
    if (!p || count < 1 || row < 0 || row > p->childCount())
        return false;
    beginInsertRows(parent, row, row + count - 1);
    // Each new node goes in at the same row, pushing the earlier ones down. All start as blank
    // folders with flags 0, for setData to fill in.
    for (int i = 0; i < count; ++i)
        p->insertChild(new QzibLibNode(QString(), QString(), QzibLibNode::Folder, 0), row);
    endInsertRows();
    return true;
}

bool QzibLibModel::insertColumns(int, int, const QModelIndex&)
{
    return true;
}

bool QzibLibModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // The range is checked through rowCount, which also gives 0 rows for a parent whose node is
    // null.
    if (count < 1 || row < 0 || row + count > rowCount(parent))
        return false;
    QzibLibNode* p = parent.isValid() ? node(parent) : m_root;
    beginRemoveRows(parent, row, row + count - 1);
    bool ok = true;
    // Removal runs from the last row back, so the rows still to be removed keep their positions;
    // it stops at the first failure.
    for (int r = row + count - 1; r >= row && ok; --r)
        ok = p->removeChild(r);
    endRemoveRows();
    return ok;
}

bool QzibLibModel::removeColumns(int, int, const QModelIndex&)
{
    return false;
}

Qt::ItemFlags QzibLibModel::flags(const QModelIndex& index) const
{
    const QzibLibNode* n = node(index);
    if (!n)
        return Qt::NoItemFlags;
    if (index.column() == 1 && (n->flags() & QzibLibNode::Editable))
        return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    return Qt::ItemIsEnabled;
}

void QzibLibModel::addFolder(const QModelIndex& parent, const QString& name, const QString& description)
{
    appendNode(parent, new QzibLibNode(name, description, QzibLibNode::Folder, kFolderFlags));
}

void QzibLibModel::addScript(const QModelIndex& parent, const QString& name, const QString& description)
{
    appendNode(parent, new QzibLibNode(name, description, QzibLibNode::Script, kScriptFlags));
}

void QzibLibModel::appendNode(const QModelIndex& parent, QzibLibNode* n)
{
    QzibLibNode* p = parent.isValid() ? node(parent) : m_root;
    // indexOf gives the invalid index for the root, so top-level appends are announced against the
    // same parent that views use.
    const QModelIndex parentIndex = indexOf(p);
    // First and last row both equal childCount: exactly one row appended at the end.
    beginInsertRows(parentIndex, p->childCount(), p->childCount());
    p->insertChild(n);
    endInsertRows();
    m_modified = true;
}

bool QzibLibModel::removeNode(const QModelIndex& index)
{
    if (!index.isValid())
        return false;
    QzibLibNode* n = node(index);
    const QModelIndex parentIndex = index.parent();
    QzibLibNode* p = parentIndex.isValid() ? node(parentIndex) : m_root;
    if (!n || !p)
        return false;
    // The row is taken from the node's position in its parent's list, not from the index.
    const int row = n->row();
    beginRemoveRows(parentIndex, row, row);
    p->removeChild(row);
    endRemoveRows();
    m_modified = true;
    return true;
}

QzibLibNode* QzibLibModel::findNodeByPath(const QString& path) const
{
    // Parts are matched one level at a time from the root; "A/b.js" gives ["A", "b.js"]. An empty
    // path gives one empty part rather than the root.
    QStringList parts = path.split(QLatin1Char('/'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    QzibLibNode* current = m_root;
    while (!parts.isEmpty()) {
        QzibLibNode* next = nullptr;
        // With duplicate names, the first matching child wins.
        for (int i = 0; i < current->childCount() && !next; ++i)
            if (current->child(i)->name() == parts.first())
                next = current->child(i);
        if (!next)
            return nullptr;
        parts.removeFirst();
        current = next;
    }
    return current;
}

namespace {
// Writes the entries below `parent` through the item-model operations only,
// as nested <Folder> and <Script> elements.
void writeRows(const QAbstractItemModel* model, const QModelIndex& parent, QXmlStreamWriter& writer)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        const QMap<int, QVariant> roles = model->itemData(index);
        // Any type other than Script is written as a Folder element.
        writer.writeStartElement(elementName(roles.value(QzibLibModel::TypeRole).toInt()));
        writer.writeAttribute(QStringLiteral("name"), roles.value(Qt::DisplayRole).toString());
        writer.writeAttribute(QStringLiteral("description"),
                              model->itemData(model->index(row, 1, parent)).value(Qt::DisplayRole).toString());
        writer.writeAttribute(QStringLiteral("flags"), QString::number(roles.value(QzibLibModel::FlagsRole).toInt()));
        // Children are written inside the element before it is closed, so nesting in the file
        // mirrors the tree.
        if (model->hasChildren(index))
            writeRows(model, index, writer);
        writer.writeEndElement();
    }
}

// Rebuilds the entries below `parent` through insertRows and setData. A file
// without "flags" attributes gets the flags that the library actions give.
bool readRows(QAbstractItemModel* model, const QModelIndex& parent, QXmlStreamReader& reader, int depth)
{
    // A file nested deeper than kMaxDepth levels is refused as a whole.
    if (depth > kMaxDepth)
        return false;
    while (reader.readNextStartElement()) {
        const bool folder = reader.name() == QLatin1String("Folder");
        // Any element other than Folder or Script refuses the file.
        if (!folder && reader.name() != QLatin1String("Script"))
            return false;
        // Only folders hold entries.
        if (parent.isValid() && model->data(parent, QzibLibModel::TypeRole).toInt() != QzibLibNode::Folder)
            return false;
        const QXmlStreamAttributes a = reader.attributes();
        int flags = folder ? kFolderFlags : kScriptFlags;
        if (a.hasAttribute(QStringLiteral("flags"))) {
            bool ok = false;
            flags = a.value(QStringLiteral("flags")).toInt(&ok);
            // A flags attribute that is not an integer refuses the file instead of falling back to
            // the defaults.
            if (!ok)
                return false;
        }
        // Appending at the current row count keeps the entries in file order.
        const int row = model->rowCount(parent);
        if (!model->insertRows(row, 1, parent))
            return false;
        const QModelIndex index = model->index(row, 0, parent);
        // Name and type are set before flags, and the description is set through the column-1
        // index.
        model->setData(index, a.value(QStringLiteral("name")).toString(), Qt::DisplayRole);
        model->setData(index, folder ? QzibLibNode::Folder : QzibLibNode::Script, QzibLibModel::TypeRole);
        model->setData(index, flags, QzibLibModel::FlagsRole);
        model->setData(model->index(row, 1, parent), a.value(QStringLiteral("description")).toString(),
                       Qt::DisplayRole);
        // The recursive call reads this element's children up to its end tag before the loop moves
        // to the next sibling.
        if (!readRows(model, index, reader, depth + 1))
            return false;
    }
    // Malformed XML that ended the loop early is reported through hasError.
    return !reader.hasError();
}
} // namespace

void QzibLibModel::writeStorage(QXmlStreamWriter& writer) const
{
    writeRows(this, QModelIndex(), writer);
}

bool QzibLibModel::readStorage(QXmlStreamReader& reader)
{
    // Read into a model of its own first, so that a refused file changes
    // nothing here.
    QzibLibModel loaded;
    // On refusal the partly filled local model is destroyed with its tree, and this model is not
    // touched.
    if (!readRows(&loaded, QModelIndex(), reader, 0))
        return false;
    beginResetModel();
    // After the swap, the local model owns the old tree and deletes it on return; m_modified keeps
    // its previous value.
    std::swap(m_root, loaded.m_root);
    endResetModel();
    return true;
}
