// Screenshots of the window in its three GUI states, the about box and the
// trace settings, and of both modes' default layouts with the shipped
// projects at 1600x1000 and 1280x720, written to screenshots/ of the build
// directory for a reviewer, with the titles, menus and shortcuts they show
// and the editor's share of a small window checked.
#include "project_fixture.h"
#include "qziblogmodel.h"
#include "qzibdetailsmodel.h"
#include "qzibresultview.h"
#include "qzibtabwidget.h"
#include "support/elided_cells.h"
#include "support/wait_for.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSplitter>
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

TEST_F(WindowSizes, DefaultLayoutsShareTheWindowBetweenTheEditorAndWhatTheModeWatches)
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
            if (server) {
                EXPECT_GE(editor * 3, w->height()) << "editor " << editor << " of " << w->height();
            } else {
                // The client trace is what this mode is watched through: the
                // editor of its short hooks keeps a quarter, and the details
                // and the trace list beside them show nine rows and more at
                // the small size.
                EXPECT_GE(editor * 4, w->height()) << "editor " << editor << " of " << w->height();
                QTreeView* details = nullptr;
                for (QTreeView* view : w->findChildren<QTreeView*>())
                    if (view->model() == static_cast<QAbstractItemModel*>(w->clientDetailsModel()))
                        details = view;
                ASSERT_NE(details, nullptr);
                EXPECT_GE(details->viewport()->height(), 9 * details->fontMetrics().height())
                    << "details " << details->viewport()->height() << " of " << w->height();
                QTreeView* trace = w->clientTraceTreeView();
                EXPECT_GE(trace->viewport()->height(), 9 * trace->fontMetrics().height())
                    << "trace " << trace->viewport()->height() << " of " << w->height();
                // The panes under the other tabs, built when first seen,
                // take no more from the editor or the details.
                const int detailsBefore = details->height();
                for (int tab : {3, 6, 5})
                    w->dock(tab)->raise();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QApplication::processEvents();
                EXPECT_GE(w->editorTabs()->height() * 4, w->height()) << "editor " << w->editorTabs()->height();
                EXPECT_EQ(details->height(), detailsBefore);
            }
            const QString name = QStringLiteral("main-window-%1-%2x%3.png")
                                     .arg(server ? QStringLiteral("server") : QStringLiteral("client"))
                                     .arg(size.width)
                                     .arg(size.height);
            QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
            EXPECT_TRUE(w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/") + name)) << name.toStdString();
        }
    }
}

// At the small screen's size the trees a new user reads first show every
// name whole: the shipped server project's conformance tree opened by the
// keyboard, and the result tree with the results read as the project opens,
// as loaded and opened by the keyboard. A name wider than its dock scrolls
// sideways instead.
TEST_F(WindowSizes, NamesInTheTreesShowWholeAfterALoadAndAKeyboardExpansion)
{
    writeLaterStart();
    auto w = makeWindow();
    w->resize(1280, 720);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == QSize(1280, 720); }, 5000));
    const QString path = makeProject(true, QStringLiteral("Names"));
    QString results = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KxStorage kind=\"results\" "
                                     "version=\"1\">\n");
    for (int run = 1; run <= 2; ++run) {
        results += QStringLiteral("<Result name=\"Debug Run%1\" time=\"2026-12-13T10:0%1:00.123\" message=\"\" "
                                  "type=\"0\"><Result name=\"Attribute\" time=\"2026-12-13T10:0%1:00.200\" "
                                  "message=\"\" type=\"0\"><Result name=\"Attribute Read\" "
                                  "time=\"2026-12-13T10:0%1:00.300\" message=\"\" type=\"0\">")
                       .arg(run);
        for (const char* name : {"ReadInvalidNode.js", "ReadInvalidAttribute.js"})
            results += QStringLiteral("<Result name=\"%1\" time=\"2026-12-13T10:0%2:01.000\" message=\"checked\" "
                                      "status=\"BadTimeout (0x800a0000)\" type=\"0\"><Result name=\"Error\" "
                                      "time=\"2026-12-13T10:0%2:01.500\" message=\"no answer\" type=\"0\"/>"
                                      "</Result>")
                           .arg(QLatin1String(name))
                           .arg(run);
        results += QStringLiteral("</Result></Result></Result>\n");
    }
    writeFile(path + "/results.xml", (results + QStringLiteral("</KxStorage>\n")).toUtf8());
    ASSERT_TRUE(w->loadProject(descriptor(path)));
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));

    // The conformance tree, every group opened from the keyboard.
    w->dock(0)->raise();
    QTreeView* conformance = w->conformanceTreeView();
    ASSERT_TRUE(kxtest::waitFor([&] { return conformance->isVisible(); }));
    QAbstractItemModel* definitions = conformance->model();
    ASSERT_GT(definitions->rowCount(), 0);
    const QModelIndex top = definitions->index(0, 0);
    conformance->setCurrentIndex(top);
    conformance->setFocus();
    QTest::keyClick(conformance, Qt::Key_Asterisk);
    // The first test case below the first unit, shown once laid out.
    QModelIndex testCase = top;
    while (definitions->rowCount(testCase) > 0)
        testCase = definitions->index(0, 0, testCase);
    ASSERT_NE(testCase, top);
    EXPECT_TRUE(kxtest::waitFor([&] {
        return conformance->visualRect(testCase).isValid() && kxtest::elidedCells(*conformance, {0}).isEmpty();
    })) << kxtest::elidedCells(*conformance, {0}).join('\n').toStdString();
    EXPECT_TRUE(w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/names-conformance-tree-1280x720.png")));

    // The result tree as loaded, then a run opened from the keyboard.
    w->dock(3)->raise();
    auto* resultTree = w->dock(3)->findChild<QzibResultView*>();
    ASSERT_NE(resultTree, nullptr);
    ASSERT_TRUE(kxtest::waitFor([&] { return resultTree->isVisible(); }));
    QAbstractItemModel* runs = resultTree->model();
    ASSERT_EQ(runs->rowCount(), 2);
    EXPECT_TRUE(kxtest::waitFor([&] {
        return kxtest::elidedCells(*resultTree, {0, 1, 3}).isEmpty();
    })) << kxtest::elidedCells(*resultTree, {0, 1, 3}).join('\n').toStdString();
    EXPECT_TRUE(w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/names-results-loaded-1280x720.png")));
    resultTree->setCurrentIndex(runs->index(0, 0));
    resultTree->setFocus();
    QTest::keyClick(resultTree, Qt::Key_Asterisk);
    QModelIndex entry = runs->index(0, 0);
    while (runs->rowCount(entry) > 0)
        entry = runs->index(0, 0, entry);
    EXPECT_TRUE(kxtest::waitFor([&] {
        return resultTree->visualRect(entry).isValid() && kxtest::elidedCells(*resultTree, {0, 1, 3}).isEmpty();
    })) << kxtest::elidedCells(*resultTree, {0, 1, 3}).join('\n').toStdString();
    EXPECT_TRUE(w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/names-results-expanded-1280x720.png")));

    // A name wider than the dock is not cut: the tree scrolls sideways.
    const int dockWidth = conformance->viewport()->width();
    w->resizeDocks({w->dock(0)}, {120}, Qt::Horizontal);
    EXPECT_TRUE(kxtest::waitFor([&] {
        return conformance->viewport()->width() < dockWidth && conformance->horizontalScrollBar()->isVisible() &&
               kxtest::elidedCells(*conformance, {0}).isEmpty();
    })) << kxtest::elidedCells(*conformance, {0}).join('\n').toStdString();
}

// What a mode shows when it is first entered: the docks on screen (of
// tabbed docks the one in front) with their places and sizes, and the rows
// the results pane has room for with its tab in front.
struct FirstLayout {
    QMap<int, QRect> docks;
    int resultRows = 0;
    std::string text() const
    {
        QStringList parts;
        for (int i : docks.keys()) {
            const QRect& r = docks[i];
            parts << QStringLiteral("%1:%2,%3 %4x%5").arg(i).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        }
        return (parts.join(QLatin1Char(' ')) + QStringLiteral(", results %1 rows").arg(resultRows)).toStdString();
    }
};

FirstLayout firstLayout(QzibMainWindow* w, const QString& picture)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    FirstLayout shown;
    for (int i = 0; i < 9; ++i)
        if (w->dock(i)->isVisible() && !w->dock(i)->visibleRegion().isEmpty())
            shown.docks.insert(i, w->dock(i)->geometry());
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    EXPECT_TRUE(w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/") + picture)) << picture.toStdString();
    w->dock(3)->raise();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    auto* results = w->dock(3)->findChild<QzibResultView*>();
    EXPECT_NE(results, nullptr);
    if (results)
        shown.resultRows = results->viewport()->height() / results->fontMetrics().height();
    return shown;
}

// A mode's first layout is made for the window alone: entered after a
// project of the other mode, at a large and at a small screen's size, it is
// the one the mode has when the program starts with it. The server mode's
// results have room for a few rows; the client mode's docks below keep
// their least height.
TEST_F(WindowSizes, EachModesFirstLayoutIsTheSameAfterAProjectOfTheOtherMode)
{
    const QSize sizes[] = {{1280, 720}, {1600, 1000}};
    for (const QSize& size : sizes) {
        for (bool server : {true, false}) {
            const QString mode = server ? QStringLiteral("server") : QStringLiteral("client");
            const QString other = server ? QStringLiteral("client") : QStringLiteral("server");
            const QString suffix = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            SCOPED_TRACE(testing::Message() << suffix.toStdString() << " " << mode.toStdString());
            FirstLayout layouts[2];
            for (bool afterOther : {false, true}) {
                SetUp();
                writeLaterStart();
                auto w = makeWindow();
                w->resize(size);
                ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == size; }, 5000));
                if (afterOther) {
                    ASSERT_TRUE(w->loadProject(descriptor(makeProject(!server, other + "-before-" + suffix))));
                    QApplication::processEvents();
                }
                ASSERT_TRUE(w->loadProject(descriptor(makeProject(server, mode + "-" + suffix))));
                layouts[afterOther] =
                    firstLayout(w.get(), QStringLiteral("first-layout-%1%2-%3.png")
                                             .arg(mode, afterOther ? "-after-" + other : QString(), suffix));
            }
            EXPECT_EQ(layouts[1].text(), layouts[0].text());
            if (server) {
                EXPECT_GE(layouts[1].resultRows, 6) << layouts[1].text();
            }
        }
    }
}

// A status text such as "BadInternalError (0x80020000)" shows whole and on
// screen beside the message, in results opened by the keyboard and after a
// single row is opened again, at a large and at a small screen's size; the
// message column takes the rest.
TEST_F(WindowSizes, StatusTextsShowWholeBesideTheMessageAfterEachExpansion)
{
    const QSize sizes[] = {{1600, 1000}, {1280, 720}};
    for (const QSize& size : sizes) {
        const QString suffix = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        SCOPED_TRACE(suffix.toStdString());
        SetUp();
        writeLaterStart();
        auto w = makeWindow();
        w->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == size; }, 5000));
        const QString path = makeProject(true, QStringLiteral("Status-") + suffix);
        QString results = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KxStorage kind=\"results\" "
                                         "version=\"1\">\n<Result name=\"Debug Run1\" time=\"2026-12-13T10:00:00.123\" "
                                         "message=\"\" type=\"0\"><Result name=\"Attribute\" "
                                         "time=\"2026-12-13T10:00:00.200\" message=\"\" type=\"0\">");
        const struct {
            const char* testCase;
            const char* status;
        } rows[] = {{"ReadServerStatus.js", "BadInternalError (0x80020000)"},
                    {"ReadValue.js", "BadTimeout (0x800a0000)"}};
        for (const auto& row : rows)
            results += QStringLiteral("<Result name=\"%1\" time=\"2026-12-13T10:00:01.000\" message=\"\" type=\"0\">"
                                      "<Result name=\"Error\" time=\"2026-12-13T10:00:01.500\" "
                                      "message=\"Read ServiceResult\" status=\"%2\" type=\"0\"/></Result>")
                           .arg(QLatin1String(row.testCase), QLatin1String(row.status));
        results += QStringLiteral("</Result></Result>\n</KxStorage>\n");
        writeFile(path + "/results.xml", results.toUtf8());
        ASSERT_TRUE(w->loadProject(descriptor(path)));
        w->dock(3)->raise();
        auto* view = w->dock(3)->findChild<QzibResultView*>();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(kxtest::waitFor([&] { return view->isVisible(); }));
        QAbstractItemModel* model = view->model();
        const QModelIndex run = model->index(0, 0);
        const QModelIndex last = model->index(0, 0, model->index(1, 0, model->index(0, 0, run)));
        // Whole, and within the view: no part of it lies past its right edge.
        const auto statusShown = [&] {
            const int right = view->header()->sectionViewportPosition(3) + view->columnWidth(3);
            return view->visualRect(last).isValid() && kxtest::elidedCells(*view, {0, 1, 3}).isEmpty() &&
                   right <= view->viewport()->width() &&
                   view->columnWidth(2) ==
                       QzibResultView::messageColumnWidth(view->width(), view->columnWidth(0), view->columnWidth(1),
                                                          view->verticalScrollBar()->isVisible(), view->columnWidth(3));
        };
        const auto why = [&] {
            return QStringLiteral("%1 status at %2+%3 in %4")
                .arg(kxtest::elidedCells(*view, {0, 1, 3}).join(QLatin1Char('\n')))
                .arg(view->header()->sectionViewportPosition(3))
                .arg(view->columnWidth(3))
                .arg(view->viewport()->width())
                .toStdString();
        };
        view->setCurrentIndex(run);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Asterisk);
        EXPECT_TRUE(kxtest::waitFor(statusShown)) << why();
        EXPECT_TRUE(w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/status-texts-keyboard-%1.png").arg(suffix)));
        view->collapse(last.parent());
        view->expand(last.parent());
        EXPECT_TRUE(kxtest::waitFor(statusShown)) << why();
        EXPECT_TRUE(w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/status-texts-expanded-%1.png").arg(suffix)));
    }
}

} // namespace
