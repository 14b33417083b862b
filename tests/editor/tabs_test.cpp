// The editor tabs: the most-recently-used order, the switcher run by
// Ctrl+Tab and Ctrl+Shift+Tab, and middle clicks.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabBar>

#include <functional>

#include "qzibswitchwidget.h"
#include "qzibtabwidget.h"
#include "scriptedit.h"

namespace {

// A key press alone: QTest's clicks would also release Ctrl, which chooses.
void press(QWidget* w, int key, Qt::KeyboardModifiers mods)
{
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(w, &e);
}

struct Tabs {
    QzibTabWidget tabs;
    explicit Tabs(const QStringList& names)
    {
        tabs.resize(400, 200);
        for (const QString& name : names)
            tabs.setCurrentIndex(tabs.addTab(new QLabel(name), name));
        tabs.show();
    }
    // Runs `keys` on the switcher once it is up, then the Ctrl key is
    // released; returns the rows that were current after each key.
    QList<int> switchWith(Qt::KeyboardModifiers mods, const std::function<void(QWidget*)>& keys = {},
                          QWidget* target = nullptr)
    {
        QList<int> rows;
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* switcher = qobject_cast<QzibSwitchWidget*>(QApplication::activeModalWidget());
            if (!switcher || seen)
                return;
            seen = true;
            rows << switcher->list()->currentRow();
            if (keys) {
                keys(switcher);
                rows << switcher->list()->currentRow();
            }
            QTest::keyRelease(switcher, Qt::Key_Control);
        });
        poll.start(10);
        press(target ? target : &tabs, mods & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, mods);
        return rows;
    }
};

TEST(Tabs, CtrlTabGoesBackToThePreviousTab)
{
    Tabs t({"A", "B", "C"});
    EXPECT_EQ(t.tabs.tabOrder(), (QList<int>{0, 1, 2}));
    EXPECT_EQ(t.switchWith(Qt::ControlModifier), QList<int>{1});
    EXPECT_EQ(t.tabs.currentIndex(), 1);
    EXPECT_EQ(t.tabs.tabOrder(), (QList<int>{0, 2, 1}));
}

TEST(Tabs, TheSwitcherListsTabsByRecentUseAndWraps)
{
    Tabs t({"A", "B", "C"});
    // Holding Ctrl, Tab moves down and wraps from the last row to the first.
    const QList<int> down = t.switchWith(Qt::ControlModifier, [](QWidget* s) {
        press(s, Qt::Key_Tab, Qt::ControlModifier);
        press(s, Qt::Key_Tab, Qt::ControlModifier);
    });
    EXPECT_EQ(down, (QList<int>{1, 0}));
    EXPECT_EQ(t.tabs.currentIndex(), 2);

    // Ctrl+Shift+Tab starts on the least recently used tab and moves up,
    // wrapping from the first row to the last.
    const QList<int> up = t.switchWith(Qt::ControlModifier | Qt::ShiftModifier, [](QWidget* s) {
        press(s, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        press(s, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        press(s, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    });
    EXPECT_EQ(up, (QList<int>{2, 2}));
    EXPECT_EQ(t.tabs.currentIndex(), 0);
    EXPECT_EQ(t.tabs.tabOrder(), (QList<int>{1, 2, 0}));
}

TEST(Tabs, CtrlTabInAnEditorReachesTheTabs)
{
    Tabs t({});
    for (const char* name : {"a.js", "b.js"})
        t.tabs.setCurrentIndex(t.tabs.addTab(new ScriptEdit, QString::fromLatin1(name)));
    EXPECT_EQ(t.switchWith(Qt::ControlModifier, {}, t.tabs.currentWidget()), QList<int>{1});
    EXPECT_EQ(t.tabs.currentIndex(), 0);
    EXPECT_EQ(t.switchWith(Qt::ControlModifier | Qt::ShiftModifier, {}, t.tabs.currentWidget()), QList<int>{1});
    EXPECT_EQ(t.tabs.currentIndex(), 1);
}

TEST(Tabs, TheSwitcherShowsTheTabTextsMostRecentFirst)
{
    Tabs t({"A", "B", "C"});
    QzibSwitchWidget s(false, t.tabs.tabOrder(), &t.tabs);
    QStringList texts;
    for (int r = 0; r < s.list()->count(); ++r)
        texts << s.list()->item(r)->text();
    EXPECT_EQ(texts, (QStringList{"C", "B", "A"}));
    EXPECT_EQ(s.list()->currentRow(), 1);
    EXPECT_TRUE(s.windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(s.windowFlags().testFlag(Qt::WindowTitleHint));
    // A single entry is highlighted itself; an empty order highlights none
    // and choosing then changes nothing.
    QzibSwitchWidget one(false, {2}, &t.tabs);
    EXPECT_EQ(one.list()->currentRow(), 0);
    QzibSwitchWidget none(false, {}, &t.tabs);
    EXPECT_EQ(none.list()->currentRow(), -1);
    QTest::keyClick(&none, Qt::Key_Return);
    EXPECT_EQ(t.tabs.currentIndex(), 2);
}

TEST(Tabs, RemovalAndMovesKeepTheOrder)
{
    Tabs t({"A", "B", "C"});
    t.tabs.setCurrentIndex(0);
    EXPECT_EQ(t.tabs.tabOrder(), (QList<int>{1, 2, 0}));
    t.tabs.tabBar()->moveTab(0, 1);
    EXPECT_EQ(t.tabs.tabOrder(), (QList<int>{0, 2, 1}));
    delete t.tabs.widget(2);
    EXPECT_EQ(t.tabs.tabOrder(), (QList<int>{0, 1}));
    while (t.tabs.count() > 0)
        delete t.tabs.widget(0);
    EXPECT_TRUE(t.tabs.tabOrder().isEmpty());
    // With no tab Ctrl+Tab opens nothing and passes the key on.
    QKeyEvent ctrlTab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    QCoreApplication::sendEvent(&t.tabs, &ctrlTab);
    EXPECT_FALSE(ctrlTab.isAccepted());
}

TEST(Tabs, OtherModifiersOpenNothingAndMiddleClicksAskToClose)
{
    Tabs t({"A", "B"});
    QKeyEvent ctrlAltTab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier);
    QCoreApplication::sendEvent(&t.tabs, &ctrlAltTab);
    EXPECT_FALSE(ctrlAltTab.isAccepted());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    QSignalSpy close(&t.tabs, &QTabWidget::tabCloseRequested);
    const QRect second = t.tabs.tabBar()->tabRect(1);
    const QPoint onSecond = t.tabs.tabBar()->mapTo(&t.tabs, second.center());
    QTest::mouseClick(&t.tabs, Qt::MiddleButton, Qt::NoModifier, onSecond);
    ASSERT_EQ(close.count(), 1);
    EXPECT_EQ(close.at(0).at(0).toInt(), 1);
    const QPoint beside = t.tabs.tabBar()->mapTo(&t.tabs, QPoint(second.right() + 40, second.center().y()));
    QTest::mouseClick(&t.tabs, Qt::MiddleButton, Qt::NoModifier, beside);
    QTest::mouseClick(&t.tabs, Qt::LeftButton, Qt::NoModifier, onSecond);
    EXPECT_EQ(close.count(), 1);
}

} // namespace
