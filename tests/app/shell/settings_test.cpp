// Per-user settings: first start, the kept layouts and which of them the
// live layout replaces when the window closes, and the applied layouts.
#include "shell_fixture.h"

#include <QtWidgets/QDockWidget>

namespace {

// Each call to `stored` opens a new QSettings, so it reads what the window wrote when it was
// destroyed.
class Settings : public ShellTest {
protected:
    QVariant stored(const char* key) { return userSettings()->value(QLatin1String(key)); }
};

// With no `writeLaterStart`, the settings left empty by `SetUp` are a first start. The window
// lives in its own scope so that it is destroyed before the stored values are checked.
TEST_F(Settings, FirstStartMaximisesAndIsRecordedAsDone)
{
    QByteArray live;
    {
        auto w = makeWindow();
        EXPECT_TRUE(w->isFirstStart());
        EXPECT_TRUE(w->startupDialogWanted());
        EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
        EXPECT_TRUE(w->recentProjectList().isEmpty());
    }
    EXPECT_EQ(stored("MainWindow/FirstStart"), QVariant(false));
    EXPECT_EQ(stored("MainWindow/ShowStartupDialog").toBool(), true);
    EXPECT_EQ(stored("MainWindow/ServerTestGuiHasBeenStarted").toBool(), false);
    EXPECT_EQ(stored("MainWindow/ClientTestGuiHasBeenStarted").toBool(), false);
    EXPECT_FALSE(stored("MainWindow/windowGeometry").toByteArray().isEmpty());
    // No test mode in this session: both kept layouts go back as read.
    EXPECT_TRUE(stored("MainWindow/windowStateServerTest").toByteArray().isEmpty());
    EXPECT_TRUE(stored("MainWindow/windowStateClientTest").toByteArray().isEmpty());
    // A second window reads the first session's `FirstStart` of false.
    auto w = makeWindow();
    EXPECT_FALSE(w->isFirstStart());
}

// Each case's states go to `changeState` in order; state 1 is the server mode and state 2 the
// client mode.
TEST_F(Settings, LiveLayoutGoesUnderTheModeOnScreenOrTheLastOneLeft)
{
    const QByteArray keptServer("server layout as read");
    const QByteArray keptClient("client layout as read");
    const struct {
        QList<int> states;
        // 's' live layout, 'S' kept server layout as read, 'c'/'C' likewise.
        const char* server;
        const char* client;
    } cases[] = {
        // clang-format off
        {{}, "S", "C"},
        {{2, 0}, "S", "c"},
        {{1, 0}, "s", "C"},
        {{1}, "s", "C"},
        {{2}, "S", "c"},
        {{2, 1, 0}, "s", "k"},  // client layout kept when leaving client mode
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.server << c.client << c.states.size());
        // `SetUp` clears the settings for each case before both kept layouts are written as read.
        SetUp();
        writeLaterStart();
        {
            auto s = userSettings();
            s->setValue(QStringLiteral("MainWindow/windowStateServerTest"), keptServer);
            s->setValue(QStringLiteral("MainWindow/windowStateClientTest"), keptClient);
        }
        QByteArray live;
        QByteArray clientKept;
        {
            auto w = makeWindow();
            EXPECT_EQ(w->keptServerTestLayout(), keptServer);
            for (int state : c.states)
                changeState(w.get(), state);
            // The live layout and the client layout the window holds are both read before the
            // window is destroyed, for comparison with what it then stores.
            live = w->saveState(0);
            clientKept = w->keptClientTestLayout();
        }
        // Maps a case's code to a layout: 's' or 'c' gives the live one, 'S' or 'C' the kept one
        // as read, and any other letter gives `clientKept`. For {2, 1, 0} the server key gets the
        // live layout and the client key gets `clientKept`.
        auto expect = [&](const char* code) {
            switch (*code) {
            case 's':
            case 'c': return live;
            case 'S': return keptServer;
            case 'C': return keptClient;
            default: return clientKept;
            }
        };
        EXPECT_EQ(stored("MainWindow/windowStateServerTest").toByteArray(), expect(c.server));
        EXPECT_EQ(stored("MainWindow/windowStateClientTest").toByteArray(), expect(c.client));
    }
}

// Only the server mode is entered, yet the client key is still written, with an empty value.
TEST_F(Settings, EndingInServerModeWithoutClientLayoutWritesItEmpty)
{
    writeLaterStart();
    {
        auto w = makeWindow();
        changeState(w.get(), 1);
    }
    EXPECT_TRUE(userSettings()->contains(QStringLiteral("MainWindow/windowStateClientTest")));
    EXPECT_TRUE(stored("MainWindow/windowStateClientTest").toByteArray().isEmpty());
    EXPECT_EQ(stored("MainWindow/ClientTestGuiHasBeenStarted").toBool(), false);
    EXPECT_EQ(stored("MainWindow/ServerTestGuiHasBeenStarted").toBool(), true);
}

// Dock 5 is hidden in server mode and then the mode is left, so `traceHidden` is the layout kept
// for the server mode.
TEST_F(Settings, KeptLayoutIsAppliedOnlyWhenTheModeIsEntered)
{
    writeLaterStart();
    QByteArray traceHidden;
    {
        auto w = makeWindow();
        changeState(w.get(), 1);
        w->dock(5)->toggleViewAction()->trigger();
        changeState(w.get(), 0);
        traceHidden = w->saveState(0);
    }
    auto w = makeWindow();
    EXPECT_FALSE(w->dock(5)->isHidden()); // read, not applied
    EXPECT_EQ(w->keptServerTestLayout(), traceHidden);
    changeState(w.get(), 1);
    // Entering the server mode applies the kept layout, hiding dock 5, and dock 4 is hidden as
    // well.
    EXPECT_TRUE(w->dock(5)->isHidden());
    EXPECT_TRUE(w->dock(4)->isHidden());
}

} // namespace
