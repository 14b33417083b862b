// Result nodes, the result model and the result view.
#include <QtCore/QDir>
#include <QtCore/QThread>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtScript/QScriptEngine>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QScrollBar>

#include "engine/support/engine_fixture.h"
#include "support/elided_cells.h"
#include "support/wait_for.h"
#include "qzibresultview.h"

namespace {

// Initialised during static initialisation, so the call runs before any test in this file; the
// value is kept only so that the call is made.
const bool registered = kxtest::UseEngine();

using kxtest::FakeWindow;

// Runs the GUI thread's queued insertions.
void flush()
{
    // Two passes: events that the first pass posts while it handles an insertion wait for the
    // second one.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Name, message and children of a subtree, one line per node, indented.
QString dump(QzibResultNode* node, int depth = 0)
{
    // Depth-first walk that skips the node passed in and prints only its descendants. A child
    // "Log" of type 6 with message "log" at depth 0 gives "Log/6 log\n", and its own children
    // follow with two more spaces of indent.
    QString text;
    for (int i = 0; i < node->childCount(); ++i) {
        QzibResultNode* child = node->child(i);
        text += QString(2 * depth, QLatin1Char(' ')) + child->name() + QLatin1Char('/') +
                QString::number(child->type());
        // The text shown is the column-2 display text, which is the wrapped message, with its
        // newlines turned into '|' so each node keeps to one line; a node without a message prints
        // no text after its type.
        if (!child->message().isEmpty())
            text += QLatin1Char(' ') +
                    child->data(2, Qt::DisplayRole).toString().replace(QLatin1Char('\n'), QLatin1Char('|'));
        text += QLatin1Char('\n') + dump(child, depth + 1);
    }
    return text;
}

TEST(ResultNodeMessage, WrapsEachLineAfterWhitespaceAtLeast120CharactersOn)
{
    // 125 'a's, a space and "bcde" make 130 characters. The only space is the 126th character,
    // past 120, so the expected text breaks right after it: the first 126 characters, a newline,
    // then "bcde".
    const QString a130 = QString(125, QLatin1Char('a')) + QLatin1Char(' ') + QStringLiteral("bcde");
    // 120 'a's and a trailing space: the break after that space leaves a final newline with
    // nothing after it.
    const QString a121 = QString(120, QLatin1Char('a')) + QLatin1Char(' ');
    // No whitespace anywhere, so there is no place to break and the 300 characters stay on one
    // line.
    const QString a300 = QString(300, QLatin1Char('x'));
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a\n\nb\n"), QStringLiteral("a\nb")},
        {a130, a130.left(126) + QStringLiteral("\nbcde")},
        {a300, a300},
        {a121, a121 + QStringLiteral("\n")},
        {QStringLiteral("\n\n"), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QzibResultNode::wrapMessage(c.in), c.out) << c.in.toStdString();
    // A lone newline must give a null string. EXPECT_EQ above cannot tell null from empty, because
    // QString compares them as equal.
    EXPECT_TRUE(QzibResultNode::wrapMessage(QStringLiteral("\n")).isNull());
}

TEST(ResultNode, RolesIconsAndColoursFollowTheType)
{
    // The third argument is a status code, not the type: code 0 is shown in column 3 as "Good
    // (0x00000000)", and the node's type is 5.
    QzibResultNode node(QStringLiteral("n"), QStringLiteral("m"), 0);
    EXPECT_EQ(node.type(), 5);
    EXPECT_EQ(node.data(3, Qt::DisplayRole).toString(), QStringLiteral("Good (0x00000000)"));
    // Only column 0 carries the type under UserRole; column 1 answers that role with an invalid
    // variant.
    EXPECT_EQ(node.data(0, Qt::UserRole).toInt(), 5);
    EXPECT_FALSE(node.data(1, Qt::UserRole).isValid());
    EXPECT_FALSE(node.data(0, Qt::EditRole).isValid());
    EXPECT_EQ(node.data(1, Qt::DisplayRole).type(), QVariant::DateTime);
    const QIcon passed = qvariant_cast<QIcon>(node.data(0, Qt::DecorationRole));
    EXPECT_FALSE(passed.isNull());
    EXPECT_FALSE(passed.pixmap(16, 16).isNull());
    EXPECT_EQ(QzibResultNode::iconPath(5), QStringLiteral(":/images/passed.png"));
    EXPECT_EQ(qvariant_cast<QColor>(node.data(2, Qt::ForegroundRole)), QColor(Qt::black));
    // The icon and the foreground colour are recomputed from the type. Type 2 paints column 0
    // blue, and type 7 has no icon at all.
    node.setType(2);
    EXPECT_EQ(qvariant_cast<QColor>(node.data(0, Qt::ForegroundRole)), QColor(Qt::blue));
    node.setType(7);
    EXPECT_TRUE(qvariant_cast<QIcon>(node.data(0, Qt::DecorationRole)).isNull());
    // A status code of -1 gives a null status text rather than an empty one.
    QzibResultNode none(QStringLiteral("n"), QString(), -1);
    EXPECT_TRUE(none.data(3, Qt::DisplayRole).toString().isNull());
}

TEST(ResultNode, InsertAndRemoveKeepRowsAndRefuseBadIndexes)
{
    QzibResultNode parent(QString(), QString(), -1);
    auto* a = new QzibResultNode(QStringLiteral("a"), QString(), -1);
    auto* b = new QzibResultNode(QStringLiteral("b"), QString(), -1);
    auto* c = new QzibResultNode(QStringLiteral("c"), QString(), -1);
    // -1 appends, and positions from 0 up to the child count are accepted. Trace: [a], then b at 1
    // gives [a,b], then c at 0 gives [c,a,b].
    EXPECT_TRUE(parent.insertChild(a, -1));
    EXPECT_TRUE(parent.insertChild(b, 1));
    EXPECT_TRUE(parent.insertChild(c, 0));
    // With three children, 4 is past the append position and -2 is below -1, so both are refused
    // and c keeps row 0.
    EXPECT_FALSE(parent.insertChild(c, 4));
    EXPECT_FALSE(parent.insertChild(c, -2));
    EXPECT_EQ(c->row(), 0);
    EXPECT_EQ(a->row(), 1);
    EXPECT_EQ(b->row(), 2);
    // Removing row 1 takes out a, and b moves up to row 1; with only two children left, row 2 is
    // refused.
    EXPECT_TRUE(parent.removeChild(1));
    EXPECT_EQ(b->row(), 1);
    EXPECT_FALSE(parent.removeChild(2));
    EXPECT_EQ(parent.child(2), nullptr);
    EXPECT_EQ(parent.child(-1), nullptr);
    QzibResultNode lone(QString(), QString(), -1);
    // A node without a parent reports row 0.
    EXPECT_EQ(lone.row(), 0);
}

TEST(ResultNode, SetDataByRoleAndColumn)
{
    QzibResultNode parent(QString(), QString(), -1);
    auto* node = new QzibResultNode(QStringLiteral("n"), QString(), -1);
    parent.insertChild(node, -1);
    // Column 0 display text is the name, column 2 takes any text, and column 1 only takes a
    // QDateTime. Column 4 is past the four columns, and EditRole is refused.
    EXPECT_TRUE(node->setData(0, QStringLiteral("x"), Qt::DisplayRole));
    EXPECT_TRUE(node->setData(2, QStringLiteral("long line"), Qt::DisplayRole));
    EXPECT_TRUE(node->setData(1, QDateTime(QDate(2020, 1, 2), QTime(3, 4)), Qt::DisplayRole));
    EXPECT_FALSE(node->setData(1, QStringLiteral("no date"), Qt::DisplayRole));
    EXPECT_FALSE(node->setData(4, QStringLiteral("x"), Qt::DisplayRole));
    EXPECT_FALSE(node->setData(0, QStringLiteral("x"), Qt::EditRole));
    // UserRole is taken only on column 0, where it sets the type.
    EXPECT_FALSE(node->setData(1, 0, Qt::UserRole));
    EXPECT_TRUE(node->setData(0, 0, Qt::UserRole));
    EXPECT_EQ(node->type(), 0);
    // The parent keeps type 5: a type set through setData is not passed up to the ancestors.
    EXPECT_EQ(parent.type(), 5);
    EXPECT_EQ(node->name(), QStringLiteral("x"));
}

TEST(ResultNode, BacktraceLinesOfBothFormsGiveFileAndLine)
{
    struct Case {
        const char* line;
        const char* file;
        int number;
    } cases[] = {
        {"f@C:/scripts/./a/../b.js:12", "C:/scripts/./a/../b.js", 12},
        {"check() at /p/maintree/u/t.js:17", "/p/maintree/u/t.js", 17},
        // "@" or a whole frame in an argument, "@" in the folder: read from the end.
        {"login('operator@plant') at /p/t1.js:3", "/p/t1.js", 3},
        {"f('a) at b.js:1', 'c@d:2') at /p/t.js:5", "/p/t.js", 5},
        {"<global>() at /x/proj@site/maintree/t.js:4", "/x/proj@site/maintree/t.js", 4},
        {"<global>() at t.js:3", "t.js", 3},
        {"no frame here", "", 0},
    };
    for (const Case& c : cases) {
        QString file;
        qint32 line = -1;
        // line starts at -1 so the case without a frame shows that the parser writes 0 itself. The
        // file is returned as written, with "./" and "../" left in.
        QzibBackTraceResultNode::parseBacktraceLine(QString::fromLatin1(c.line), &file, &line);
        EXPECT_EQ(file, QString::fromLatin1(c.file)) << c.line;
        EXPECT_EQ(line, c.number) << c.line;
    }
    // Built from a function, a file and a line, the node shows them as three labelled lines in
    // column 2 and has no tool tip.
    QzibBackTraceResultNode node(QStringLiteral("Backtrace"), QStringLiteral("check"),
                                 QStringLiteral("C:/p/maintree/u/t.js"), 17);
    EXPECT_EQ(node.data(2, Qt::DisplayRole).toString(),
              QStringLiteral("function: check\nfile: C:/p/maintree/u/t.js\nline: 17"));
    EXPECT_TRUE(node.data(2, Qt::ToolTipRole).toString().isNull());
}

class ResultModelTest : public ::testing::Test {
protected:
    // Declared before the tester, so the model is built first and destroyed after the tester that
    // watches it.
    QzibResultModel model;
    // The tester checks the model's consistency on every change, and the Fatal mode ends the test
    // at the first breach.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    // The model shows an added node only after the GUI thread runs its events. The flush here lets
    // callers use the node's row and index at once.
    QzibResultNode* addNow(const QString& name, QzibResultNode* parent)
    {
        auto* node = new QzibResultNode(name, QString(), -1);
        model.add(node, parent);
        flush();
        return node;
    }
};

TEST_F(ResultModelTest, ReportsLowerAncestorsButNeverRaiseThem)
{
    EXPECT_EQ(model.topLevelCount(), 0);
    // An empty model still reports children for the invalid root index.
    EXPECT_TRUE(model.hasChildren());
    QzibResultNode* run = addNow(QStringLiteral("Debug Run1"), nullptr);
    QzibResultNode* group = addNow(QStringLiteral("g"), run);
    QzibResultNode* testCase = addNow(QStringLiteral("t"), group);
    // The second argument becomes the log's status code, read back below as "Good (0x00000005)".
    // It leaves the run at type 5.
    testCase->addLog(QStringLiteral("log"), 5);
    flush();
    EXPECT_EQ(run->type(), 5);
    testCase->addWarning(QStringLiteral("w"), nullptr, -1);
    testCase->addError(QStringLiteral("e"), nullptr, -1);
    testCase->addWarning(QStringLiteral("w2"), nullptr, -1);
    flush();
    // The error lowers the test case's ancestors to type 0, and the later warning (type 1) does
    // not lift them back.
    EXPECT_EQ(run->type(), 0);
    EXPECT_EQ(group->type(), 0);
    // Setting the type on the node directly does raise it, but the group keeps the lower type.
    testCase->setType(5);
    EXPECT_EQ(testCase->type(), 5);
    EXPECT_EQ(group->type(), 0);
    EXPECT_EQ(dump(testCase), QStringLiteral("Log/6 log\nWarning/1 w\nError/0 e\nWarning/1 w2\n"));
    EXPECT_EQ(testCase->child(0)->statusText(), QStringLiteral("Good (0x00000005)"));
}

TEST_F(ResultModelTest, AddFromAnotherThreadShowsAfterTheGuiThreadRuns)
{
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QzibResultNode* run = addNow(QStringLiteral("run"), nullptr);
    auto* node = new QzibResultNode(QStringLiteral("late"), QString(), -1);
    // setType runs on the worker thread before the GUI thread has placed the node. wait() blocks
    // without running events, so the insertion stays queued until flush.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        model.add(node, nullptr);
        node->setType(1);
    }));
    thread->start();
    thread->wait();
    // Until the flush, only rowCount lags behind. The run count, the modified flag and the node's
    // missing parent already reflect the add.
    EXPECT_EQ(model.rowCount(), 1);
    // A run numbered now counts the queued one.
    EXPECT_EQ(model.topLevelCount(), 2);
    EXPECT_EQ(node->parent(), nullptr);
    EXPECT_EQ(node->row(), 0);
    EXPECT_TRUE(model.isModified());
    flush();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(1, 0).internalPointer(), node);
    EXPECT_EQ(node->row(), 1);
    // The change of type was announced on the GUI thread, for the row it got.
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 1);
    (void)run;
}

TEST_F(ResultModelTest, ItemDataSetItemDataAndHeaders)
{
    QzibResultNode* run = addNow(QStringLiteral("run"), nullptr);
    const QModelIndex c0 = model.index(0, 0);
    // The test expects three roles for column 0 and none for column 3.
    EXPECT_EQ(model.itemData(c0).size(), 3);
    EXPECT_TRUE(model.itemData(model.index(0, 3)).isEmpty());
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Timestamp"));
    EXPECT_FALSE(model.headerData(1, Qt::Vertical).isValid());
    EXPECT_FALSE(model.flags(c0) & Qt::ItemIsEditable);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setModified(false);
    // Display and UserRole are both accepted: the call succeeds, emits one dataChanged and marks
    // the model modified.
    QMap<int, QVariant> roles{{Qt::DisplayRole, QStringLiteral("renamed")}, {Qt::UserRole, 0}};
    EXPECT_TRUE(model.setItemData(c0, roles));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(model.isModified());
    model.setModified(false);
    // Adding DecorationRole makes setItemData return false. The test pins down that the accepted
    // roles are still applied (name "again", type 3), with no dataChanged and no modified flag.
    roles.insert(Qt::DecorationRole, QIcon());
    roles.insert(Qt::DisplayRole, QStringLiteral("again"));
    roles.insert(Qt::UserRole, 3);
    EXPECT_FALSE(model.setItemData(c0, roles));
    EXPECT_EQ(run->name(), QStringLiteral("again"));
    EXPECT_EQ(run->type(), 3);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(model.isModified());
}

TEST_F(ResultModelTest, InsertAndRemoveRowsAsTheStoragePluginDoes)
{
    QzibResultNode* run = addNow(QStringLiteral("run"), nullptr);
    QzibResultNode* testCase = addNow(QStringLiteral("t"), run);
    const QModelIndex tc = model.indexFromNode(testCase);
    // Three new rows under the test case. Position 5 is past its three children and a count of 0
    // is refused, so each of those returns false.
    EXPECT_TRUE(model.insertRows(0, 3, tc));
    EXPECT_FALSE(model.insertRows(5, 1, tc));
    EXPECT_FALSE(model.insertRows(0, 0, tc));
    model.setData(model.index(2, 0, tc), QStringLiteral("third"), Qt::DisplayRole);
    // Rows 2 and 3 would run past the last row (2), so the call is refused as a whole. Removing
    // rows 0 and 1 then leaves only "third".
    EXPECT_FALSE(model.removeRows(2, 2, tc));
    EXPECT_TRUE(model.removeRows(0, 2, tc));
    ASSERT_EQ(testCase->childCount(), 1);
    EXPECT_EQ(testCase->child(0)->name(), QStringLiteral("third"));
    // The model has a fixed set of four columns and refuses new ones.
    EXPECT_FALSE(model.insertColumns(0, 1));
}

TEST_F(ResultModelTest, ClearDropsQueuedInsertionsAndWaitsForARunsEnd)
{
    QzibResultNode* run = addNow(QStringLiteral("run"), nullptr);
    // Still queued when clear runs, so after the flush this row never appears.
    model.add(new QzibResultNode(QStringLiteral("queued"), QString(), -1), run);
    model.clear();
    flush();
    EXPECT_EQ(model.rowCount(), 0);
    QzibResultNode* after = addNow(QStringLiteral("after"), nullptr);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(after->row(), 0);

    // Inside a run, clear is put off: the tree stays and keeps taking entries until endRun, which
    // then empties it and marks it modified.
    model.beginRun();
    model.clear();
    after->addLog(QStringLiteral("still reporting"), -1);
    flush();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(after->childCount(), 1);
    model.endRun();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.isModified());
}

TEST_F(ResultModelTest, AnExceptionGetsOneBacktraceNodePerFrame)
{
    QzibResultNode* run = addNow(QStringLiteral("run"), nullptr);
    QScriptEngine engine;
    const QScriptValue error = engine.evaluate(QStringLiteral("function f() {\n throw new Error('boom');\n}\nf();"),
                                               QStringLiteral("/p/./maintree/../s.js"));
    ASSERT_TRUE(engine.hasUncaughtException());
    // One "Error" node goes under the run, with the exception text as its message and one
    // backtrace child per frame, innermost first.
    run->addException(error, &engine);
    flush();
    ASSERT_EQ(run->childCount(), 1);
    QzibResultNode* node = run->child(0);
    EXPECT_EQ(node->name(), QStringLiteral("Error"));
    EXPECT_EQ(node->message(), QStringLiteral("Error: boom"));
    ASSERT_EQ(node->childCount(), 2);
    auto* frame = dynamic_cast<QzibBackTraceResultNode*>(node->child(0));
    ASSERT_NE(frame, nullptr);
    // Unlike parseBacktraceLine, the frame's file is resolved: "/p/./maintree/../s.js" becomes
    // "/p/s.js".
    EXPECT_EQ(frame->fileName(), QStringLiteral("/p/s.js"));
    EXPECT_EQ(frame->lineNumber(), 2);
    EXPECT_EQ(frame->type(), 6);
    EXPECT_EQ(static_cast<QzibBackTraceResultNode*>(node->child(1))->lineNumber(), 4);
}

// What a storage plug-in does with "results.xml": walk the tree through the
// item-model interface, and rebuild it in another model with insertRows and
// setData per role.
struct Cell {
    QMap<int, QVariant> roles;
};
struct Row {
    // One cell per model column, each holding every role that itemData returns for it.
    Cell cells[4];
    std::vector<Row> children;
};

// Depth-first copy through the public model interface alone, with recursion through the column-0
// index of each row.
std::vector<Row> save(const QzibResultModel& model, const QModelIndex& parent = QModelIndex())
{
    std::vector<Row> rows;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        Row row;
        for (int c = 0; c < 4; ++c)
            row.cells[c].roles = model.itemData(model.index(r, c, parent));
        row.children = save(model, model.index(r, 0, parent));
        rows.push_back(std::move(row));
    }
    return rows;
}

void load(QzibResultModel& model, const std::vector<Row>& rows, const QModelIndex& parent = QModelIndex())
{
    // insertRows refuses a count of 0, so callers pass only non-empty lists; the check before the
    // recursion below keeps leaf rows from failing here.
    ASSERT_TRUE(model.insertRows(0, static_cast<int>(rows.size()), parent));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 4; ++c) {
            for (auto it = rows[r].cells[c].roles.constBegin(); it != rows[r].cells[c].roles.constEnd(); ++it) {
                // The icon follows the type, as the role test shows, so it is rebuilt from the
                // UserRole value instead of being set.
                if (it.key() == Qt::DecorationRole)
                    continue;
                // Every other saved role must be accepted, including the column-1 time stamp and
                // the type.
                EXPECT_TRUE(model.setData(model.index(static_cast<int>(r), c, parent), it.value(), it.key()));
            }
        }
        if (!rows[r].children.empty())
            load(model, rows[r].children, model.index(static_cast<int>(r), 0, parent));
    }
}

TEST_F(ResultModelTest, SavedAndLoadedThroughTheItemModelInterface)
{
    QzibResultNode* run = addNow(QStringLiteral("Debug Run1"), nullptr);
    QzibResultNode* testCase = addNow(QStringLiteral("t"), run);
    testCase->addLog(QStringLiteral("log"), 0);
    testCase->addError(QStringLiteral("bad"), nullptr, 0x800A0000);
    testCase->notImplemented(QStringLiteral("later"), -1);
    addNow(QStringLiteral("Debug Run2"), nullptr);
    // Taken before the copy, so the loaded tree is compared with the same text.
    const QString before = dump(model.nodeFromIndex(QModelIndex()));

    QzibResultModel loaded;
    QAbstractItemModelTester loadedTester(&loaded, QAbstractItemModelTester::FailureReportingMode::Fatal);
    load(loaded, save(model));
    EXPECT_EQ(dump(loaded.nodeFromIndex(QModelIndex())), before);
    // Run, then its test case, then that case's row 1: the error, which comes after the log at row
    // 0.
    QzibResultNode* error = loaded.nodeFromIndex(loaded.index(1, 0, loaded.index(0, 0, loaded.index(0, 0))));
    EXPECT_EQ(error->statusText(), QStringLiteral("BadTimeout (0x800a0000)"));
    EXPECT_EQ(error->timeStamp(), testCase->child(1)->timeStamp());
    // The run count comes from the loaded rows, and the test expects a model filled this way not
    // to report itself modified.
    EXPECT_EQ(loaded.topLevelCount(), 2);
    EXPECT_FALSE(loaded.isModified());
}

TEST(ResultView, MessageColumnWidthAndBacktraceActivation)
{
    // At width 1000, with 150 and 120 taken by the first columns, the message column gets 540, and
    // 20 less (520) with the vertical scroll bar. At 600 it gets 200.
    EXPECT_EQ(QzibResultView::messageColumnWidth(600, 150, 120, false), 200);
    EXPECT_EQ(QzibResultView::messageColumnWidth(1000, 150, 120, false), 540);
    EXPECT_EQ(QzibResultView::messageColumnWidth(1000, 150, 120, true), 520);
    // A status column wider than 180 keeps all of its width.
    EXPECT_EQ(QzibResultView::messageColumnWidth(1000, 150, 120, false, 150), 540);
    // A 250-wide status column takes 70 more than the default, giving 470. At width 600 the result
    // stays 200 with or without it.
    EXPECT_EQ(QzibResultView::messageColumnWidth(1000, 150, 120, false, 250), 470);
    EXPECT_EQ(QzibResultView::messageColumnWidth(600, 150, 120, false, 250), 200);

    FakeWindow window;
    QzibResultModel model;
    auto* run = new QzibResultNode(QStringLiteral("run"), QString(), -1);
    model.add(run, nullptr);
    flush();
    auto* frame =
        new QzibBackTraceResultNode(QStringLiteral("Backtrace"), QStringLiteral("f"), QStringLiteral("/p/t.js"), 9);
    model.add(frame, run);
    flush();
    QzibResultView view;
    view.setModel(&model);
    view.resize(1000, 400);
    view.show();
    view.expandAll();
    // Activation is emitted directly rather than clicked. The plain run node opens nothing; the
    // backtrace frame opens its file and line, recorded by the window as "/p/t.js:9".
    emit view.activated(model.indexFromNode(run));
    emit view.activated(model.indexFromNode(frame));
    EXPECT_EQ(window.opened, QStringList{QStringLiteral("/p/t.js:9")});
    // The columns are fitted once the view has laid out what it shows.
    auto expected = [&] {
        return QzibResultView::messageColumnWidth(view.width(), view.columnWidth(0), view.columnWidth(1),
                                                  view.verticalScrollBar()->isVisible(), view.columnWidth(3));
    };
    // Polled: the columns are fitted only after the view has laid out its rows.
    EXPECT_TRUE(kxtest::waitFor([&] { return view.columnWidth(2) == expected(); }))
        << view.columnWidth(2) << " for " << expected();
    // Saved to the working directory for inspection; the result is not checked.
    view.grab().save(QStringLiteral("result_view.png"));
    // The status column starts wide enough for a status text, keeps a width
    // the user gives it, and starts again when the results are cleared.
    const int first = view.statusColumnFirstWidth();
    // The first width must fit a long status text in the view's font.
    EXPECT_GT(first, view.fontMetrics().horizontalAdvance(QStringLiteral("BadInternalError (0x80020000)")));
    EXPECT_EQ(view.columnWidth(3), first);
    // A width set by the user survives a relayout, such as a collapse, and only a clear of the
    // model restores the first width.
    view.setColumnWidth(3, first + 40);
    view.collapseAll();
    EXPECT_TRUE(kxtest::waitFor([&] { return view.columnWidth(2) == expected(); }));
    EXPECT_EQ(view.columnWidth(3), first + 40);
    model.clear();
    EXPECT_EQ(view.columnWidth(3), first);
}

TEST(ResultView, RowsArrivingInAShownNodeWidenTheNameColumnAsAnExpansionDoes)
{
    QzibResultModel model;
    auto* run = new QzibResultNode(QStringLiteral("r"), QString(), -1);
    auto* hidden = new QzibResultNode(QStringLiteral("h"), QString(), -1);
    model.add(run, nullptr);
    model.add(hidden, nullptr);
    model.add(new QzibResultNode(QStringLiteral("a"), QString(), 0), run);
    model.add(new QzibResultNode(QStringLiteral("b"), QString(), 0), hidden);
    flush();
    QzibResultView view;
    view.setModel(&model);
    view.resize(1000, 400);
    view.show();
    view.expand(model.indexFromNode(run));
    // Width of the name column with only the short child "a" shown.
    const int narrow = view.columnWidth(0);
    // A run adds its test cases under the expanded run node.
    const QString name = QStringLiteral("Attribute read of an invalid node id returns BadNodeIdUnknown");
    model.add(new QzibResultNode(name, QString(), 0), run);
    flush();
    const int wanted = view.fontMetrics().horizontalAdvance(name);
    // The long name arrives through the queue into the expanded run, and the column must grow past
    // the text's own width within 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.columnWidth(0) > wanted; }, 5000))
        << view.columnWidth(0) << " for " << wanted;
    EXPECT_GT(view.columnWidth(0), narrow);
    // Rows of a collapsed node are not on screen and leave the width alone.
    const int shown = view.columnWidth(0);
    // "hidden" was never expanded, so this even longer row is not on screen.
    model.add(new QzibResultNode(name + name, QString(), 0), hidden);
    flush();
    // An extra pass, so that a resize the new row posts would have taken effect before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.columnWidth(0), shown);
}

// Opening every row at once brings up the vertical scroll bar, and the view
// grows narrower: the message column makes room for both, so the status
// column stays in view and the view does not scroll sideways.
TEST(ResultView, TheVerticalScrollBarComingUpNarrowsTheMessageColumn)
{
    QzibResultModel model;
    auto* run = new QzibResultNode(QStringLiteral("Debug Run1"), QString(), -1);
    model.add(run, nullptr);
    // Sixty rows in a 300-pixel view overflow once expanded, which brings up the vertical scroll
    // bar.
    for (int i = 0; i < 60; ++i)
        model.add(new QzibResultNode(QStringLiteral("Test%1.js").arg(i), QStringLiteral("a message"), -1), run);
    flush();
    QzibResultView view;
    view.setModel(&model);
    view.resize(1000, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // With only the run row shown there is no scroll bar yet, so the wait below sees it come up.
    ASSERT_TRUE(kxtest::waitFor([&] { return !view.verticalScrollBar()->isVisible(); }));
    view.expandAll();
    const auto columns = [&] {
        return view.columnWidth(0) + view.columnWidth(1) + view.columnWidth(2) + view.columnWidth(3);
    };
    EXPECT_TRUE(kxtest::waitFor([&] {
        // All three must hold together: the scroll bar shown, the four columns within the
        // viewport, and the message column at the width the formula gives with the scroll bar
        // counted.
        return view.verticalScrollBar()->isVisible() && columns() <= view.viewport()->width() &&
               view.columnWidth(2) == QzibResultView::messageColumnWidth(view.width(), view.columnWidth(0),
                                                                         view.columnWidth(1), true,
                                                                         view.columnWidth(3));
    })) << columns()
        << " in " << view.viewport()->width();
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    // A narrower view: the message column gives up the width.
    view.resize(900, 300);
    // Shrinking by 100 pixels must again leave every column inside the viewport.
    EXPECT_TRUE(kxtest::waitFor([&] { return columns() <= view.viewport()->width(); }))
        << columns() << " in " << view.viewport()->width();
}

// Results read from a file fill the model before the view gets it, and the
// "*" key opens a whole subtree at once: neither is an expansion of one row,
// and after either every shown name and time stamp is whole, with the rows of
// the opened subtree laid out.
TEST(ResultView, NamesAndTimeStampsShowWholeAfterALoadAndAfterTheKeyboardOpensASubtree)
{
    QzibResultModel model;
    auto* run = new QzibResultNode(QStringLiteral("Debug Run1"), QString(), -1);
    model.add(run, nullptr);
    QzibResultNode* deepest = nullptr;
    // Two groups, each of two units, each of two long-named tests. deepest ends as the last test
    // of the last unit.
    for (int g = 0; g < 2; ++g) {
        auto* group = new QzibResultNode(QStringLiteral("Attribute Services %1").arg(g), QString(), -1);
        model.add(group, run);
        for (int u = 0; u < 2; ++u) {
            auto* unit = new QzibResultNode(QStringLiteral("Attribute Read of every kind %1").arg(u), QString(), -1);
            model.add(unit, group);
            for (int t = 0; t < 2; ++t) {
                deepest = new QzibResultNode(
                    QStringLiteral("ReadInvalidNodeIdReturnsBadNodeIdUnknownForEveryAttribute%1.js").arg(t),
                    QStringLiteral("a message"), -1);
                model.add(deepest, unit);
            }
        }
    }
    model.add(new QzibResultNode(QStringLiteral("Debug Run2"), QString(), -1), nullptr);
    // Every row is placed before the view gets the model, so the view sees no insertion or
    // expansion of one row.
    flush();

    QzibResultView view;
    view.setModel(&model);
    view.resize(900, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(kxtest::waitFor([&] {
        // Polled until no cell in the name and time stamp columns is elided.
        return kxtest::elidedCells(view, {0, 1}).isEmpty();
    })) << kxtest::elidedCells(view, {0, 1}).join(QLatin1Char('\n')).toStdString();

    view.setCurrentIndex(model.indexFromNode(run));
    // QTreeView opens every descendant of the current row when the asterisk key is pressed.
    QTest::keyClick(&view, Qt::Key_Asterisk);
    const QModelIndex last = model.indexFromNode(deepest);
    EXPECT_TRUE(kxtest::waitFor([&] {
        return view.visualRect(last).isValid() && kxtest::elidedCells(view, {0, 1}).isEmpty();
    })) << kxtest::elidedCells(view, {0, 1}).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(view.isExpanded(last.parent()));
    // The row right below the deepest unit must be its first test, which shows the unit's rows are
    // laid out and not only marked expanded.
    EXPECT_EQ(view.indexBelow(last.parent()), last.siblingAtRow(0)) << "the subtree's rows are shown";
    EXPECT_EQ(view.columnWidth(2),
              QzibResultView::messageColumnWidth(view.width(), view.columnWidth(0), view.columnWidth(1),
                                                 view.verticalScrollBar()->isVisible(), view.columnWidth(3)));
    // The directory comes from the build and may not exist yet; the saved image is checked only
    // for a successful write.
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    EXPECT_TRUE(view.grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/result-view-expanded-by-keyboard.png")));
}

} // namespace
