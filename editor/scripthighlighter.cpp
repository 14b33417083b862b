/*
 * Colours each line with a per-character state machine: every character is classed as an Input,
 * and kTransitions maps the current State and that input to the next State, whose case in
 * highlightBlock picks the character's format. Letters gather into a word, which highlightWord
 * checks when the word ends, first for a type name and then for a keyword. Brackets met in code
 * states, and the slashes that open and close block comments, become BracketMarks stored in the
 * block's TextBlockUserData, together with a fold mode taken from foldColumn. The block state
 * packs the brace depth into the bits above the low eight and the lexer state into the low eight,
 * so the next line resumes where this one stopped.
 */
#include "scripthighlighter.h"

#include <QtGui/QTextDocument>
#include <QtWidgets/QPlainTextEdit>

#include <algorithm>
#include <cstring>

#include "textblockuserdata.h"

namespace {
// Next state by current state (rows) and input (columns: Letter, Digit,
// Star, Slash, Bracket, Space, Hash, DoubleQuote, SingleQuote, Other).
const unsigned char kTransitions[ScriptHighlighter::StateCount][ScriptHighlighter::InputCount] = {
    // clang-format off
    {0, 14, 0, 1, 0, 0, 15, 8, 11, 0},
    {0, 14, 2, 3, 0, 0, 15, 8, 11, 0},
    {4, 4, 6, 4, 4, 4, 4, 4, 4, 4},
    {5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {4, 4, 6, 4, 4, 4, 4, 4, 4, 4},
    {5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {4, 4, 6, 7, 4, 4, 4, 4, 4, 4},
    {0, 14, 0, 1, 0, 0, 15, 8, 11, 0},
    {9, 9, 9, 9, 9, 9, 9, 10, 9, 9},
    {9, 9, 9, 9, 9, 9, 9, 10, 9, 9},
    {0, 0, 0, 1, 0, 0, 15, 8, 11, 0},
    {12, 12, 12, 12, 12, 12, 12, 12, 13, 12},
    {12, 12, 12, 12, 12, 12, 12, 12, 13, 12},
    {0, 0, 0, 1, 0, 0, 15, 8, 11, 0},
    {14, 14, 0, 1, 0, 0, 15, 8, 11, 0},
    {15, 0, 0, 1, 0, 0, 15, 8, 11, 0},
    // clang-format on
};

// Sorted in ascending byte order for the binary search.
const char* const kKeywords[] = {
    "Infinity",     "NaN",        "abstract", "boolean",     "break",     "byte",     "case",       "catch",
    "char",         "class",      "const",    "constructor", "continue",  "debugger", "default",    "delete",
    "do",           "double",     "else",     "enum",        "export",    "extends",  "false",      "final",
    "finally",      "float",      "for",      "function",    "goto",      "if",       "implements", "import",
    "in",           "instanceof", "int",      "interface",   "long",      "native",   "new",        "package",
    "private",      "protected",  "public",   "return",      "short",     "static",   "super",      "switch",
    "synchronized", "this",       "throw",    "throws",      "transient", "true",     "try",        "typeof",
    "undefined",    "var",        "void",     "volatile",    "while",     "with"};

// The states in which a bracket counts as code and is recorded.
bool recordsBrackets(int state)
{
    // The numbers are State values: 0 Standard, 6 BlockCommentStar, 7 BlockCommentEnd, 10 and 13
    // the two quote ends, 14 Number and 15 Preprocessor. The caller passes the state before the
    // bracket's own transition.
    switch (state) {
    case 0:
    case 6:
    case 7:
    case 10:
    case 13:
    case 14:
    case 15: return true;
    default: return false;
    }
}

// ASCII letters only, unlike the QChar::isLetter test used for words. It decides whether a
// following digit still belongs to an identifier.
bool isLatinLetter(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Other Unicode digits fail this test and fall to the letter test, which classes them as Other.
bool isAsciiDigit(QChar c)
{
    const ushort u = c.unicode();
    return u >= '0' && u <= '9';
}
} // namespace

// PlainFormat is left as a default format; highlightBlock uses it both to reset characters and to
// find the still unformatted ones when it marks a label.
ScriptHighlighter::ScriptHighlighter(QPlainTextEdit* editor) : QSyntaxHighlighter(editor), m_editor(editor)
{
    m_formats[NumberFormat].setForeground(QColor(0, 0, 128));
    m_formats[StringFormat].setForeground(QColor(255, 0, 0));
    m_formats[TypeFormat].setForeground(QColor(128, 0, 128));
    m_formats[KeywordFormat].setForeground(QColor(0, 0, 255));
    m_formats[KeywordFormat].setFontWeight(QFont::DemiBold);
    m_formats[PreprocessorFormat].setForeground(QColor(0, 0, 128));
    m_formats[LabelFormat].setForeground(QColor(128, 0, 0));
    m_formats[CommentFormat].setForeground(QColor(0, 128, 0));
    m_formats[CommentFormat].setFontItalic(true);
    setDocument(editor->document());
}

// strcmp gives the same byte order that kKeywords is sorted in, so binary_search only finds a word
// equal to a whole entry: "for" matches, "form" does not.
bool ScriptHighlighter::isKeyword(const QString& word)
{
    const QByteArray latin = word.toLatin1();
    if (latin.size() != word.size())
        return false;
    const char* key = latin.constData();
    return std::binary_search(std::begin(kKeywords), std::end(kKeywords), key,
                              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

// end is the index just past the word's last character: "QString" ending at 10 starts at 3 and
// spans 7. A type is a "Q" followed by an uppercase letter, "_" or "t", such as "QString" or "Qt"
// but not "Query". The type test runs before the keyword test.
void ScriptHighlighter::highlightWord(const QString& word, int end)
{
    if (word.isEmpty())
        return;
    const int start = end - word.size();
    if (word.size() >= 2 && word.at(0) == QLatin1Char('Q') &&
        (word.at(1).category() == QChar::Letter_Uppercase || word.at(1) == QLatin1Char('_') ||
         word.at(1) == QLatin1Char('t')))
        setFormat(start, word.size(), m_formats[TypeFormat]);
    else if (isKeyword(word))
        setFormat(start, word.size(), m_formats[KeywordFormat]);
}

// A first block has state -1 and starts in Standard at depth 0. Otherwise the state unpacks as in
// this example: 516 gives lexer state 516 & 0xff = 4 (BlockComment) and depth 516 >> 8 = 2.
void ScriptHighlighter::highlightBlock(const QString& text)
{
    const int previous = previousBlockState();
    int state = previous == -1 ? Standard : (previous & 0xff);
    int depth = previous == -1 ? 0 : (previous >> 8);

    // An empty line hands the previous state on unchanged, so an open block comment and the brace
    // depth carry past it, and its stored brackets are emptied.
    if (text.isEmpty()) {
        setCurrentBlockState(previous);
        TextBlockUserData::storeBrackets(currentBlock(), BracketMarks());
        return;
    }

    const QTextCharFormat& plain = m_formats[PlainFormat];
    QString word;
    word.reserve(text.size());
    BracketMarks brackets;
    brackets.reserve(20);
    int previousInput = -1;
    QChar previousChar;
    // escaped is set when the previous character was a backslash that was not itself escaped; the
    // character after it is then classed as Other, so \" inside a string does not close it.
    bool escaped = false;
    // pendingSlash marks a "/" that was only SlashSeen. If the next character does not start a
    // comment, plainBefore reformats that slash as plain.
    bool pendingSlash = false;
    // Once a "?" appears on the line, a later ":" is taken as part of a conditional and not as a
    // label.
    bool questionMark = false;
    // firstNonBlank is the column of the first character not classed as Space; it decides the fold
    // mode below.
    int firstNonBlank = -1;

    const int length = text.size();
    for (int i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        int input = Other;
        if (escaped) {
            input = Other;
        } else {
            const ushort u = c.unicode();
            // Every bracket is classed as Bracket input, but it is recorded only in the states
            // recordsBrackets accepts, with its column on the line.
            auto bracket = [&](int kind) {
                input = Bracket;
                if (recordsBrackets(state)) {
                    BracketMark mark;
                    mark.bracketKind = kind;
                    mark.character = c;
                    mark.column = i;
                    brackets.append(mark);
                }
            };
            switch (u) {
            case '*': input = Star; break;
            case '/': input = Slash; break;
            // The depth feeds the packed block state; a "}" never takes it below zero.
            case '{':
                ++depth;
                bracket(BracketMark::Opened);
                break;
            case '(':
            case '[': bracket(BracketMark::Opened); break;
            case '}':
                depth = qMax(0, depth - 1);
                bracket(BracketMark::Closed);
                break;
            case ')':
            case ']': bracket(BracketMark::Closed); break;
            case '#': input = Hash; break;
            case '"': input = DoubleQuote; break;
            case '\'': input = SingleQuote; break;
            case ' ': input = Space; break;
            // The colon joins the word. In Standard, with no "?" earlier and no ":" on either side
            // (so "::" is excluded), every still plain character before it becomes a label:
            // "start:" colours "start".
            case ':':
                input = Letter;
                if (state == Standard && !questionMark && previousChar != QLatin1Char(':') &&
                    (i + 1 < length ? text.at(i + 1) : QLatin1Char(' ')) != QLatin1Char(':')) {
                    for (int j = 0; j < i; ++j)
                        if (format(j) == plain)
                            setFormat(j, 1, m_formats[LabelFormat]);
                }
                break;
            default:
                // A digit continues an identifier after an ASCII letter, or after a digit that was
                // itself part of one. In "x12", "1" follows "x" and "2" follows an identifier
                // digit, so both are Letter; in "12" both are Digit.
                if (isAsciiDigit(c)) {
                    input = (isLatinLetter(previousChar) || (previousInput == Letter && isAsciiDigit(previousChar)))
                                ? Letter
                                : Digit;
                } else {
                    if (c == QLatin1Char('?'))
                        questionMark = true;
                    input = (c.isLetter() || c == QLatin1Char('_')) ? Letter : Other;
                }
                break;
            }
        }

        if (input != Space && firstNonBlank == -1)
            firstNonBlank = i;
        // Two backslashes in a row cancel: the first sets escaped, the second clears it, so the
        // character after them is classed normally.
        escaped = c == QLatin1Char('\\') && !escaped;
        if (input == Letter)
            word.append(c);

        // The row is the current state and the column the input, so each character moves the
        // machine exactly one step.
        const int next = kTransitions[state][input];
        auto plainBefore = [&] {
            if (pendingSlash)
                setFormat(i - 1, 1, plain);
        };
        switch (next) {
        // A character that is not a letter ends the word; the word's last character sits at i - 1,
        // so i is passed as its end.
        case Standard:
            setFormat(i, 1, plain);
            plainBefore();
            if (input != Letter) {
                highlightWord(word, i);
                word.clear();
            }
            break;
        case SlashSeen:
            plainBefore();
            word.clear();
            break;
        // The "/" before the "*" gets the comment format too. An Opened mark with character "/"
        // lets bracket matching pair the comment's start with its end.
        case BlockCommentStart: {
            setFormat(i - 1, 2, m_formats[CommentFormat]);
            BracketMark mark;
            mark.bracketKind = BracketMark::Opened;
            mark.character = QLatin1Char('/');
            mark.column = i - 1;
            brackets.append(mark);
            word.clear();
            break;
        }
        case LineCommentStart:
            setFormat(i - 1, 2, m_formats[CommentFormat]);
            word.clear();
            break;
        case BlockComment:
        case LineComment:
        case BlockCommentStar:
        case BlockCommentEnd:
            plainBefore();
            setFormat(i, 1, m_formats[CommentFormat]);
            // The "/" that closes the comment is the Closed partner of the mark set at
            // BlockCommentStart.
            if (next == BlockCommentEnd) {
                BracketMark mark;
                mark.bracketKind = BracketMark::Closed;
                mark.character = QLatin1Char('/');
                mark.column = i;
                brackets.append(mark);
            }
            word.clear();
            break;
        case DoubleQuoteStart:
        case DoubleQuoteEnd:
        case SingleQuoteStart:
        case SingleQuoteEnd:
            plainBefore();
            setFormat(i, 1, plain);
            word.clear();
            break;
        case DoubleQuoteString:
        case SingleQuoteString:
            plainBefore();
            setFormat(i, 1, m_formats[StringFormat]);
            word.clear();
            break;
        case Number:
            plainBefore();
            setFormat(i, 1, m_formats[NumberFormat]);
            word.clear();
            break;
        case Preprocessor:
            plainBefore();
            setFormat(i, 1, m_formats[PreprocessorFormat]);
            word.clear();
            break;
        }
        // A slash stays pending for exactly one character, the one that decides whether it opens a
        // comment.
        pendingSlash = next == SlashSeen;
        state = next;
        previousInput = input;
        previousChar = c;
    }

    // A "{" that is the line's first non-blank character folds from this line; one that follows
    // other text folds after it. With no unclosed "{", only existing data is reset to NoFold and
    // none is created.
    const int column = TextBlockUserData::foldColumn(brackets);
    if (column >= 0) {
        TextBlockUserData* data = TextBlockUserData::ensureUserData(currentBlock());
        data->foldMode = column == firstNonBlank ? TextBlockUserData::FoldFromThisLine
                                                 : TextBlockUserData::FoldAfterThisLine;
    } else if (TextBlockUserData* data = TextBlockUserData::userData(currentBlock())) {
        data->foldMode = TextBlockUserData::NoFold;
    }
    // A word that runs up to the end of the line is checked here, with the line length as its end.
    highlightWord(word, length);
    // Only an unfinished block comment survives the end of the line; strings, line comments,
    // numbers and preprocessor lines restart in Standard. Example: depth 1 inside a block comment
    // stores 1 * 256 + 4 = 260.
    const int stored = (state == BlockCommentStart || state == BlockComment || state == BlockCommentStar) ? BlockComment
                                                                                                          : Standard;
    TextBlockUserData::storeBrackets(currentBlock(), brackets);
    setCurrentBlockState(depth * 256 + stored);
}
