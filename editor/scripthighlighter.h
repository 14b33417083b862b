// Colours a test script line by line: a small table-driven lexer that also
// records the brackets, the brace depth carried from line to line and how
// each line folds, for the editor's bracket matching and folding.
#pragma once

#include <QtGui/QSyntaxHighlighter>
#include <QtGui/QTextCharFormat>

class QPlainTextEdit;

class ScriptHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    enum State {
        Standard = 0,
        SlashSeen,
        BlockCommentStart,
        LineCommentStart,
        BlockComment,
        LineComment,
        BlockCommentStar,
        BlockCommentEnd,
        DoubleQuoteStart,
        DoubleQuoteString,
        DoubleQuoteEnd,
        SingleQuoteStart,
        SingleQuoteString,
        SingleQuoteEnd,
        Number,
        Preprocessor,
        StateCount
    };
    enum Input { Letter = 0, Digit, Star, Slash, Bracket, Space, Hash, DoubleQuote, SingleQuote, Other, InputCount };
    enum FormatKind {
        PlainFormat = 0,
        NumberFormat,
        StringFormat,
        TypeFormat,
        KeywordFormat,
        PreprocessorFormat,
        LabelFormat,
        CommentFormat,
        FormatKindCount
    };

    explicit ScriptHighlighter(QPlainTextEdit* editor);

    const QTextCharFormat& formatOf(FormatKind kind) const { return m_formats[kind]; }
    QPlainTextEdit* editor() const { return m_editor; }

    static bool isKeyword(const QString& word);

protected:
    void highlightBlock(const QString& text) override;

private:
    void highlightWord(const QString& word, int end);

    QTextCharFormat m_formats[FormatKindCount];
    QPlainTextEdit* m_editor;
};
