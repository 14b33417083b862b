// The dock layout as the user left it: the mode's layout is restored while
// the window is built (a project named on the command line), before it is
// shown, and must come back with the sizes it was saved with; the modes'
// defaults hold for docks that are not on screen yet.
#include "shell_fixture.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>

namespace {

class Layout : public ShellTest {
protected:
    // Built as the program builds it for a project named on the command
    // line: the mode is entered before the first show.
    std::unique_ptr<QzibMainWindow> startInMode(int mode)
    {
        auto w = std::make_unique<QzibMainWindow>();
        w->setPrompter(&prompter);
        changeState(w.get(), mode);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    // The sizes of the docks on screen (of tabbed docks the current one), by
    // dock number.
    static QMap<int, QSize> dockSizes(QzibMainWindow* w)
    {
        QMap<int, QSize> sizes;
        for (int i = 0; i < 9; ++i)
            if (w->dock(i)->isVisible() && !w->dock(i)->visibleRegion().isEmpty())
                sizes.insert(i, w->dock(i)->size());
        return sizes;
    }

    static bool sameWithin(const QMap<int, QSize>& a, const QMap<int, QSize>& b, int pixels)
    {
        if (a.keys() != b.keys())
            return false;
        for (int i : a.keys()) {
            const QSize d = a.value(i) - b.value(i);
            if (qAbs(d.width()) > pixels || qAbs(d.height()) > pixels)
                return false;
        }
        return true;
    }

    static QString text(const QMap<int, QSize>& sizes)
    {
        QStringList parts;
        for (int i : sizes.keys())
            parts << QStringLiteral("%1:%2x%3").arg(i).arg(sizes.value(i).width()).arg(sizes.value(i).height());
        return parts.join(QLatin1Char(' '));
    }
};

// Maximised from the form's size, or from most of the screen as the first
// start leaves the window: restored at that normal size before the window
// has grown, the docks would be stretched from there.
TEST_F(Layout, EachModesLayoutComesBackAsSavedAtTheSameSizeAndMaximised)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    enum Shape { Normal, Maximised, MaximisedFromMostOfTheScreen };
    for (int mode : {1, 2}) {
        for (Shape shape : {Normal, Maximised, MaximisedFromMostOfTheScreen}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " shape " << shape);
            SetUp();
            writeLaterStart();
            QMap<int, QSize> saved;
            {
                auto w = std::make_unique<QzibMainWindow>();
                w->setPrompter(&prompter);
                if (shape == MaximisedFromMostOfTheScreen)
                    w->resize(screen.size() * 9 / 10);
                if (shape == Normal)
                    w->setGeometry(screen.adjusted(20, 30, -40, -20));
                else
                    w->setWindowState(Qt::WindowMaximized);
                w->show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
                changeState(w.get(), mode);
                // The user drags the docks to sizes of their own.
                const Qt::Orientation across = mode == 1 ? Qt::Horizontal : Qt::Vertical;
                QDockWidget* side = mode == 1 ? w->dock(2) : w->dock(4); // Library in front, or Client Trace on top
                w->resizeDocks({side}, {mode == 1 ? 260 : 150}, across);
                w->resizeDocks({w->dock(5)}, {120}, Qt::Vertical); // Trace in front at the bottom
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QCoreApplication::processEvents();
                saved = dockSizes(w.get());
            }
            auto w = startInMode(mode);
            EXPECT_TRUE(QTest::qWaitFor([&] { return sameWithin(dockSizes(w.get()), saved, 4); }, 10000))
                << text(dockSizes(w.get())).toStdString() << " / saved " << text(saved).toStdString();
        }
    }
}

TEST_F(Layout, ModeDefaultsDecideOnDocksHiddenBeforeTheFirstShow)
{
    writeLaterStart();
    {
        auto w = startInMode(2);
        EXPECT_TRUE(w->dock(7)->isHidden());
        EXPECT_TRUE(w->dock(8)->isHidden());
        EXPECT_FALSE(w->dock(7)->toggleViewAction()->isChecked());
        EXPECT_FALSE(w->dock(4)->isHidden());
        EXPECT_TRUE(w->dock(4)->toggleViewAction()->isChecked());
        EXPECT_EQ(w->dockWidgetArea(w->dock(4)), Qt::TopDockWidgetArea);
    }
    SetUp();
    writeLaterStart();
    auto w = startInMode(1);
    EXPECT_TRUE(w->dock(4)->isHidden());
    EXPECT_FALSE(w->dock(4)->toggleViewAction()->isChecked());
    EXPECT_FALSE(w->dock(7)->isHidden());
    EXPECT_TRUE(w->dock(7)->toggleViewAction()->isChecked());
}

// A mode entered while the window is still unshown at another size (a
// project named on the command line, the window's size restored after it):
// once shown, the mode's first layout is the one made for the window's size.
TEST_F(Layout, AModesFirstLayoutMadeBeforeTheFirstShowFitsTheShownWindow)
{
    const QSize size(1280, 720);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        QMap<int, QSize> shownFirst;
        {
            SetUp();
            writeLaterStart();
            auto w = makeWindow();
            w->resize(size);
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == size; }, 5000));
            changeState(w.get(), mode);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            shownFirst = dockSizes(w.get());
        }
        SetUp();
        writeLaterStart();
        auto w = std::make_unique<QzibMainWindow>();
        w->setPrompter(&prompter);
        changeState(w.get(), mode);
        w->resize(size);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return sameWithin(dockSizes(w.get()), shownFirst, 4); }, 10000))
            << text(dockSizes(w.get())).toStdString() << " / shown first " << text(shownFirst).toStdString();
    }
}

} // namespace
