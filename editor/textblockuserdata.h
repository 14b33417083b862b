// What the editor keeps per line: the markers, how the line folds and the
// brackets the highlighter recorded on it, with the searches over them.
#pragma once

#include <QtGui/QTextBlock>
#include <QtGui/QTextBlockUserData>
#include <QtGui/QTextCursor>

#include "bracketmark.h"

class TextBlockUserData : public QTextBlockUserData {
public:
    enum FoldMode {
        // The line's first unclosed "{" is its first non-blank character: a
        // fold starting here is shown on the line above.
        FoldFromThisLine = 0,
        // The unclosed "{" follows other text on the line.
        FoldAfterThisLine = 1,
        NoFold = 2
    };

    ~TextBlockUserData() override;

    bool breakpoint = false;
    bool pendingBreakpoint = false;
    bool bookmark = false;
    // The line with the closing brace is hidden with the folded lines.
    bool foldIncludesClosingLine = false;
    int foldMode = NoFold;
    BracketMarks brackets;

    // The block's user data, created and attached when it has none.
    static TextBlockUserData* ensureUserData(QTextBlock block);
    // The block's user data or null.
    static TextBlockUserData* userData(const QTextBlock& block);
    // An empty list creates no user data; it empties an existing one's.
    static void storeBrackets(QTextBlock block, const BracketMarks& brackets);
    static BracketMarks bracketsOf(const QTextBlock& block);
    static bool hasBrackets(const QTextBlock& block);
    static int foldModeOf(const QTextBlock& block);
    // The column of the line's first outermost "{" that no "}" after it on
    // the line closes, or -1.
    static int foldColumn(const BracketMarks& brackets);
    // The line has a "}" that closes a "{" of an earlier line.
    static bool closesEarlierBrace(const TextBlockUserData* userData);

    // The partner searches: on a partner the cursor selects the span from
    // one bracket to the other.
    static BracketMatch findClosingPartner(QTextCursor* cursor, QChar c);
    static BracketMatch findOpeningPartner(QTextCursor* cursor, QChar c);
    static BracketMatch matchOpeningAtCursor(QTextCursor* cursor);
    static BracketMatch matchClosingBeforeCursor(QTextCursor* cursor);
};
