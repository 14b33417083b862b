// Screenshots of the window in its three GUI states, the about box and the
// trace settings, and of both modes' default layouts with the shipped
// projects at 1600x1000 and 1280x720, written to screenshots/ of the build
// directory for a reviewer, with the titles, menus and shortcuts they show
// and the editor's share of a small window checked.
#include "project_fixture.h"
#include "qziblogmodel.h"
#include "qzibtabwidget.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtTest/QTest>

#include "qzibtracesettingsdialog.h"

namespace {

class Screenshots : public ShellTest {
protected:
    void save(QWidget* widget, const char* name)
    {
        QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
        const QPixmap shot = widget->grab();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QStringLiteral(KX_SCREENSHOT_DIR "/%1").arg(QLatin1String(name))));
    }
};

TEST_F(Screenshots, WindowInItsThreeStatesAboutBoxAndTraceSettings)
{
    writeLaterStart();
    auto w = makeWindow();
    w->resize(1100, 700);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    QStringList menus;
    for (QAction* a : w->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "View", "Project", "Test Run", "&Help"}));
    EXPECT_EQ(w->m_pActStartCurrent->shortcut().toString(), QStringLiteral("Ctrl+F5"));
    EXPECT_EQ(w->m_pActStartCurrentDebug->shortcut().toString(), QStringLiteral("F5"));
    EXPECT_EQ(w->m_pActStopRun->shortcut().toString(), QStringLiteral("Shift+F5"));
    EXPECT_EQ(w->m_pActNew->shortcut().toString(), QStringLiteral("Ctrl+N"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Zib Kestrix Probolex"));
    w->addLog(30, QStringLiteral("a b"), QStringLiteral("Kx Stack Trace"));
    QMetaObject::invokeMethod(w->traceLogModel(), "internalAddLog", Qt::DirectConnection);
    save(w.get(), "main-window-no-project.png");

    changeState(w.get(), 1);
    QApplication::processEvents();
    EXPECT_FALSE(w->dock(7)->isHidden());
    save(w.get(), "main-window-server-test.png");

    changeState(w.get(), 2);
    QApplication::processEvents();
    EXPECT_FALSE(w->dock(4)->isHidden());
    EXPECT_TRUE(w->dock(7)->isHidden());
    save(w.get(), "main-window-client-test.png");

    w->m_pActHelpAbout->trigger();
    EXPECT_EQ(prompter.aboutTitle, QStringLiteral("Zib Kestrix Probolex"));
    QMessageBox about(QMessageBox::NoIcon, prompter.aboutTitle, prompter.aboutText, QMessageBox::Ok, w.get());
    about.setIconPixmap(QPixmap(QStringLiteral(":/images/qt-logo.png")).scaled(48, 48));
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    save(&about, "about-box.png");
    about.hide();

    prompter.onDialog = [this](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Trace Settings"));
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        save(dialog, "trace-settings.png");
        return QDialog::Rejected;
    };
    w->m_pActTraceSettings->trigger();
    for (const char* name : {"main-window-no-project.png", "main-window-server-test.png", "main-window-client-test.png",
                             "about-box.png", "trace-settings.png"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(KX_SCREENSHOT_DIR "/%1").arg(QLatin1String(name)))) << name;
}

} // namespace

namespace {

// The window as a new user first sees it, with the shipped default projects,
// at a large and at a small screen's size.
class WindowSizes : public ProjectTest {};

TEST_F(WindowSizes, DefaultLayoutsLeaveTheEditorAThirdOfTheWindow)
{
    const struct {
        int width;
        int height;
    } sizes[] = {{1600, 1000}, {1280, 720}};
    for (const auto& size : sizes) {
        for (bool server : {true, false}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << (server ? " server" : " client"));
            SetUp();
            writeLaterStart();
            auto w = makeWindow();
            w->resize(size.width, size.height);
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == QSize(size.width, size.height); }, 5000));
            const QString path =
                makeProject(server, QStringLiteral("%1-%2").arg(server ? "Server" : "Client").arg(size.width));
            ASSERT_TRUE(w->loadProject(descriptor(path)));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
            const int editor = w->editorTabs()->height();
            EXPECT_GE(editor * 3, w->height()) << "editor " << editor << " of " << w->height();
            const QString name = QStringLiteral("main-window-%1-%2x%3.png")
                                     .arg(server ? QStringLiteral("server") : QStringLiteral("client"))
                                     .arg(size.width)
                                     .arg(size.height);
            QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
            EXPECT_TRUE(w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/") + name)) << name.toStdString();
        }
    }
}

} // namespace
