// One node of the result tree: a run, conformance group, unit, test case, a
// script report below a test case, or one frame of a script's call stack
// below a report (QzibBackTraceResultNode).
//
// Result types, the smaller the worse: 0 failed, 1 warning, 2 not
// implemented, 3 skipped, 4 not supported, 5 passed (every new node), 6 log.
// Setting a node's type lowers its ancestors' types when it is lower and
// never raises them.
//
// Threads: the run loop makes its nodes on the GUI thread, report nodes are
// made on the reporting test thread. A node's list of children is changed
// only on the GUI thread (the model queues the insertions there); the type is
// stored atomically, and the model announces a change on the GUI thread.
#pragma once

#include <QtCore/QAtomicInteger>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

class QScriptContext;
class QScriptEngine;
class QScriptValue;
class QzibResultModel;

class QzibResultNode {
public:
    enum ResultType { Failed = 0, Warning = 1, NotImplemented = 2, Skipped = 3, NotSupported = 4, Passed = 5, Log = 6 };

    // The message is wrapped (see wrapMessage); a status code of -1 gives a
    // null status text, any other the formatter's text fixed at this moment.
    QzibResultNode(const QString& name, const QString& message, qint32 statusCode);
    // Deletes every child; does not take the node out of its parent's list.
    virtual ~QzibResultNode();
    QzibResultNode(const QzibResultNode&) = delete;
    QzibResultNode& operator=(const QzibResultNode&) = delete;

    virtual int columnCount() const;
    virtual int childCount() const;
    // Null for a row outside the children.
    virtual QzibResultNode* child(int row) const;
    virtual bool hasChildren() const;
    // The position in the parent's children: 0 without a parent, -1 while the
    // parent does not list the node yet. Constant time.
    virtual int row() const;
    virtual QzibResultNode* parent() const;
    // Index -1 or the child count appends; 0..count inserts; any other index
    // is refused. Sets the child's parent and model; does not touch types.
    virtual bool insertChild(QzibResultNode* node, int index);
    // Takes the child out and deletes its subtree; false for a bad index.
    virtual bool removeChild(int index);
    virtual QVariant data(int column, int role) const;
    virtual bool setData(int column, const QVariant& value, int role);
    virtual void setModel(QzibResultModel* model);
    // Stores the type (also when higher), announces the change through the
    // model and lowers the parent when the new type is smaller than its type.
    virtual void setType(int type);
    virtual void setParent(QzibResultNode* parent);

    // Report operations: one new report node below this one, added through
    // the model (the node must belong to a model). Warnings and errors get
    // one back-trace node per calling script frame, exceptions one per line
    // of the engine's uncaught-exception backtrace.
    virtual void addLog(const QString& message, qint32 statusCode);
    virtual void addWarning(const QString& message, QScriptContext* context, qint32 statusCode);
    virtual void addException(const QScriptValue& exception, QScriptEngine* engine);
    virtual void addError(const QString& message, QScriptContext* context, qint32 statusCode);
    virtual void addSkipped(const QString& message, qint32 statusCode);
    virtual void notImplemented(const QString& message, qint32 statusCode);
    virtual void addNotSupported(const QString& message, qint32 statusCode);

    int type() const { return m_type.loadAcquire(); }
    QzibResultModel* model() const { return m_model; }
    QString name() const { return m_name; }
    QDateTime timeStamp() const { return m_timeStamp; }
    QString message() const { return m_message; }
    QString statusText() const { return m_statusText; }

    // The message as nodes show it: each non-empty line broken after the
    // first whitespace at least 120 characters past the previous break;
    // lines joined by "\n"; no non-empty line gives a null text. One pass.
    static QString wrapMessage(const QString& message);
    // The compiled-in icon path of a type; empty for a type without one.
    static QString iconPath(int type);

protected:
    void report(const QString& name, const QString& message, qint32 statusCode, int type, QScriptContext* context);
    void addBackTraceNodes(QzibResultNode* report, QScriptContext* context);

private:
    QzibResultModel* m_model = nullptr;
    QzibResultNode* m_parent = nullptr;
    QList<QzibResultNode*> m_children;
    // Position in the parent's list, kept by the parent; -1 until listed.
    int m_row = -1;
    QString m_name;
    QDateTime m_timeStamp;
    QString m_message;
    QString m_statusText;
    QAtomicInteger<int> m_type{Passed};
};

class QzibBackTraceResultNode : public QzibResultNode {
public:
    QzibBackTraceResultNode(const QString& name, const QString& functionName, const QString& fileName,
                            qint32 lineNumber);

    QVariant data(int column, int role) const override;

    QString functionName() const { return m_functionName; }
    QString fileName() const { return m_fileName; }
    qint32 lineNumber() const { return m_lineNumber; }

    // File and line of one line of an uncaught-exception backtrace, in Qt 5's
    // form "function(arguments) at file:line" or the form
    // "function@file:line"; a line of neither form gives an empty file and 0.
    static void parseBacktraceLine(const QString& line, QString* file, qint32* lineNumber);

private:
    QString m_functionName;
    QString m_fileName;
    qint32 m_lineNumber;
};
