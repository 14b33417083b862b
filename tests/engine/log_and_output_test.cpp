// The trace log model and the script output pane.
#include <QtCore/QThread>
#include <QtGui/QColor>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QAction>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>

#include "engine/support/engine_fixture.h"
#include "qziblogmodel.h"

namespace {

const bool registered = kxtest::UseEngine();

// Calls the model's internalAddLog by name, which moves pending entries into shown rows. A
// misspelt name makes invokeMethod return false without failing the test.
void move(QzibLogModel& model)
{
    QMetaObject::invokeMethod(&model, "internalAddLog");
}

// The same for the output pane: lines queued by addLog are written only when this runs.
void show(QzibOutputWidget& pane)
{
    QMetaObject::invokeMethod(&pane, "internalAddLog");
}

// Texts from column 2 of each shown row.
QStringList texts(const QzibLogModel& model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.data(model.index(row, 2)).toString();
    return list;
}

void addAll(QzibLogModel& model, int level, std::initializer_list<const char*> lines)
{
    for (const char* line : lines)
        model.addLog(level, QString::fromLatin1(line));
}

class LogModelTest : public ::testing::Test {
protected:
    // With these arguments, a level-20 entry is filtered out and a level-30 entry is kept, as the
    // first test shows.
    QzibLogModel model{100000, 30};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(LogModelTest, FiltersByLevelAndShowsOnlyAfterAMove)
{
    // addLog only queues; rowCount stays 0 until move.
    model.addLog(20, QStringLiteral("hidden"));
    model.addLog(30, QStringLiteral("info"));
    EXPECT_EQ(model.rowCount(), 0);
    move(model);
    EXPECT_EQ(texts(model), QStringList{QStringLiteral("info")});
    // Level 0 lets everything through. The "info" row stays, so there are two rows.
    model.traceLevel = 0;
    model.addLog(0, QStringLiteral("all"));
    move(model);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Level"));
    EXPECT_EQ(model.columnCount(), 3);
    // Column 0 reports itself editable, yet setData on the text column returns false.
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(model.index(0, 2), QStringLiteral("x")));
}

TEST_F(LogModelTest, TheCapDropsTheOldestShownAndPendingEntries)
{
    // Shown plus pending entries are cut to "maximum", oldest first. Example: 2 shown and 4
    // pending with maximum 3 leave p2, p3, p4 and remove 2 shown rows. A negative maximum empties
    // the model.
    struct Case {
        int maximum;
        std::initializer_list<const char*> shown;
        std::initializer_list<const char*> pending;
        QStringList after;
        int removed;
    } cases[] = {
        {3, {"s1", "s2"}, {"p1", "p2", "p3", "p4"}, {"p2", "p3", "p4"}, 2},
        {5, {"s1", "s2", "s3", "s4"}, {"p1", "p2"}, {"s2", "s3", "s4", "p1", "p2"}, 1},
        {-4, {"s1"}, {"p1"}, {}, 1},
    };
    for (const Case& c : cases) {
        QzibLogModel m(100, 30);
        addAll(m, 30, c.shown);
        move(m);
        m.maxTraceEntries = c.maximum;
        addAll(m, 30, c.pending);
        QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
        move(m);
        EXPECT_EQ(texts(m), c.after) << c.maximum;
        ASSERT_EQ(removed.size(), 1);
        // rowsRemoved passes (parent, first, last). Removal starts at row 0, so last + 1 is the
        // number of rows removed.
        EXPECT_EQ(removed.at(0).at(2).toInt() + 1, c.removed);
    }
}

TEST_F(LogModelTest, ColoursByExactLevel)
{
    model.traceLevel = 0;
    // Only exact levels are coloured: 50 has a yellow background, 100 a red background with white
    // text, and 49, 51 and 7 have no colour. Level 7 also has an empty level name.
    for (int level : {49, 50, 51, 100, 7})
        model.addLog(level, QString::number(level));
    move(model);
    auto background = [&](int row) { return model.data(model.index(row, 1), Qt::BackgroundRole); };
    auto foreground = [&](int row) { return model.data(model.index(row, 2), Qt::ForegroundRole); };
    EXPECT_FALSE(background(0).isValid());
    EXPECT_EQ(qvariant_cast<QColor>(background(1)), QColor(Qt::yellow));
    EXPECT_FALSE(background(2).isValid());
    EXPECT_EQ(qvariant_cast<QColor>(background(3)), QColor(Qt::red));
    EXPECT_EQ(qvariant_cast<QColor>(foreground(3)), QColor(Qt::white));
    EXPECT_FALSE(foreground(1).isValid());
    EXPECT_EQ(model.data(model.index(4, 1)).toString(), QString());
    QTableView view;
    view.setModel(&model);
    view.resize(600, 220);
    view.resizeColumnsToContents();
    // Writes a picture into the current working directory.
    view.grab().save(QStringLiteral("trace_log.png"));
}

TEST_F(LogModelTest, SavesShownEntriesAndReportsAFailedSave)
{
    model.traceLevel = 0;
    model.addLog(30, QStringLiteral("T"));
    model.addLog(7, QStringLiteral("odd"));
    move(model);
    // This entry is still pending when save runs, so it is not written.
    model.addLog(30, QStringLiteral("pending, not saved"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.log"));
    model.save(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Two lines, plus the empty piece after the final newline.
    ASSERT_EQ(lines.size(), 3);
    const QByteArray stamp = model.data(model.index(0, 0)).toString().toLatin1();
    EXPECT_EQ(lines.at(0), stamp + "     Info - T");
    EXPECT_TRUE(lines.at(1).endsWith("          - odd"));
    // 36 characters: a 23-character stamp, a space, the level name right-aligned to 8, " - ", then
    // "T". Level 7's empty name becomes 8 spaces.
    EXPECT_EQ(lines.at(0).size(), 23 + 1 + 8 + 3 + 1);

    // A save to a directory that does not exist queues an Error-level entry naming the path, which
    // is shown after the next move.
    model.save(dir.filePath(QStringLiteral("missing/trace.log")));
    move(model);
    const QStringList all = texts(model);
    EXPECT_EQ(all.last(), QStringLiteral("QzibLogModel: Could not open %1 to save trace.")
                              .arg(dir.filePath(QStringLiteral("missing/trace.log"))));
    EXPECT_EQ(model.data(model.index(model.rowCount() - 1, 1)).toString(), QStringLiteral("Error"));
}

TEST_F(LogModelTest, ClearKeepsPendingEntries)
{
    model.addLog(30, QStringLiteral("shown"));
    move(model);
    model.addLog(30, QStringLiteral("pending"));
    // clear removes only the shown rows; the pending entry appears at the next move.
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    move(model);
    EXPECT_EQ(texts(model), QStringList{QStringLiteral("pending")});
}

// (text, colour) of every paragraph of the pane.
QStringList paragraphs(QzibOutputWidget& pane)
{
    QStringList list;
    for (QTextBlock block = pane.textEdit()->document()->begin(); block.isValid(); block = block.next()) {
        // The colour of a block's first fragment, or an invalid colour for an empty block.
        const QColor colour = block.begin().atEnd() ? QColor()
                                                    : block.begin().fragment().charFormat().foreground().color();
        list << QStringLiteral("%1 %2").arg(block.text(), colour.name());
    }
    return list;
}

// Level 0 is black, level 1 is #ff6400, and levels 2, 3 and -1 are all red. Markup is shown as
// literal text.
TEST(OutputPane, ShowsPlainTextInTheLevelsColourInOrder)
{
    QzibOutputWidget pane(10000);
    pane.addLog(QStringLiteral("normal"), 0);
    pane.addLog(QStringLiteral("warn"), 1);
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // Lines are added from another thread; none appear until show runs on this thread.
        pane.addLog(QStringLiteral("<b>bold?</b>"), 2);
        pane.addLog(QStringLiteral("minus"), -1);
        pane.addLog(QStringLiteral("three"), 3);
    }));
    thread->start();
    thread->wait();
    EXPECT_TRUE(pane.textEdit()->toPlainText().isEmpty());
    show(pane);
    EXPECT_EQ(paragraphs(pane), (QStringList{QStringLiteral("normal #000000"), QStringLiteral("warn #ff6400"),
                                             QStringLiteral("<b>bold?</b> #ff0000"), QStringLiteral("minus #ff0000"),
                                             QStringLiteral("three #ff0000")}));
    EXPECT_TRUE(pane.textEdit()->isReadOnly());
    pane.resize(400, 200);
    pane.grab().save(QStringLiteral("output_pane.png"));
}

TEST(OutputPane, ClearDropsPendingLinesAndTheDocumentKeepsTheLast10000)
{
    QzibOutputWidget pane(10000);
    pane.addLog(QStringLiteral("shown"), 0);
    show(pane);
    pane.addLog(QStringLiteral("pending"), 0);
    // The clear action drops the shown text and the pending line alike.
    pane.clearAction()->trigger();
    show(pane);
    EXPECT_TRUE(pane.textEdit()->toPlainText().isEmpty());
    // 10001 lines, 0 to 10000. With 10000 passed to the constructor, the document keeps blocks "1"
    // to "10000".
    for (int i = 0; i <= 10000; ++i)
        pane.addLog(QString::number(i), 0);
    show(pane);
    QTextDocument* document = pane.textEdit()->document();
    EXPECT_EQ(document->blockCount(), 10000);
    EXPECT_EQ(document->begin().text(), QStringLiteral("1"));
    EXPECT_EQ(document->lastBlock().text(), QStringLiteral("10000"));
}

} // namespace
