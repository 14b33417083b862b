// The script editor: margin width, markers, folding, keys, bracket matching
// after its timer, change bars after a save, and line selection in the
// margin.
#include <gtest/gtest.h>

#include <QtGui/QTextBlock>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include "scriptedit.h"
#include "textblockuserdata.h"
#include "texteditdocumentlayout.h"
#include "texteditextraarea.h"

namespace {

// Builds n lines "x0;" to "x{n-1};" with no newline after the last, so the document holds exactly
// n blocks; lines(9) needs one digit for its last line number and lines(10) two.
QString lines(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("x%1;").arg(i);
    return list.join(QLatin1Char('\n'));
}

// A sized, shown editor; line(), position() and setCursor() address blocks by 0-based number, and
// visibility() gives one "v" or "h" per block so fold tests can compare a whole string.
struct Editor {
    ScriptEdit edit;
    explicit Editor(const QString& text)
    {
        edit.resize(600, 400);
        edit.setPlainText(text);
        edit.show();
    }
    QTextBlock line(int n) const { return edit.document()->findBlockByNumber(n); }
    int position(int line, int column) const { return this->line(line).position() + column; }
    void setCursor(int pos)
    {
        QTextCursor c = edit.textCursor();
        c.setPosition(pos);
        edit.setTextCursor(c);
    }
    QStringList visibility() const
    {
        QStringList v;
        for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next())
            v << (b.isVisible() ? QStringLiteral("v") : QStringLiteral("h"));
        return v;
    }
};

TEST(Editor, MarginWidthFollowsDigitsAndDoubleMarkers)
{
    Editor nine(lines(9));
    const QFontMetrics fm(nine.edit.font());
    const int L = fm.lineSpacing();
    const int digit = fm.horizontalAdvance(QLatin1Char('9'));
    int mark = 0;
    EXPECT_EQ(nine.edit.extraAreaWidth(&mark), digit + L + 4 + L);
    EXPECT_EQ(mark, L);
    Editor ten(lines(10));
    EXPECT_EQ(ten.edit.extraAreaWidth(), 2 * digit + L + 4 + L);
    // The viewport begins exactly that far right of the contents rect, so the margin's whole width
    // is taken from the text area.
    EXPECT_EQ(ten.edit.viewport()->geometry().left() - ten.edit.contentsRect().left(), ten.edit.extraAreaWidth());

    // A bookmark on a line with a pending breakpoint widens the marker
    // column by L / 3; clearing either marker narrows it again.
    ten.edit.setPendingBreakpoint(2, true);
    ten.edit.setBookmark(2, true);
    EXPECT_EQ(ten.edit.extraAreaWidth(&mark), 2 * digit + L + L / 3 + 4 + L);
    EXPECT_EQ(mark, L + L / 3);
    ten.edit.setPendingBreakpoint(2, false);
    EXPECT_EQ(ten.edit.extraAreaWidth(), 2 * digit + L + 4 + L);
    ten.edit.setBreakpoint(2, true);
    ten.edit.setBookmark(2, false);
    EXPECT_EQ(ten.edit.extraAreaWidth(), 2 * digit + L + 4 + L);
    // doubleMarkerLines counts lines that hold a bookmark together with a pending breakpoint; none
    // is left, so it is back to 0.
    EXPECT_EQ(ten.edit.documentLayout()->doubleMarkerLines, 0);
}

TEST(Editor, BreakpointsReplacePendingOnesAndReportOneBasedLines)
{
    Editor e(lines(5));
    // setBreakpoint takes a 0-based block number while breakpointToggled reports it 1-based: block
    // 1 is reported as {2, true}.
    QSignalSpy toggled(&e.edit, &TextEdit::breakpointToggled);
    e.edit.setPendingBreakpoint(1, true);
    // A pending breakpoint alone emits nothing.
    EXPECT_EQ(toggled.count(), 0);
    e.edit.setBreakpoint(1, true);
    const TextBlockUserData* data = TextBlockUserData::userData(e.line(1));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->breakpoint);
    EXPECT_FALSE(data->pendingBreakpoint);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled.at(0), (QVariantList{2, true}));
    // The pending one clears the breakpoint, which is reported.
    e.edit.setPendingBreakpoint(1, true);
    EXPECT_FALSE(data->breakpoint);
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_EQ(toggled.at(1), (QVariantList{2, false}));
    // Lines that do not exist change nothing.
    e.edit.setBreakpoint(99, true);
    e.edit.setBookmark(-1, true);
    EXPECT_EQ(toggled.count(), 2);
    // The toggles work on the cursor's line; the execution line moves it.
    e.edit.setExecutionLine(3);
    EXPECT_EQ(e.edit.textCursor().blockNumber(), 3);
    EXPECT_EQ(e.edit.documentLayout()->executionLine, 3);
    e.edit.slotToggleBreakpoint();
    EXPECT_EQ(toggled.last(), (QVariantList{4, true}));
}

TEST(Editor, FoldsHideTheBlockAndLabelTheBox)
{
    const struct {
        const char* text;
        int line; // the line whose fold is toggled
        const char* hidden;
        const char* label;
    } cases[] = {
        {"if (a) {\n  x;\n}\ny", 0, "v h h v", "...}"},
        {"if (a) {\n  x;\n};\ny", 0, "v h h v", "...};"},
        {"if (a) {\n  x;\n} else {\n  y;\n}", 0, "v h v v v", "..."},
        {"if (a)\n{\n  x;\n}\ny", 0, "v h h h v", "{...}"},
    };
    for (const auto& c : cases) {
        Editor e(QString::fromUtf8(c.text));
        ASSERT_TRUE(e.edit.canFold(e.line(c.line))) << c.text;
        e.edit.toggleFold(e.line(c.line));
        EXPECT_EQ(e.visibility().join(QLatin1Char(' ')), QString::fromUtf8(c.hidden)) << c.text;
        EXPECT_EQ(e.edit.foldLabel(e.line(c.line)), QString::fromUtf8(c.label)) << c.text;
        // A second toggle unfolds, leaving no block hidden.
        e.edit.toggleFold(e.line(c.line));
        EXPECT_FALSE(e.visibility().contains(QStringLiteral("h"))) << c.text;
    }
}

TEST(Editor, AFoldWithoutPartnerOnlyUnfolds)
{
    Editor e(QStringLiteral("if (a) {\n  x;\n  y;\nz"));
    // Without a closing brace toggleFold hides nothing.
    e.edit.toggleFold(e.line(0));
    EXPECT_FALSE(e.visibility().contains(QStringLiteral("h")));
    QTextBlock(e.line(1)).setVisible(false);
    QTextBlock(e.line(2)).setVisible(false);
    // Lines hidden by hand are still shown again, so such a fold can be opened but not closed.
    e.edit.setFoldVisible(e.line(0), true);
    EXPECT_FALSE(e.visibility().contains(QStringLiteral("h")));
}

TEST(Editor, TheBoxOfAFoldShowsTheHiddenLinesAndUnfoldsOnClick)
{
    QStringList body{QStringLiteral("f() {")};
    for (int i = 0; i < 20; ++i)
        body << QStringLiteral("  l%1;").arg(i);
    body << QStringLiteral("}");
    Editor e(body.join(QLatin1Char('\n')));
    e.edit.toggleFold(e.line(0));
    QRect box;
    QString text;
    const QTextBlock first = e.line(0);
    const QRect line = e.edit.cursorRect(QTextCursor(first));
    // The box stands right of the line's text.
    const QPoint inside(e.edit.fontMetrics().horizontalAdvance(QStringLiteral("f() {")) + 14, line.center().y());
    ASSERT_EQ(e.edit.foldedBlockAt(inside, &text, &box).blockNumber(), 0);
    // The hover text has 16 lines: 15 hidden lines starting with "  l0;" and a closing "...", so
    // it does not list all 21.
    EXPECT_EQ(text.split(QLatin1Char('\n')).size(), 16);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n...")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("  l0;\n")));
    // Clicking the centre of the box that foldedBlockAt returned unfolds.
    QTest::mouseClick(e.edit.viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    EXPECT_FALSE(e.visibility().contains(QStringLiteral("h")));

    // The margin's fold box folds again.
    const QRect marginBox = e.edit.foldBox(e.line(0));
    QTest::mouseClick(e.edit.extraArea(), Qt::LeftButton, Qt::NoModifier, marginBox.center());
    EXPECT_FALSE(e.line(1).isVisible());
}

TEST(Editor, KeysIndentAndMoveHome)
{
    Editor e(QStringLiteral("    if (a) {"));
    e.edit.setFocus();
    e.setCursor(e.position(0, 12));
    // Return after an opening brace copies the line's four blanks and adds four more (8); the next
    // Return copies the 8, and a typed '}' takes four away again (4).
    QTest::keyClick(&e.edit, Qt::Key_Return);
    EXPECT_EQ(e.line(1).text(), QStringLiteral("        "));
    QTest::keyClicks(&e.edit, QStringLiteral("x;"));
    QTest::keyClick(&e.edit, Qt::Key_Return);
    EXPECT_EQ(e.line(2).text(), QStringLiteral("        "));
    QTest::keyClicks(&e.edit, QStringLiteral("}"));
    EXPECT_EQ(e.line(2).text(), QStringLiteral("    }"));

    // Home: first the first non-blank character, then the line start.
    e.setCursor(e.position(1, 10));
    QTest::keyClick(&e.edit, Qt::Key_Home);
    EXPECT_EQ(e.edit.textCursor().positionInBlock(), 8);
    QTest::keyClick(&e.edit, Qt::Key_Home);
    EXPECT_EQ(e.edit.textCursor().positionInBlock(), 0);
    // From column 0 Shift+Home goes back to the first non-blank, selecting the eight blanks: Home
    // alternates between the two stops.
    QTest::keyClick(&e.edit, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(e.edit.textCursor().positionInBlock(), 8);
    EXPECT_EQ(e.edit.textCursor().selectedText(), QStringLiteral("        "));

    // Left and Right collapse a selection.
    QTest::keyClick(&e.edit, Qt::Key_Left);
    EXPECT_FALSE(e.edit.textCursor().hasSelection());
    // The cursor lands on the selection's start, not one left of where it stood (which would be
    // 7).
    EXPECT_EQ(e.edit.textCursor().positionInBlock(), 0);

    // Enter in a first line that begins with "}" does not hang.
    Editor first(QStringLiteral("  }"));
    first.setCursor(3);
    QTest::keyClick(&first.edit, Qt::Key_Return);
    // The new line copies the two blanks; the leading '}' removes none.
    EXPECT_EQ(first.line(1).text(), QStringLiteral("  "));

    // A tab-indented line goes straight to column 0.
    Editor tabbed(QStringLiteral("\tx"));
    tabbed.setCursor(2);
    QTest::keyClick(&tabbed.edit, Qt::Key_Home);
    // Column 1 holds the first non-blank, yet Home from column 2 gives 0.
    EXPECT_EQ(tabbed.edit.textCursor().positionInBlock(), 0);

    // Ctrl+Return opens a line above.
    Editor above(QStringLiteral("a\nb"));
    // Position 3 is the end of "b" (a = 0, newline = 1, b = 2); Ctrl+Return puts an empty block
    // above "b" and leaves the cursor on it.
    above.setCursor(3);
    QTest::keyClick(&above.edit, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(above.edit.toPlainText(), QStringLiteral("a\n\nb"));
    EXPECT_EQ(above.edit.textCursor().blockNumber(), 1);
}

TEST(Editor, TabIndentsAndShiftTabUnindentsSelectedLines)
{
    Editor e(QStringLiteral("a\n    b\nc\nd"));
    QTextCursor c = e.edit.textCursor();
    c.setPosition(0);
    c.setPosition(e.position(2, 0), QTextCursor::KeepAnchor);
    e.edit.setTextCursor(c);
    QTest::keyClick(&e.edit, Qt::Key_Tab);
    EXPECT_EQ(e.edit.toPlainText(), QStringLiteral("    a\n        b\nc\nd"));
    EXPECT_EQ(e.edit.textCursor().selectionStart(), 0);
    EXPECT_EQ(e.edit.textCursor().selectionEnd(), e.position(2, 0));

    c.setPosition(e.position(3, 1));
    c.setPosition(0, QTextCursor::KeepAnchor);
    e.edit.setTextCursor(c);
    QTest::keyClick(&e.edit, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(e.edit.toPlainText(), QStringLiteral("a\n    b\nc\nd"));
    EXPECT_EQ(e.edit.textCursor().position(), 0);

    // Without a selection Tab inserts blanks; Ctrl+Tab is left to the parent.
    e.setCursor(e.position(2, 1));
    QTest::keyClick(&e.edit, Qt::Key_Tab);
    // Without a selection four blanks go in at the cursor, here after the "c".
    EXPECT_EQ(e.line(2).text(), QStringLiteral("c    "));
    // The events are sent directly so that isAccepted() can be read afterwards, showing the editor
    // left them unhandled.
    QKeyEvent ctrlTab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    QCoreApplication::sendEvent(&e.edit, &ctrlTab);
    EXPECT_FALSE(ctrlTab.isAccepted());
    QKeyEvent ctrlBacktab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::sendEvent(&e.edit, &ctrlBacktab);
    EXPECT_FALSE(ctrlBacktab.isAccepted());
}

TEST(Editor, BracketsMatchAfterTheTimer)
{
    Editor e(QStringLiteral("f(a, [b]) + (c]"));
    const int before = e.edit.extraSelections().size();
    EXPECT_EQ(before, 1); // the current line
    // Position 1 is just before the first '('; matching runs only after a timer, so the test polls
    // up to 2 seconds for three selections to join the current line's: the whole "(a, [b])" in
    // light green, then the '(' and the ')', the latter in red.
    e.setCursor(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.edit.extraSelections().size() == 4; }, 2000));
    const QList<QTextEdit::ExtraSelection> matched = e.edit.extraSelections();
    EXPECT_EQ(matched.at(1).cursor.selectedText(), QStringLiteral("(a, [b])"));
    EXPECT_EQ(matched.at(1).format.background().color(), QColor(180, 238, 180));
    EXPECT_EQ(matched.at(2).cursor.selectedText(), QStringLiteral("("));
    EXPECT_EQ(matched.at(3).cursor.selectedText(), QStringLiteral(")"));
    EXPECT_EQ(matched.at(3).format.foreground().color(), QColor(255, 0, 0));

    // Position 12 is just before the second '(', whose partner is a ']': one selection over "(c]"
    // in magenta marks the mismatch.
    e.setCursor(12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.edit.extraSelections().size() == 2; }, 2000));
    EXPECT_EQ(e.edit.extraSelections().at(1).cursor.selectedText(), QStringLiteral("(c]"));
    EXPECT_EQ(e.edit.extraSelections().at(1).format.background().color(), QColor(255, 0, 255));
}

TEST(Editor, ChangeBarsAfterASave)
{
    Editor e(lines(4));
    TextEditDocumentLayout* layout = e.edit.documentLayout();
    // A script just loaded shows no bars.
    for (QTextBlock b = e.edit.document()->begin(); b.isValid(); b = b.next())
        EXPECT_EQ(b.revision(), layout->lastSaveRevision);
    QTextCursor(e.line(1)).insertText(QStringLiteral("y"));
    e.edit.document()->setModified(false);
    const int saved = layout->lastSaveRevision;
    EXPECT_EQ(saved, e.edit.document()->revision());
    // The line changed before the save carries the complement: a dark
    // green bar; the others none.
    EXPECT_LT(e.line(1).revision(), 0);
    EXPECT_EQ(e.line(0).revision(), saved);
    EXPECT_EQ(e.line(2).revision(), saved);
    QTextCursor(e.line(2)).insertText(QStringLiteral("z"));
    EXPECT_GT(e.line(2).revision(), 0);
    EXPECT_NE(e.line(2).revision(), saved);
    EXPECT_LT(e.line(1).revision(), 0);
}

TEST(Editor, DraggingInTheMarginSelectsLines)
{
    Editor e(lines(8));
    TextEditExtraArea* margin = e.edit.extraArea();
    // x lies in the margin, L + 2 pixels left of its right edge; y(n) is the middle of line n.
    const int x = margin->width() - e.edit.fontMetrics().lineSpacing() - 2;
    auto y = [&](int line) { return e.edit.cursorRect(QTextCursor(e.line(line))).center().y(); };

    QTest::mousePress(margin, Qt::LeftButton, Qt::NoModifier, QPoint(x, y(3)));
    QMouseEvent move(QEvent::MouseMove, QPoint(x, y(5)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(margin, &move);
    QTest::mouseRelease(margin, Qt::LeftButton, Qt::NoModifier, QPoint(x, y(5)));
    EXPECT_EQ(e.edit.textCursor().selectedText(), QStringLiteral("x3;\u2029x4;\u2029"));

    QTest::mousePress(margin, Qt::LeftButton, Qt::NoModifier, QPoint(x, y(5)));
    QMouseEvent up(QEvent::MouseMove, QPoint(x, y(3)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(margin, &up);
    QTest::mouseRelease(margin, Qt::LeftButton, Qt::NoModifier, QPoint(x, y(3)));
    EXPECT_EQ(e.edit.textCursor().selectedText(), QStringLiteral("x3;\u2029x4;\u2029x5;\u2029"));
}

} // namespace
