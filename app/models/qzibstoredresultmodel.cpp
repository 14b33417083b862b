/*
 * Saves and loads the result tree as nested Result elements. Writing walks the model recursively
 * by index, starting from its top-level rows. Reading first parses every element into a temporary
 * ReadNode tree, checking time stamps, types, line numbers and nesting depth. Only then does it
 * clear the model and build result nodes from that tree. A node with a file attribute becomes a
 * back-trace node. Node columns hold the type (column 0, UserRole), the time (1), the message (2)
 * and the status (3).
 */
#include "qzibstoredresultmodel.h"

#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

#include <memory>
#include <vector>

namespace {

const char kElement[] = "Result";
// Deep enough for run, group, unit, test case, report and back trace, and
// bounded so that a hostile file cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// One parsed element, owned through unique_ptr children, so a failure part-way frees the partial
// tree when the caller's pointer goes.
struct ReadNode {
    QString name;
    QDateTime timeStamp;
    QString message;
    QString statusText;
    // Tells an absent status from an empty one; the writer omits the attribute only when the
    // status text is null.
    bool hasStatus = false;
    int type = QzibResultNode::Passed;
    bool backTrace = false;
    QString functionName;
    QString fileName;
    qint32 line = 0;
    std::vector<std::unique_ptr<ReadNode>> children;
};

bool readNode(QXmlStreamReader& reader, ReadNode* node, int depth)
{
    // Top-level elements come in at depth 0, so 65 nested levels (0 to 64) are accepted.
    if (depth > kMaxDepth)
        return false;
    const QXmlStreamAttributes a = reader.attributes();
    node->name = a.value(QStringLiteral("name")).toString();
    node->message = a.value(QStringLiteral("message")).toString();
    node->hasStatus = a.hasAttribute(QStringLiteral("status"));
    node->statusText = a.value(QStringLiteral("status")).toString();
    if (a.hasAttribute(QStringLiteral("time"))) {
        // The time is optional, but if present it must parse in the same ISO format with
        // milliseconds that writeNode uses.
        node->timeStamp = QDateTime::fromString(a.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        if (!node->timeStamp.isValid())
            return false;
    }
    bool ok = false;
    node->type = a.value(QStringLiteral("type")).toInt(&ok);
    // A missing or non-numeric type sets ok to false and fails, as does a number outside Failed to
    // Log.
    if (!ok || node->type < QzibResultNode::Failed || node->type > QzibResultNode::Log)
        return false;
    // The presence of a file attribute alone marks a back-trace entry; a missing function
    // attribute gives an empty name.
    node->backTrace = a.hasAttribute(QStringLiteral("file"));
    if (node->backTrace) {
        node->functionName = a.value(QStringLiteral("function")).toString();
        node->fileName = a.value(QStringLiteral("file")).toString();
        node->line = a.value(QStringLiteral("line")).toInt(&ok);
        if (!ok)
            return false;
    }
    // Returns false at this element's end tag, so the loop reads only direct children, each of
    // which must be a Result element.
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String(kElement))
            return false;
        auto child = std::make_unique<ReadNode>();
        if (!readNode(reader, child.get(), depth + 1))
            return false;
        node->children.push_back(std::move(child));
    }
    return !reader.hasError();
}

QzibResultNode* buildNode(const ReadNode& read, QzibResultModel* model)
{
    QzibResultNode* node = read.backTrace
                               ? new QzibBackTraceResultNode(read.name, read.functionName, read.fileName, read.line)
                               : new QzibResultNode(read.name, QString(), -1);
    // Column layout: 2 message, 3 status, 1 time, and the type under UserRole in column 0.
    node->setData(2, read.message, Qt::DisplayRole);
    if (read.hasStatus)
        node->setData(3, read.statusText, Qt::DisplayRole);
    if (read.timeStamp.isValid())
        node->setData(1, read.timeStamp, Qt::DisplayRole);
    node->setData(0, read.type, Qt::UserRole);
    node->setModel(model);
    for (const auto& child : read.children)
        node->insertChild(buildNode(*child, model), -1);
    return node;
}

} // namespace

QzibStoredResultModel::QzibStoredResultModel(QObject* parent) : QzibResultModel(parent) {}

void QzibStoredResultModel::writeNode(QXmlStreamWriter& writer, const QModelIndex& index) const
{
    const QzibResultNode* node = nodeFromIndex(index);
    writer.writeStartElement(QLatin1String(kElement));
    writer.writeAttribute(QStringLiteral("name"), node->name());
    if (node->timeStamp().isValid())
        writer.writeAttribute(QStringLiteral("time"), node->timeStamp().toString(Qt::ISODateWithMs));
    writer.writeAttribute(QStringLiteral("message"), node->message());
    // A status that is empty but not null is still written, and it reads back as present.
    if (!node->statusText().isNull())
        writer.writeAttribute(QStringLiteral("status"), node->statusText());
    writer.writeAttribute(QStringLiteral("type"), QString::number(node->type()));
    // The runtime type decides whether the back-trace attributes are written, which is what
    // readNode later keys on.
    if (const auto* backTrace = dynamic_cast<const QzibBackTraceResultNode*>(node)) {
        writer.writeAttribute(QStringLiteral("function"), backTrace->functionName());
        writer.writeAttribute(QStringLiteral("file"), backTrace->fileName());
        writer.writeAttribute(QStringLiteral("line"), QString::number(backTrace->lineNumber()));
    }
    // Children are visited through model indexes in row order, so the file keeps the tree's order.
    for (int r = 0; r < rowCount(index); ++r)
        writeNode(writer, this->index(r, 0, index));
    writer.writeEndElement();
}

void QzibStoredResultModel::writeStorage(QXmlStreamWriter& writer) const
{
    // Each top-level row becomes one Result element directly under the storage root.
    for (int r = 0; r < rowCount(); ++r)
        writeNode(writer, index(r, 0));
}

bool QzibStoredResultModel::readStorage(QXmlStreamReader& reader)
{
    std::vector<std::unique_ptr<ReadNode>> runs;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String(kElement))
            return false;
        auto run = std::make_unique<ReadNode>();
        if (!readNode(reader, run.get(), 0))
            return false;
        runs.push_back(std::move(run));
    }
    if (reader.hasError())
        return false;

    // Clearing waits until the whole file has parsed, so a rejected file leaves the old tree. A
    // file with no Result elements clears the model and still succeeds.
    QzibResultModel::clear();
    if (runs.empty())
        return true;
    QzibResultNode* root = nodeFromIndex(QModelIndex());
    // One insert signal covers all the new top-level rows.
    beginInsertRows(QModelIndex(), root->childCount(), root->childCount() + static_cast<int>(runs.size()) - 1);
    for (const auto& run : runs)
        root->insertChild(buildNode(*run, this), -1);
    endInsertRows();
    return true;
}
