// GUI states: the commands enabled by mode and run state, the default dock
// arrangement of each mode's first entry, the kept layouts, and the
// forwarding server that exists exactly in client-test mode.
#include "project_fixture.h"

#include <QtWidgets/QDockWidget>

#include <QtCore/QPointer>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTextEdit>

#include "kxserver.h"
#include "qzibdetailsmodel.h"
#include "qzibobjectsmodel.h"
#include "qziboutputwidget.h"

namespace {

class States : public ProjectTest {
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        writeLaterStart();
        w = makeWindow();
    }
    // The commands that act on a project act on an open one.
    void openProject() { ASSERT_TRUE(w->loadProject(descriptor(makeProject(true, QStringLiteral("p"))))); }
    // "1" on, "0" off for the thirteen actions of the table, in its order.
    QString actionStates() const
    {
        QString s;
        for (QAction* a :
             {w->m_pActRunToFirstError, w->m_pActStartDebugRun, w->m_pActStartCurrent, w->m_pActStartCurrentDebug,
              w->m_pActResultsClear, w->m_pActProjectProperties, w->m_pActStopRun, w->m_pActNew, w->m_pActOpen,
              w->m_pActSave, w->m_pActSaveAll, w->m_pActImport, w->m_pActExport})
            s += a->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }
    std::unique_ptr<QzibMainWindow> w;
};

TEST_F(States, ActionsByGuiAndRunState)
{
    // Save and Save All start disabled, the other file actions enabled.
    const struct {
        int gui;
        int run;
        const char* expected;
    } cases[] = {
        // clang-format off
        {1, 1, "1111110111111"},
        {1, 2, "0000001000000"},
        {1, 3, "0000001000000"},
        {1, 4, "0000001000000"},
        {1, 5, "1111110111111"},  // the debugger run keeps the idle states, Stop too
        {2, 5, "0010110111111"},  // client test while running: nothing changes
        {2, 1, "0010110111111"},
        {0, 1, "0000000111111"},  // file actions keep their states
        {2, 3, "0010110111111"},
        // clang-format on
    };
    openProject();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gui << "/" << c.run);
        w->setRunState(1);
        if (w->guiState() != c.gui)
            changeState(w.get(), c.gui);
        w->setRunState(c.run);
        EXPECT_EQ(actionStates().toStdString(), c.expected);
    }
}

// The user's stop during a run: until the run is idle again the window says
// that it stops and offers no second stop, and closing still asks about the
// run that has not ended; the next run offers Stop again.
TEST_F(States, AStopShowsTheRunStoppingUntilItHasEnded)
{
    openProject();
    changeState(w.get(), 1);
    w->setRunState(3);
    ASSERT_TRUE(w->m_pActStopRun->isEnabled());
    w->m_pActStopRun->trigger();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Stopping the run..."));
    EXPECT_FALSE(w->m_pActStopRun->isEnabled());
    w->setRunState(3);
    EXPECT_FALSE(w->m_pActStopRun->isEnabled());

    prompter.answers = {QMessageBox::Cancel};
    w->close();
    EXPECT_EQ(prompter.asked.filter(QStringLiteral("ask:Test still running")).size(), 1)
        << prompter.asked.join('\n').toStdString();
    EXPECT_TRUE(w->isVisible());

    w->setRunState(1);
    EXPECT_FALSE(w->m_pActStopRun->isEnabled());
    w->setRunState(3);
    EXPECT_TRUE(w->m_pActStopRun->isEnabled());
    w->setRunState(1);
}

TEST_F(States, FirstServerTestHidesClientTraceAndShowsObjects)
{
    w->dock(7)->toggleViewAction()->trigger(); // Objects hidden by hand
    ASSERT_TRUE(w->dock(7)->isHidden());
    changeState(w.get(), 1);
    EXPECT_TRUE(w->dock(4)->isHidden());
    EXPECT_FALSE(w->dock(7)->isHidden());
    EXPECT_FALSE(w->dock(8)->isHidden());
    EXPECT_FALSE(w->dock(4)->toggleViewAction()->isChecked());
    EXPECT_EQ(w->server(), nullptr);
    EXPECT_EQ(w->guiState(), 1);
}

TEST_F(States, FirstClientTestMovesClientTraceToTheTopAndRunsAServer)
{
    changeState(w.get(), 2);
    EXPECT_TRUE(w->dock(7)->isHidden());
    EXPECT_TRUE(w->dock(8)->isHidden());
    EXPECT_FALSE(w->dock(4)->isHidden());
    EXPECT_EQ(w->dockWidgetArea(w->dock(4)), Qt::TopDockWidgetArea);
    KxServer* first = w->server();
    ASSERT_NE(first, nullptr);
    // No project holds an endpoint URL here: the server stays closed.
    EXPECT_FALSE(first->isRunning());
    EXPECT_EQ(static_cast<QzibHookServerInterface*>(first), w->forwardingServer());

    // Client to client: the old server goes before a fresh one starts.
    QPointer<KxServer> old(first);
    changeState(w.get(), 2);
    EXPECT_TRUE(old.isNull());
    ASSERT_NE(w->server(), nullptr);

    // A failed load while a client project is open.
    changeState(w.get(), 0);
    EXPECT_EQ(w->server(), nullptr);
    EXPECT_EQ(g_pKxServer, nullptr);
}

TEST_F(States, LayoutsAreKeptPerModeAndRestoredOnReturn)
{
    changeState(w.get(), 1);
    w->dock(5)->toggleViewAction()->trigger(); // hide Trace in server mode
    ASSERT_TRUE(w->dock(5)->isHidden());
    changeState(w.get(), 2);
    EXPECT_FALSE(w->keptServerTestLayout().isEmpty());
    EXPECT_TRUE(w->keptClientTestLayout().isEmpty());
    w->dock(5)->toggleViewAction()->trigger(); // show Trace in client mode
    ASSERT_FALSE(w->dock(5)->isHidden());
    changeState(w.get(), 1);
    EXPECT_TRUE(w->dock(5)->isHidden());
    EXPECT_TRUE(w->dock(4)->isHidden());
    changeState(w.get(), 1); // twice: saved and restored unchanged
    EXPECT_TRUE(w->dock(5)->isHidden());
    changeState(w.get(), 2);
    EXPECT_FALSE(w->dock(5)->isHidden());
    EXPECT_TRUE(w->dock(7)->isHidden());
}

TEST_F(States, RecordAndPauseActAsAPair)
{
    changeState(w.get(), 2);
    KxServer* server = w->server();
    ASSERT_NE(server, nullptr);
    // Recording stays off while the server could not initialise.
    EXPECT_FALSE(server->traceEnabled());
    w->m_pActClientTracePause->trigger();
    EXPECT_TRUE(w->m_pActClientTracePause->isChecked());
    EXPECT_FALSE(w->m_pActClientTraceRecord->isChecked());
    EXPECT_FALSE(server->traceEnabled());
    w->m_pActClientTraceRecord->trigger();
    EXPECT_TRUE(w->m_pActClientTraceRecord->isChecked());
    EXPECT_FALSE(w->m_pActClientTracePause->isChecked());
    EXPECT_TRUE(server->traceEnabled());
    // Unchecking Pause by hand does not restart the recording.
    w->m_pActClientTracePause->trigger();
    w->m_pActClientTracePause->trigger();
    EXPECT_FALSE(w->m_pActClientTraceRecord->isChecked());
    EXPECT_FALSE(server->traceEnabled());
}

TEST_F(States, DetailsDepthCommandsAndClearWithoutProject)
{
    w->detailsDepthBox()->setValue(3);
    w->m_pActClientDetailsTraceCollapseAll->trigger();
    EXPECT_EQ(w->detailsDepthBox()->value(), 0);
    w->m_pActClientDetailsTraceExpandAll->trigger();
    EXPECT_EQ(w->detailsDepthBox()->value(), -1);
    EXPECT_EQ(w->detailsDepthBox()->text(), QStringLiteral("Expand all"));
    w->m_pActClientTraceClear->trigger();
    EXPECT_EQ(w->clientDetailsModel()->rowCount(), 0);
    w->m_pActClientTraceSaveAs->trigger();
    w->m_pActHelpContents->trigger();
    EXPECT_TRUE(prompter.asked.isEmpty());
}

class Start : public ShellTest {};

// Counts the events of one type that reach the objects it filters.
class EventCounter : public QObject {
public:
    EventCounter(QEvent::Type type, int* count) : m_type(type), m_count(count) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            ++*m_count;
        return false;
    }

private:
    QEvent::Type m_type;
    int* m_count;
};

// The start builds what the first frame shows: the Objects view's copy of
// the script globals waits for the first paint, the client-test panes for
// client-test mode.
TEST_F(Start, ObjectsAfterTheFirstPaintAndClientTestPanesOnFirstEntry)
{
    writeLaterStart();
    auto w = std::make_unique<QzibMainWindow>();
    w->setPrompter(&prompter);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->scriptObjectsModel()->rowCount(), 0) << "filled before the window was painted";
    w->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->scriptObjectsModel()->rowCount() > 10; }, 10000));
    EXPECT_EQ(w->dock(4)->widget(), nullptr);
    changeState(w.get(), 2);
    ASSERT_NE(w->dock(4)->widget(), nullptr);
    EXPECT_NE(w->dock(4)->widget()->findChild<QSpinBox*>(), nullptr);
    // The trace's filter command works once the panes are there.
    w->m_pActClientTraceSetFilter->trigger();
    EXPECT_TRUE(prompter.asked.isEmpty());
}

// A run owns the script engine and evaluates in it on another thread: the
// Objects view, not yet filled at the first paint, waits for the run's end,
// and filling it then leaves the run's output in the pane.
TEST_F(Start, ObjectsWaitForTheRunThatOwnsTheEngine)
{
    writeLaterStart();
    auto w = std::make_unique<QzibMainWindow>();
    w->setPrompter(&prompter);
    w->setRunState(QzibMainWindowInterface::DebugRun);
    int paints = 0;
    EventCounter counter(QEvent::UpdateRequest, &paints);
    w->installEventFilter(&counter);
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 10000));
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(w->scriptObjectsModel()->rowCount(), 0) << "filled while a run held the engine";
    w->outputWidget()->addLog(QStringLiteral("the run's last line"), 0);
    w->setRunState(QzibMainWindowInterface::Idle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->scriptObjectsModel()->rowCount() > 10; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->outputWidget()->textEdit()->toPlainText().contains(QStringLiteral("the run's last line")); },
        10000));
}

} // namespace
