/*
 * Keeps per-line editor data as a QTextBlock's user data: markers, fold state and the BracketMarks
 * that ScriptHighlighter records. The static readers return defaults for a block without data and
 * never create it; only ensureUserData and storeBrackets with a non-empty list attach new data.
 * The partner searches walk the marks forward or backward through later or earlier blocks,
 * skipping blocks without marks. They track nesting by Opened or Closed kind alone and check only
 * at the end whether the two characters belong together.
 */
#include "textblockuserdata.h"

namespace {
// A "/" opener, which is a comment's start, accepts any closer. A "{", "(" or "[" paired with a
// different closer is reported as Mismatched.
bool pairs(QChar open, QChar close)
{
    if (open == QLatin1Char('{'))
        return close == QLatin1Char('}');
    if (open == QLatin1Char('('))
        return close == QLatin1Char(')');
    if (open == QLatin1Char('['))
        return close == QLatin1Char(']');
    // The "/" of a comment takes whatever partner comes first.
    return true;
}

// A comment-ending "/" on the closing side accepts any opener.
bool pairsBackwards(QChar open, QChar close)
{
    if (close == QLatin1Char('}'))
        return open == QLatin1Char('{');
    if (close == QLatin1Char(')'))
        return open == QLatin1Char('(');
    if (close == QLatin1Char(']'))
        return open == QLatin1Char('[');
    return true;
}
} // namespace

TextBlockUserData::~TextBlockUserData() = default;

TextBlockUserData* TextBlockUserData::userData(const QTextBlock& block)
{
    // Every user data in the documents these helpers are used on is taken to be a
    // TextBlockUserData.
    return static_cast<TextBlockUserData*>(block.userData());
}

TextBlockUserData* TextBlockUserData::ensureUserData(QTextBlock block)
{
    auto* data = userData(block);
    // Nothing is created for an invalid block; null comes back.
    if (!data && block.isValid()) {
        data = new TextBlockUserData;
        block.setUserData(data);
    }
    return data;
}

void TextBlockUserData::storeBrackets(QTextBlock block, const BracketMarks& brackets)
{
    // The list is copied into the block's data.
    if (!brackets.isEmpty()) {
        if (TextBlockUserData* data = ensureUserData(block))
            data->brackets = brackets;
    } else if (TextBlockUserData* data = userData(block)) {
        data->brackets.clear();
    }
}

BracketMarks TextBlockUserData::bracketsOf(const QTextBlock& block)
{
    const TextBlockUserData* data = userData(block);
    return data ? data->brackets : BracketMarks();
}

bool TextBlockUserData::hasBrackets(const QTextBlock& block)
{
    const TextBlockUserData* data = userData(block);
    return data && !data->brackets.isEmpty();
}

int TextBlockUserData::foldModeOf(const QTextBlock& block)
{
    const TextBlockUserData* data = userData(block);
    return data ? data->foldMode : NoFold;
}

// Any "}" clears the result and a "{" at depth zero sets it, so the last outermost "{" that no
// later "}" follows wins: "{ a } {" gives 6 and "if (x) {" gives the column of its "{".
int TextBlockUserData::foldColumn(const BracketMarks& brackets)
{
    int depth = 0;
    int result = -1;
    for (const BracketMark& mark : brackets) {
        if (mark.character == QLatin1Char('{')) {
            if (depth == 0)
                result = mark.column;
            ++depth;
        } else if (mark.character == QLatin1Char('}')) {
            depth = qMax(0, depth - 1);
            result = -1;
        }
    }
    return result;
}

// "} else {" returns true, since its first "}" takes the count to -1 before its "{" is seen. Null
// data returns false.
bool TextBlockUserData::closesEarlierBrace(const TextBlockUserData* data)
{
    if (!data)
        return false;
    int depth = 0;
    for (const BracketMark& mark : data->brackets) {
        if (mark.character == QLatin1Char('{'))
            ++depth;
        else if (mark.character == QLatin1Char('}') && --depth < 0)
            return true;
    }
    return false;
}

// The cursor must stand just before an opening mark, at its column. Each opener passed raises the
// nesting count and each closer lowers it; the first closer met at count zero is the partner. The
// anchor stays at the start position and the position moves just past the partner. With no partner
// before the end of the document, NoPartner is returned and the cursor is left as it was.
BracketMatch TextBlockUserData::findClosingPartner(QTextCursor* cursor, QChar c)
{
    QTextBlock block = cursor->block();
    if (!hasBrackets(block))
        return NoPartner;
    const int column = cursor->positionInBlock();
    BracketMarks marks = bracketsOf(block);
    int i = 0;
    while (i < marks.size() && marks[i].column != column)
        ++i;
    if (i == marks.size())
        return NoPartner;
    // The search starts after the opening mark itself.
    ++i;
    int ignore = 0;
    for (;;) {
        for (; i < marks.size(); ++i) {
            const BracketMark& mark = marks[i];
            if (mark.bracketKind == BracketMark::Opened) {
                ++ignore;
            } else if (ignore > 0) {
                --ignore;
            } else {
                cursor->clearSelection();
                cursor->setPosition(block.position() + mark.column + 1, QTextCursor::KeepAnchor);
                return pairs(c, mark.character) ? Matched : Mismatched;
            }
        }
        do {
            block = block.next();
        } while (block.isValid() && !hasBrackets(block));
        if (!block.isValid())
            return NoPartner;
        marks = bracketsOf(block);
        i = 0;
    }
}

// The mirror of findClosingPartner: the cursor stands just after a closing mark (its column + 1),
// and on success the position moves onto the partner's column.
BracketMatch TextBlockUserData::findOpeningPartner(QTextCursor* cursor, QChar c)
{
    QTextBlock block = cursor->block();
    if (!hasBrackets(block))
        return NoPartner;
    const int column = cursor->positionInBlock();
    BracketMarks marks = bracketsOf(block);
    int i = marks.size() - 1;
    while (i >= 0 && marks[i].column + 1 != column)
        --i;
    if (i < 0)
        return NoPartner;
    --i;
    int ignore = 0;
    for (;;) {
        for (; i >= 0; --i) {
            const BracketMark& mark = marks[i];
            if (mark.bracketKind == BracketMark::Closed) {
                ++ignore;
            } else if (ignore > 0) {
                --ignore;
            } else {
                cursor->clearSelection();
                cursor->setPosition(block.position() + mark.column, QTextCursor::KeepAnchor);
                return pairsBackwards(mark.character, c) ? Matched : Mismatched;
            }
        }
        do {
            block = block.previous();
        } while (block.isValid() && !hasBrackets(block));
        if (!block.isValid())
            return NoPartner;
        marks = bracketsOf(block);
        i = marks.size() - 1;
    }
}

// Clearing the selection first puts the anchor on the cursor, so the partner search selects from
// there. Comment-start "/" marks count as openers here too.
BracketMatch TextBlockUserData::matchOpeningAtCursor(QTextCursor* cursor)
{
    cursor->clearSelection();
    const int column = cursor->positionInBlock();
    for (const BracketMark& mark : bracketsOf(cursor->block()))
        if (mark.bracketKind == BracketMark::Opened && mark.column == column)
            return findClosingPartner(cursor, mark.character);
    return NoPartner;
}

// Looks for a closing mark ending just before the cursor, then searches backward for its opener.
BracketMatch TextBlockUserData::matchClosingBeforeCursor(QTextCursor* cursor)
{
    cursor->clearSelection();
    const int column = cursor->positionInBlock();
    for (const BracketMark& mark : bracketsOf(cursor->block()))
        if (mark.bracketKind == BracketMark::Closed && mark.column + 1 == column)
            return findOpeningPartner(cursor, mark.character);
    return NoPartner;
}
