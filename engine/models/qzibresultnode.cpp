/*
 * Builds and shows the nodes of the result tree. Each node owns its children, keeps its own row in
 * its parent's list, and answers the model's data and setData calls per column and role. A report
 * operation makes a new node and hands it to the model's add(), which sets the node's parent and
 * model at once. Only then does it set the node's type, so that the type can lower the ancestors
 * and the change is announced. Back-trace nodes are then added below the report node. wrapMessage
 * and parseBacktraceLine are text helpers used by the constructor and addException.
 */
#include "qzibresultnode.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtScript/QScriptContext>
#include <QtScript/QScriptContextInfo>
#include <QtScript/QScriptEngine>

#include "qzibresultmodel.h"
#include "qzibstatuscodeformatter.h"

namespace {
const int kWrapColumn = 120;
const QString kBacktraceName = QStringLiteral("Backtrace");
} // namespace

// The time stamp is taken here, when the node is built, not when the model inserts it, so a queued
// insertion keeps the time of the report.
QzibResultNode::QzibResultNode(const QString& name, const QString& message, qint32 statusCode)
    : m_name(name), m_timeStamp(QDateTime::currentDateTime()), m_message(wrapMessage(message)),
      m_statusText(statusCode == -1 ? QString() : kxStatusCodeText(static_cast<quint32>(statusCode)))
{
}

QzibResultNode::~QzibResultNode()
{
    // This is recursive: each child's destructor deletes its own children, so deleting a run frees
    // its whole subtree.
    qDeleteAll(m_children);
}

int QzibResultNode::columnCount() const
{
    return 4;
}

int QzibResultNode::childCount() const
{
    return m_children.size();
}

QzibResultNode* QzibResultNode::child(int row) const
{
    return row >= 0 && row < m_children.size() ? m_children.at(row) : nullptr;
}

bool QzibResultNode::hasChildren() const
{
    return !m_children.isEmpty();
}

int QzibResultNode::row() const
{
    if (!m_parent)
        return 0;
    // A node whose insertion is still queued already has its parent but is not yet in the parent's
    // list; this check then gives -1 instead of a stale position.
    return m_parent->child(m_row) == this ? m_row : -1;
}

QzibResultNode* QzibResultNode::parent() const
{
    return m_parent;
}

bool QzibResultNode::insertChild(QzibResultNode* node, int index)
{
    if (index == -1)
        index = m_children.size();
    if (!node || index < 0 || index > m_children.size())
        return false;
    m_children.insert(index, node);
    // Every child from the insertion point on moves one down. Inserting at 1 among three children
    // renumbers the old rows 1 and 2 to 2 and 3, and the new node gets row 1.
    for (int i = index; i < m_children.size(); ++i)
        m_children.at(i)->m_row = i;
    node->m_parent = this;
    node->m_model = m_model;
    return true;
}

bool QzibResultNode::removeChild(int index)
{
    if (index < 0 || index >= m_children.size())
        return false;
    QzibResultNode* node = m_children.takeAt(index);
    // The children that moved up are renumbered before the node is deleted, so that row() stays a
    // plain lookup.
    for (int i = index; i < m_children.size(); ++i)
        m_children.at(i)->m_row = i;
    delete node;
    return true;
}

QVariant QzibResultNode::data(int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (column) {
        case 0: return m_name;
        case 1: return m_timeStamp;
        case 2: return m_message;
        case 3: return m_statusText;
        default: return QVariant();
        }
    case Qt::DecorationRole: {
        if (column != 0)
            return QVariant();
        const QString path = iconPath(type());
        // A type outside 0..Log has no icon path and gets an empty icon.
        return path.isEmpty() ? QIcon() : QIcon(path);
    }
    case Qt::ForegroundRole: return type() == NotImplemented ? QColor(Qt::blue) : QColor(Qt::black);
    // Only column 0 exposes the type, as a plain int; setData reads it back through the same role
    // and column.
    case Qt::UserRole: return column == 0 ? QVariant(type()) : QVariant();
    default: return QVariant();
    }
}

bool QzibResultNode::setData(int column, const QVariant& value, int role)
{
    if (role == Qt::DisplayRole) {
        if (column == 1) {
            if (!value.canConvert<QDateTime>() || !value.toDateTime().isValid())
                return false;
            m_timeStamp = value.toDateTime();
            return true;
        }
        if (column != 0 && column != 2 && column != 3)
            return false;
        if (!value.canConvert<QString>())
            return false;
        const QString text = value.toString();
        (column == 0 ? m_name : column == 2 ? m_message : m_statusText) = text;
        return true;
    }
    if (role == Qt::UserRole && column == 0) {
        bool ok = false;
        const int t = value.toInt(&ok);
        if (!ok)
            return false;
        // Only the type is stored: unlike setType, no change is announced and no ancestor is
        // lowered.
        m_type.storeRelease(t);
        return true;
    }
    return false;
}

void QzibResultNode::setModel(QzibResultModel* model)
{
    m_model = model;
}

void QzibResultNode::setType(int type)
{
    m_type.storeRelease(type);
    // A node not yet added through the model has no model and announces nothing.
    if (m_model)
        m_model->nodeChanged(this);
    // Lowering climbs recursively. A Failed report below a Passed test case lowers the test case,
    // then its parent, and so on, each announcing its own change; the climb stops at an ancestor
    // whose type is already at or below the new one.
    if (m_parent && type < m_parent->type())
        m_parent->setType(type);
}

void QzibResultNode::setParent(QzibResultNode* parent)
{
    m_parent = parent;
}

void QzibResultNode::report(const QString& name, const QString& message, qint32 statusCode, int type,
                            QScriptContext* context)
{
    auto* node = new QzibResultNode(name, message, statusCode);
    // add() has to come first. It sets the parent and model, and without them the setType that
    // follows could neither announce the change nor lower the ancestors.
    m_model->add(node, this);
    node->setType(type);
    addBackTraceNodes(node, context);
}

void QzibResultNode::addBackTraceNodes(QzibResultNode* report, QScriptContext* context)
{
    if (!context)
        return;
    // The given context is that of the reporting global function; the first
    // frame is the script code that called it.
    for (QScriptContext* frame = context->parentContext(); frame; frame = frame->parentContext()) {
        const QScriptContextInfo info(frame);
        auto* node = new QzibBackTraceResultNode(kBacktraceName, info.functionName(), QDir::cleanPath(info.fileName()),
                                                 info.lineNumber());
        // The type is set before add(), while the node has neither model nor parent, so it is only
        // stored; Log is the highest type and would lower nothing anyway.
        node->setType(Log);
        m_model->add(node, report);
    }
}

void QzibResultNode::addLog(const QString& message, qint32 statusCode)
{
    report(QStringLiteral("Log"), message, statusCode, Log, nullptr);
}

void QzibResultNode::addWarning(const QString& message, QScriptContext* context, qint32 statusCode)
{
    report(QStringLiteral("Warning"), message, statusCode, Warning, context);
}

void QzibResultNode::addException(const QScriptValue& exception, QScriptEngine* engine)
{
    auto* node = new QzibResultNode(QStringLiteral("Error"), exception.toString(), -1);
    m_model->add(node, this);
    node->setType(Failed);
    if (!engine)
        return;
    // Each backtrace line becomes one frame node without a function name; only its file and line
    // are parsed.
    for (const QString& line : engine->uncaughtExceptionBacktrace()) {
        QString file;
        qint32 lineNumber = 0;
        QzibBackTraceResultNode::parseBacktraceLine(line, &file, &lineNumber);
        auto* frame = new QzibBackTraceResultNode(kBacktraceName, QString(), QDir::cleanPath(file), lineNumber);
        frame->setType(Log);
        m_model->add(frame, node);
    }
}

void QzibResultNode::addError(const QString& message, QScriptContext* context, qint32 statusCode)
{
    report(QStringLiteral("Error"), message, statusCode, Failed, context);
}

void QzibResultNode::addSkipped(const QString& message, qint32 statusCode)
{
    report(QStringLiteral("Skipped"), message, statusCode, Skipped, nullptr);
}

void QzibResultNode::notImplemented(const QString& message, qint32 statusCode)
{
    report(QStringLiteral("Not Implemented"), message, statusCode, NotImplemented, nullptr);
}

void QzibResultNode::addNotSupported(const QString& message, qint32 statusCode)
{
    report(QStringLiteral("Not Supported"), message, statusCode, NotSupported, nullptr);
}

QString QzibResultNode::wrapMessage(const QString& message)
{
    QStringList wrapped;
    for (const QStringRef& line : message.splitRef(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString out;
        int p = 0;
        const int n = line.size();
        // The shortest piece from p of at least 121 characters that ends with
        // a whitespace character; the search goes on from the break, so the
        // whole line is read once.
        for (;;) {
            int q = p + kWrapColumn;
            // q starts 120 characters past p and moves to the first whitespace at or after that
            // point. With p = 0 in a 200-character line that has spaces at 100 and 130, q stops at
            // 130, and the piece 0..130 (131 characters) ends with that space.
            while (q < n && !line.at(q).isSpace())
                ++q;
            // When there is no whitespace up to the line's end, the rest stays unbroken, however
            // long it is.
            if (q >= n)
                break;
            out += line.mid(p, q - p + 1);
            out += QLatin1Char('\n');
            p = q + 1;
        }
        out += line.mid(p);
        wrapped << out;
    }
    // A message that is empty or made only of line breaks gives a null text, because
    // SkipEmptyParts left no line.
    if (wrapped.isEmpty())
        return QString();
    return wrapped.join(QLatin1Char('\n'));
}

QString QzibResultNode::iconPath(int type)
{
    static const char* const icons[] = {"failed", "warning", "notimplemented", "skipped", "notsupported",
                                        "passed", "log"};
    // The icon table is indexed by type, so its order must follow ResultType; for example, Warning
    // (1) gives ":/images/warning.png".
    if (type < 0 || type > Log)
        return QString();
    return QStringLiteral(":/images/%1.png").arg(QLatin1String(icons[type]));
}

QzibBackTraceResultNode::QzibBackTraceResultNode(const QString& name, const QString& functionName,
                                                 const QString& fileName, qint32 lineNumber)
    : QzibResultNode(name, QString(), -1), m_functionName(functionName), m_fileName(fileName), m_lineNumber(lineNumber)
{
}

QVariant QzibBackTraceResultNode::data(int column, int role) const
{
    // Only the displayed message is built from the frame; every other column and role, the tooltip
    // included, falls back to the base node.
    if (column == 2 && role == Qt::DisplayRole)
        return QStringLiteral("function: %1\nfile: %2\nline: %3").arg(m_functionName, m_fileName).arg(m_lineNumber);
    return QzibResultNode::data(column, role);
}

void QzibBackTraceResultNode::parseBacktraceLine(const QString& line, QString* file, qint32* lineNumber)
{
    // Qt 5 writes "name(arguments) at file:line". The arguments are the
    // script's own values and may hold anything, "@" and ":" included, so
    // this form is tried first and read from the end: the line number, then
    // the file back to the last ") at ".
    static const QRegularExpression atWord(QStringLiteral("^(.*\\)) at (.*):(\\d*)$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression atSign(QStringLiteral("(.*)@(.*):(\\d*)"),
                                           QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatch match = atWord.match(line);
    if (!match.hasMatch())
        match = atSign.match(line);
    // Both outputs are reset first, so a line of neither form leaves nothing from an earlier call
    // in them.
    file->clear();
    *lineNumber = 0;
    if (!match.hasMatch())
        return;
    *file = match.captured(2);
    *lineNumber = match.captured(3).toInt();
}
