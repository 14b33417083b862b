// The script highlighter: formats per column and block states over a table
// of lines, fold modes, and the bracket-partner searches.
#include <gtest/gtest.h>

#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QPlainTextEdit>

#include "scripthighlighter.h"
#include "textblockuserdata.h"

namespace {

// One letter per column: '.' plain, n number or "#" word (they look the
// same), s string, t type name, k keyword, l label, c comment.
QString formatsOf(const ScriptHighlighter& h, const QTextBlock& block)
{
    QString kinds(block.text().size(), QLatin1Char('.'));
    const char letters[] = ".nstknlc";
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        int kind = -1;
        for (int k = 0; k < ScriptHighlighter::FormatKindCount; ++k)
            if (kind < 0 && h.formatOf(ScriptHighlighter::FormatKind(k)) == range.format)
                kind = k;
        for (int i = range.start; i < range.start + range.length && i < kinds.size(); ++i)
            kinds[i] = kind < 0 ? QLatin1Char('?') : QLatin1Char(letters[kind]);
    }
    return kinds;
}

struct Highlighted {
    QPlainTextEdit editor;
    ScriptHighlighter highlighter{&editor};
    explicit Highlighted(const QString& text)
    {
        editor.setPlainText(text);
        highlighter.rehighlight();
    }
    QTextBlock line(int n) const { return editor.document()->findBlockByNumber(n); }
};

TEST(Highlighter, FormatsAndStatesOfLines)
{
    const struct {
        const char* text; // the last line is checked, the others come before it
        const char* formats;
        int state;
    } cases[] = {
        // A block comment over two lines, and over an empty line.
        {"/* a\nb */ c", "cccc..", 0},
        {"/* a", "cccc", 4},
        {"/* a\n\nb */", "cccc", 0},
        {"/* a\n", "", 4},
        // An escaped quote stays inside the string; the quotes are plain.
        {"x = \"a\\\"b\";", ".....ssss..", 0},
        // An unterminated string ends with its line.
        {"\"abc\nx", ".", 0},
        {"\"abc", ".sss", 0},
        // A digit after a letter belongs to the word; hex and exponent
        // numbers are numbers throughout, a decimal point stays plain.
        {"a1 = 12;", ".....nn.", 0},
        {"0x1F 1e5 1.5", "nnnn.nnn.n.n", 0},
        // Type names and keywords.
        {"QObject Qt Query Math", "ttttttt.tt...........", 0},
        {"Q_x QtCore", "ttt.tttttt", 0},
        {"Infinity NaN true undefined constructor", "kkkkkkkk.kkk.kkkk.kkkkkkkkk.kkkkkkkkkkk", 0},
        // A keyword directly followed by "/", a quote or "#" stays plain.
        {"return/2", ".......n", 0},
        // clang-format off
        {"return\"x\"", "......" ".s.", 0},
        // clang-format on
        {"#include x", "nnnnnnnn..", 0},
        // Labels: not after "?", not around "::"; "default:" is a label.
        {"foo: x", "lll...", 0},
        {"a ? b : c", ".........", 0},
        {"A::b", "....", 0},
        {"default:", "lllllll.", 0},
        {"// if x", "ccccccc", 0},
        // Braces count in strings and comments; the depth is carried on.
        {"s = \"{(\"", ".....ss.", 256},
        {"if (a) {\n  /* { */", "  ccccccc", 2 * 256},
        {"}}}", "...", 0},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        Highlighted h(text);
        const QTextBlock last = h.line(text.count(QLatin1Char('\n')));
        QString expected = QString::fromUtf8(c.formats);
        expected.replace(QLatin1Char(' '), QLatin1Char('.'));
        EXPECT_EQ(formatsOf(h.highlighter, last), expected) << c.text;
        EXPECT_EQ(last.userState(), c.state) << c.text;
    }
}

TEST(Highlighter, BracketsInStringsAreNotRecordedButBracesCount)
{
    Highlighted h(QStringLiteral("s = \"(\" + f(x[1]);"));
    QString recorded;
    for (const BracketMark& m : TextBlockUserData::bracketsOf(h.line(0)))
        recorded += QString(m.character) + QString::number(m.column) + QString::number(m.bracketKind);
    EXPECT_EQ(recorded, QStringLiteral("(110[130]151)161"));
}

TEST(Highlighter, FoldModesFollowTheUnclosedBrace)
{
    Highlighted h(QStringLiteral("if (a) {\n{\n{ }\nx"));
    EXPECT_EQ(TextBlockUserData::foldModeOf(h.line(0)), TextBlockUserData::FoldAfterThisLine);
    EXPECT_EQ(TextBlockUserData::foldColumn(TextBlockUserData::bracketsOf(h.line(0))), 7);
    EXPECT_EQ(TextBlockUserData::foldModeOf(h.line(1)), TextBlockUserData::FoldFromThisLine);
    EXPECT_EQ(TextBlockUserData::foldModeOf(h.line(2)), TextBlockUserData::NoFold);
    EXPECT_EQ(TextBlockUserData::userData(h.line(3)), nullptr);

    // A line that folded once keeps its user data and loses the fold.
    QTextCursor cursor(h.line(0));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(" }"));
    EXPECT_EQ(TextBlockUserData::foldModeOf(h.line(0)), TextBlockUserData::NoFold);
    EXPECT_NE(TextBlockUserData::userData(h.line(0)), nullptr);

    Highlighted closing(QStringLiteral("if (a) {\n  x;\n} else {\n{ }"));
    EXPECT_TRUE(TextBlockUserData::closesEarlierBrace(TextBlockUserData::userData(closing.line(2))));
    EXPECT_FALSE(TextBlockUserData::closesEarlierBrace(TextBlockUserData::userData(closing.line(3))));
}

TEST(Highlighter, PartnerSearches)
{
    const struct {
        const char* text;
        int position;
        bool opening; // matchOpeningAtCursor, else matchClosingBeforeCursor
        BracketMatch result;
        const char* span;
    } cases[] = {
        {"x = (a];", 4, true, Mismatched, "(a]"},
        {"x = (a);", 4, true, Matched, "(a)"},
        {"x = (a);", 7, false, Matched, "(a)"},
        {"f(g(1), [2]);", 1, true, Matched, "(g(1), [2])"},
        {"f(\n  a\n) + 1", 1, true, Matched, "(\u2029  a\u2029)"},
        {"f(\n  a\n) + 1", 8, false, Matched, "(\u2029  a\u2029)"},
        {"{ a ]", 5, false, Mismatched, "{ a ]"},
        {"x = (a", 4, true, NoPartner, ""},
        {"x = a)", 6, false, NoPartner, ""},
        {"x = a", 2, true, NoPartner, ""},
        {"/* a */", 0, true, Matched, "/* a */"},
    };
    for (const auto& c : cases) {
        Highlighted h(QString::fromUtf8(c.text));
        QTextCursor cursor(h.editor.document());
        cursor.setPosition(c.position);
        const BracketMatch result = c.opening ? TextBlockUserData::matchOpeningAtCursor(&cursor)
                                              : TextBlockUserData::matchClosingBeforeCursor(&cursor);
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(cursor.selectedText(), QString::fromUtf8(c.span)) << c.text;
    }
}

} // namespace
