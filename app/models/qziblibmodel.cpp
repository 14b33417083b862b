/*
 * Keeps the script library as a tree of QzibLibNode under a hidden root folder and shows it in two
 * columns, name and description. add and removeNode wrap each change in the row insert or remove
 * notifications and set the modified flag. writeStorage emits the root's children as nested Folder
 * and Script elements. readStorage builds a whole new tree from them and swaps it in only when the
 * read succeeds.
 */
#include "qziblibmodel.h"

#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>
#include <QtGui/QIcon>

namespace {
// A file nested deeper than this fails to load, which bounds the recursion of readChildren.
const int kMaxDepth = 64;
// 7 is Editable, Deletable and HoldsChildren together.
const int kFolderFlags = 7;
// 3 is Editable and Deletable, without HoldsChildren, so scripts never hold children.
const int kScriptFlags = 3;
} // namespace

QzibLibModel::QzibLibModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(new QzibLibNode(QString(), QzibLibNode::Folder, 0, nullptr))
{
}

QzibLibModel::~QzibLibModel()
{
    delete m_root;
}

QzibLibNode* QzibLibModel::node(const QModelIndex& index) const
{
    // Unlike the details model, the invalid index gives null here, not the root; callers
    // substitute m_root themselves.
    return index.isValid() ? static_cast<QzibLibNode*>(index.internalPointer()) : nullptr;
}

QModelIndex QzibLibModel::indexOf(const QzibLibNode* n, int column) const
{
    // The root is represented by the invalid index, so it never gets an index of its own.
    if (!n || n == m_root)
        return QModelIndex();
    return createIndex(n->row(), column, const_cast<QzibLibNode*>(n));
}

QModelIndex QzibLibModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    QzibLibNode* p = parent.isValid() ? node(parent) : m_root;
    // childNode returns null for a row out of range, which yields an invalid index.
    QzibLibNode* c = p->childNode(row);
    return c ? createIndex(row, column, c) : QModelIndex();
}

QModelIndex QzibLibModel::parent(const QModelIndex& child) const
{
    QzibLibNode* n = node(child);
    return n ? indexOf(n->parent()) : QModelIndex();
}

int QzibLibModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    QzibLibNode* p = parent.isValid() ? node(parent) : m_root;
    return p->childCount();
}

int QzibLibModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant QzibLibModel::data(const QModelIndex& index, int role) const
{
    QzibLibNode* n = node(index);
    if (!n)
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return index.column() == 0 ? n->name() : n->description();
    if (role == Qt::DecorationRole && index.column() == 0)
        return QIcon(n->type() == QzibLibNode::Folder ? QStringLiteral(":/images/folder.png")
                                                             : QStringLiteral(":/images/script.png"));
    return QVariant();
}

void QzibLibModel::add(const QModelIndex& parent, const QString& name, const QString& description, int type,
                              int flags)
{
    QzibLibNode* p = parent.isValid() ? node(parent) : m_root;
    const QModelIndex parentIndex = indexOf(p);
    // The new row is appended at the end. Example: a folder with two children inserts row 2 as
    // both first and last.
    beginInsertRows(parentIndex, p->childCount(), p->childCount());
    // The constructor sets the parent link, while appendChild only lists the child; both are
    // needed for row and parent to work.
    auto* n = new QzibLibNode(name, type, flags, p);
    n->setDescription(description);
    p->appendChild(n);
    endInsertRows();
    m_modified = true;
}

void QzibLibModel::addFolder(const QModelIndex& parent, const QString& name, const QString& description)
{
    add(parent, name, description, QzibLibNode::Folder, kFolderFlags);
}

void QzibLibModel::addScript(const QModelIndex& parent, const QString& name, const QString& description)
{
    add(parent, name, description, QzibLibNode::Script, kScriptFlags);
}

bool QzibLibModel::removeNode(const QModelIndex& index)
{
    QzibLibNode* n = node(index);
    if (!n)
        return false;
    QzibLibNode* p = n->parent();
    const int row = n->row();
    // For a top-level node the parent is m_root, whose index is the invalid one.
    beginRemoveRows(indexOf(p), row, row);
    p->takeChild(n);
    endRemoveRows();
    // The node is deleted only after endRemoveRows, when views no longer refer to it. Its whole
    // subtree goes with it.
    delete n;
    m_modified = true;
    return true;
}

QzibLibNode* QzibLibModel::findNodeByPath(const QString& path) const
{
    QzibLibNode* current = m_root;
    // Example: "Utils/Strings" looks for "Utils" among the root's children, then for "Strings"
    // inside it. When siblings share a name, the first one wins.
    for (const QString& part : path.split(QLatin1Char('/'))) {
        QzibLibNode* next = nullptr;
        for (int i = 0; i < current->childCount() && !next; ++i)
            if (current->childNode(i)->name() == part)
                next = current->childNode(i);
        if (!next)
            return nullptr;
        current = next;
    }
    return current == m_root ? nullptr : current;
}

void QzibLibModel::writeNode(QXmlStreamWriter& writer, const QzibLibNode* n)
{
    writer.writeStartElement(n->type() == QzibLibNode::Folder ? QStringLiteral("Folder")
                                                                     : QStringLiteral("Script"));
    writer.writeAttribute(QStringLiteral("name"), n->name());
    writer.writeAttribute(QStringLiteral("description"), n->description());
    // Children are written before the end tag, so the nesting in the file mirrors the tree.
    for (int i = 0; i < n->childCount(); ++i)
        writeNode(writer, n->childNode(i));
    writer.writeEndElement();
}

void QzibLibModel::writeStorage(QXmlStreamWriter& writer) const
{
    // The root itself is not written; its children become the top-level elements.
    for (int i = 0; i < m_root->childCount(); ++i)
        writeNode(writer, m_root->childNode(i));
}

bool QzibLibModel::readChildren(QXmlStreamReader& reader, QzibLibNode* parent, int depth)
{
    if (depth > kMaxDepth)
        return false;
    // readNextStartElement returns false at the enclosing end tag, so each call consumes exactly
    // the children of the current element.
    while (reader.readNextStartElement()) {
        const bool folder = reader.name() == QLatin1String("Folder");
        if (!folder && reader.name() != QLatin1String("Script"))
            return false;
        // Folders only may hold children.
        if (parent->type() != QzibLibNode::Folder)
            return false;
        const QXmlStreamAttributes a = reader.attributes();
        auto* n = new QzibLibNode(a.value(QStringLiteral("name")).toString(),
                                         folder ? QzibLibNode::Folder : QzibLibNode::Script,
                                         folder ? kFolderFlags : kScriptFlags, parent);
        n->setDescription(a.value(QStringLiteral("description")).toString());
        parent->appendChild(n);
        if (!readChildren(reader, n, depth + 1))
            return false;
    }
    // Malformed XML also ends the loop, and it is reported as a failure here.
    return !reader.hasError();
}

bool QzibLibModel::readStorage(QXmlStreamReader& reader)
{
    auto* root = new QzibLibNode(QString(), QzibLibNode::Folder, 0, nullptr);
    // On failure the partly built tree is discarded and the current library is left untouched.
    if (!readChildren(reader, root, 0)) {
        delete root;
        return false;
    }
    beginResetModel();
    delete m_root;
    m_root = root;
    endResetModel();
    return true;
}
