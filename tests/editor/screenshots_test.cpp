// Pictures of the editor, a fold, the completion popup, the switcher, the
// library dialog and both objects docks, written to screenshots/ of the
// build tree for a person to look at.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTreeView>

#include "qzibcompleter.h"
#include "qzibmainwindow.h"
#include "qzibobjectsmodel.h"
#include "qzibscriptlibdialog.h"
#include "qzibswitchwidget.h"
#include "qzibtabwidget.h"
#include "scriptedit.h"

namespace {

// Blocks in the tests below are counted from zero in this text. Block 3 opens the function, block
// 7 is the if, block 14 is empty, block 15 holds "var state" and block 16 the print.
const char* const kScript = "// Reads the server's state and checks the status of the answer.\n"
                            "include(\"library/util/helpers.js\");\n"
                            "\n"
                            "function readState(session) {\n"
                            "    var request = new KxReadRequest();\n"
                            "    request.NodesToRead[0].NodeId = new KxNodeId(0, 2259);\n"
                            "    var response = session.read(request);\n"
                            "    if (response.ResponseHeader.ServiceResult.isBad()) {\n"
                            "        addError(\"Read failed: \" + response.ResponseHeader.ServiceResult);\n"
                            "        return -1;\n"
                            "    }\n"
                            "    /* Running, or one of the other states */\n"
                            "    return response.Results[0].Value.toInt32();\n"
                            "}\n"
                            "\n"
                            "var state = readState(Session);\n"
                            "print(\"state: \" + state);\n";

// Creates the directory named by the compile-time KX_SCREENSHOT_DIR first. The ASSERT returns only
// from this helper when the grab is null. The file format follows the name's extension.
void save(const QPixmap& shot, const char* name)
{
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(KX_SCREENSHOT_DIR "/%1").arg(QLatin1String(name)))) << name;
}

// A top-level popup drawn over the widget it belongs to.
QPixmap withPopup(QWidget* base, QWidget* popup)
{
    // A popup is a separate top-level window, so grabbing the base leaves it out. Its origin is
    // mapped from global coordinates into the base's coordinates.
    QPixmap shot = base->grab();
    const QPoint at = base->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0)));
    const QPixmap top = popup->grab();
    // The canvas grows to hold a popup that reaches past the base. For example, a 760×380 base
    // with a 150-pixel-high popup at y 300 gives a canvas 450 high; uncovered parts stay white.
    QPixmap canvas(qMax(shot.width(), at.x() + top.width()), qMax(shot.height(), at.y() + top.height()));
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    p.drawPixmap(0, 0, shot);
    p.drawPixmap(at, top);
    return canvas;
}

// An editor loaded with kScript, sized and shown. It waits for exposure so that later grabs are
// painted.
struct ShownEditor {
    ScriptEdit edit;
    ShownEditor()
    {
        edit.resize(760, 380);
        edit.setPlainText(QString::fromUtf8(kScript));
        edit.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&edit));
    }
    // The line is a zero-based block number and the column an offset added to the block's start.
    // Neither is checked against the text.
    void setCursor(int line, int column)
    {
        QTextCursor c(edit.document()->findBlockByNumber(line));
        c.setPosition(c.position() + column);
        edit.setTextCursor(c);
    }
};

TEST(Screenshots, EditorWithMarkersChangeBarsAndABracketRange)
{
    ShownEditor e;
    e.edit.setPendingBreakpoint(5, true);
    e.edit.setBookmark(5, true);
    e.edit.setBreakpoint(8, true);
    e.edit.setBookmark(15, true);
    e.edit.setExecutionLine(6);
    // Changed before the save (dark green), then after it (red).
    QTextCursor(e.edit.document()->findBlockByNumber(15)).insertText(QStringLiteral("var interval = 100;\n"));
    e.edit.document()->setModified(false);
    e.setCursor(17, 0);
    e.edit.textCursor().insertText(QStringLiteral("// checked "));
    // Block 7, column 7 is just before the "(" of the if, so bracket matching has a pair to
    // highlight. The highlight arrives later, so the test waits for more than one extra selection.
    e.setCursor(7, 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.edit.extraSelections().size() > 1; }, 2000));
    save(e.edit.grab(), "script-editor.png");
}

TEST(Screenshots, FoldedFunction)
{
    ShownEditor e;
    // The inner if is folded before the enclosing function. After that, block 4, inside the
    // function, must be hidden.
    e.edit.toggleFold(e.edit.document()->findBlockByNumber(7));
    e.edit.toggleFold(e.edit.document()->findBlockByNumber(3));
    ASSERT_FALSE(e.edit.document()->findBlockByNumber(4).isVisible());
    // Block 15 is the first line below the folded function.
    e.setCursor(15, 0);
    save(e.edit.grab(), "script-editor-folded.png");
}

TEST(Screenshots, CompletionPopupAfterKx)
{
    ShownEditor e;
    // Block 14 is empty, so "Kx" starts a fresh word for the completer.
    e.setCursor(14, 0);
    e.edit.setFocus();
    QTest::keyClicks(&e.edit, QStringLiteral("Kx"));
    QAbstractItemView* popup = e.edit.completer()->popup();
    ASSERT_TRUE(popup->isVisible());
    save(withPopup(&e.edit, popup), "completer.png");
}

TEST(Screenshots, Switcher)
{
    QzibTabWidget tabs;
    tabs.resize(560, 300);
    // Each added tab becomes current, so the recent-use order follows the insertion order before
    // tab 1 is selected again.
    for (const char* name : {"Read_001.js", "Write_002.js", "helpers.js", "Browse_003.js"}) {
        auto* edit = new ScriptEdit;
        edit->setPlainText(QString::fromUtf8(kScript));
        tabs.setCurrentIndex(tabs.addTab(edit, QString::fromLatin1(name)));
    }
    tabs.setCurrentIndex(1);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    QzibSwitchWidget switcher(false, tabs.tabOrder(), &tabs);
    switcher.resize(220, 110);
    // The switcher is placed at a global point so that withPopup draws it at (170, 90) inside the
    // tabs' picture.
    switcher.move(tabs.mapToGlobal(QPoint(170, 90)));
    switcher.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&switcher));
    save(withPopup(&tabs, &switcher), "switcher.png");
}

TEST(Screenshots, LibraryDialog)
{
    QzibScriptLibInfo info;
    info.location = QStringLiteral("/home/tester/projects/Server/library/util");
    info.existingNames = QStringList{QStringLiteral("helpers.js")};
    info.description = QStringLiteral("Reads the server state and checks it.");
    QzibScriptLibDialog dialog(&info);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Types into the name field so that the picture shows the dialog after input.
    QTest::keyClicks(dialog.nameEdit(), QStringLiteral("read state"));
    save(dialog.grab(), "library-dialog.png");
}

TEST(Screenshots, BothObjectsDocks)
{
    QzibMainWindow window;
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QzibObjectsModel* model = window.scriptObjectsModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() > 10; }, 10000));
    // The docks are found by object name, so both names must match the window's.
    auto* objects = window.findChild<QDockWidget*>(QStringLiteral("Object Dock Widget"));
    auto* properties = window.findChild<QDockWidget*>(QStringLiteral("Object Properties Dock Widget"));
    ASSERT_TRUE(objects && properties);
    auto* view = qobject_cast<QTreeView*>(objects->widget());
    ASSERT_NE(view, nullptr);
    // Searches the top level for "KxRequestHeader", then selects it and centres it in the view for
    // the picture.
    QModelIndex thing;
    for (int r = 0; r < model->rowCount() && !thing.isValid(); ++r)
        if (model->index(r, 0).data().toString() == QLatin1String("KxRequestHeader"))
            thing = model->index(r, 0);
    ASSERT_TRUE(thing.isValid());
    view->setCurrentIndex(thing);
    view->scrollTo(thing, QAbstractItemView::PositionAtCenter);
    // The docks and their inner widgets are resized directly, so each grab has the given size
    // whatever the window's dock layout is.
    objects->resize(320, 420);
    properties->resize(420, 420);
    objects->widget()->resize(320, 400);
    properties->widget()->resize(420, 400);
    const QPixmap left = objects->widget()->grab();
    const QPixmap right = properties->widget()->grab();
    // The two grabs sit side by side with an 8-pixel white gap: 320 + 8 + 420 = 748 wide when the
    // grabs keep those widths.
    QPixmap both(left.width() + right.width() + 8, qMax(left.height(), right.height()));
    both.fill(Qt::white);
    QPainter p(&both);
    p.drawPixmap(0, 0, left);
    p.drawPixmap(left.width() + 8, 0, right);
    // Painting is ended before the pixmap is saved.
    p.end();
    save(both, "objects-browser.png");
}

} // namespace
