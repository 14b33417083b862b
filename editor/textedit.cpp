/*
 * A QPlainTextEdit for scripts with a margin (the extra area) that shows line numbers, bookmarks,
 * breakpoints, the execution line, fold boxes and change bars. Folding hides the blocks between a
 * "{" and its matching "}", using the bracket marks and fold modes the highlighter stores in
 * TextBlockUserData, and the brace depth packed into each block's user state. The
 * TextEditDocumentLayout holds the state that painting and marker code share: executionLine,
 * lastSaveRevision and doubleMarkerLines. Key handling adds brace-aware auto-indentation, block
 * indentation, smart Home and a completer fed from a word list. Each cursor move repaints the
 * current line and restarts a 50 ms timer that highlights matching brackets.
 */
#include "textedit.h"

#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtCore/QStringListModel>
#include <QtWidgets/QToolTip>

#include "qzibcompleter.h"
#include "textblockuserdata.h"
#include "texteditdocumentlayout.h"
#include "texteditextraarea.h"

// Read by the constructor into the completer's model; each line splits on "/" into a single word
// or a group and member pair.
const char* const TextEdit::kWordListResource = ":/scriptengine/wordlist.txt";

namespace {
// At most this many hidden lines make up the tooltip of a fold.
const int kTooltipLines = 15;

// Unpacks the depth from the highlighter's state, which is depth * 256 + lexer state: 516 gives 2.
// A block never highlighted has state -1 and counts as depth 0.
int braceDepth(const QTextBlock& block)
{
    if (!block.isValid())
        return 0;
    const int state = block.userState();
    return state < 0 ? 0 : state >> 8;
}

QString trimmedLine(const QTextBlock& block)
{
    return block.text().trimmed();
}
} // namespace

// m_layout and m_extraArea must exist before slotUpdateExtraAreaWidth reads doubleMarkerLines and
// sets the margin's geometry. m_matchTimer must exist before slotCursorPositionChanged starts it.
TextEdit::TextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    viewport()->setMouseTracking(true);
    m_layout = new TextEditDocumentLayout(document());
    document()->setDocumentLayout(m_layout);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &TextEdit::slotUpdateExtraAreaWidth);
    connect(this, &QPlainTextEdit::modificationChanged, this, &TextEdit::slotModificationChanged);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &TextEdit::slotCursorPositionChanged);
    m_extraArea = new TextEditExtraArea(this);
    m_extraArea->setMouseTracking(true);
    connect(this, &QPlainTextEdit::updateRequest, this, &TextEdit::slotUpdateRequest);
    m_firstLineNumber = 1;
    m_executionIcon = QIcon(QStringLiteral(":/images/location.svg"));
    m_bookmarkIcon = QIcon(QStringLiteral(":/images/bookmark.svg"));
    m_breakpointIcon = QIcon(QStringLiteral(":/images/breakpoint.svg"));
    m_pendingIcon = QIcon(QStringLiteral(":/images/pending.svg"));
    m_showMatchRange = true;
    m_matchFormat.setForeground(QColor(255, 0, 0));
    m_mismatchFormat.setBackground(QColor(255, 0, 255));
    m_rangeFormat.setBackground(QColor(180, 238, 180));
    m_matchTimer = new QTimer(this);
    m_matchTimer->setSingleShot(true);
    connect(m_matchTimer, &QTimer::timeout, this, &TextEdit::matchParentheses);
    slotUpdateExtraAreaWidth();
    slotCursorPositionChanged();
    // A text set as a whole (a script just loaded) is the saved state: its
    // lines carry no change bars until they are edited.
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
        // A change that starts at 0 and covers the whole document while no undo is available is a
        // text set as a whole. Its revision becomes the saved one.
        if (position == 0 && added >= document()->characterCount() - 1 && !document()->isUndoAvailable())
            m_layout->lastSaveRevision = document()->revision();
    });

    // The completer is owned by the editor and deleted in the destructor. The model keeps the
    // file's order, hence UnsortedModel, and matches case-sensitively.
    m_completer = new QzibCompleter(this);
    m_completer->setModel(loadCompletionModel(QString::fromLatin1(kWordListResource)));
    m_completer->setModelSorting(QCompleter::UnsortedModel);
    m_completer->setWrapAround(false);
    m_completer->setWidget(this);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseSensitive);
    connect(m_completer, QOverload<const QString&>::of(&QCompleter::activated), this, &TextEdit::sltInsertCompletion);
}

// The auto-scroll timer is stopped so no tick reaches the margin while the editor is destroyed.
TextEdit::~TextEdit()
{
    m_autoScrollTimer.stop();
    // The popup's going may hand the focus back here while the completer
    // dies: nothing may reach it then.
    QzibCompleter* completer = m_completer;
    // focusInEvent, completionStep and sltInsertCompletion test m_completer before use, so nulling
    // it first keeps them away from the completer while it is deleted.
    m_completer = nullptr;
    delete completer;
}

// ---------------------------------------------------------------- markers

void TextEdit::setBookmark(int line, bool on, bool update)
{
    // A block without data counts as having no bookmark. Data is created only when the bookmark
    // really changes.
    QTextBlock block = document()->findBlockByNumber(line);
    if (block.isValid()) {
        TextBlockUserData* data = TextBlockUserData::userData(block);
        if ((data && data->bookmark) != on) {
            data = TextBlockUserData::ensureUserData(block);
            data->bookmark = on;
            // doubleMarkerLines counts lines that carry both a bookmark and a break marker; while
            // it is non-zero, extraAreaWidth widens the mark strip.
            if (data->breakpoint || data->pendingBreakpoint) {
                m_layout->doubleMarkerLines += on ? 1 : -1;
                slotUpdateExtraAreaWidth();
            }
        }
    }
    if (update)
        repaintAll();
}

void TextEdit::setBreakpoint(int line, bool on, bool update)
{
    // The signal reports the displayed line number, e.g. block 0 with m_firstLineNumber 1 reports
    // 1. It fires only when the breakpoint actually changed.
    if (setBreakMarker(line, &TextBlockUserData::breakpoint, &TextEdit::setPendingBreakpoint, on))
        emit breakpointToggled(line + m_firstLineNumber, on);
    if (update)
        repaintAll();
}

void TextEdit::setPendingBreakpoint(int line, bool on, bool update)
{
    setBreakMarker(line, &TextBlockUserData::pendingBreakpoint, &TextEdit::setBreakpoint, on);
    if (update)
        repaintAll();
}

// A line holds a breakpoint or a pending one, never both: setting one clears
// the other first. Beside a bookmark either takes a second marker place in
// the margin. Returns whether the marker changed.
bool TextEdit::setBreakMarker(int line, bool TextBlockUserData::*marker, void (TextEdit::*clearOther)(int, bool, bool),
                              bool on)
{
    // Nothing happens for a line number with no block.
    QTextBlock block = document()->findBlockByNumber(line);
    if (!block.isValid())
        return false;
    TextBlockUserData* data = TextBlockUserData::userData(block);
    if ((data && data->*marker) == on)
        return false;
    data = TextBlockUserData::ensureUserData(block);
    (this->*clearOther)(line, false, false);
    data->*marker = on;
    if (data->bookmark) {
        m_layout->doubleMarkerLines += on ? 1 : -1;
        slotUpdateExtraAreaWidth();
    }
    return true;
}

void TextEdit::slotToggleBookmark()
{
    // The three toggles read the current marker at the cursor's line and set the opposite,
    // repainting at once.
    const QTextBlock block = textCursor().block();
    const TextBlockUserData* data = TextBlockUserData::userData(block);
    setBookmark(block.blockNumber(), !(data && data->bookmark), true);
}

void TextEdit::slotToggleBreakpoint()
{
    const QTextBlock block = textCursor().block();
    const TextBlockUserData* data = TextBlockUserData::userData(block);
    setBreakpoint(block.blockNumber(), !(data && data->breakpoint), true);
}

void TextEdit::slotTogglePendingBreakpoint()
{
    const QTextBlock block = textCursor().block();
    const TextBlockUserData* data = TextBlockUserData::userData(block);
    setPendingBreakpoint(block.blockNumber(), !(data && data->pendingBreakpoint), true);
}

void TextEdit::slotSetExecutionBlock()
{
    setExecutionLine(textCursor().blockNumber());
}

void TextEdit::setExecutionLine(int line)
{
    // The line is stored in the layout for painting even when no block has that number; the cursor
    // moves only to an existing block.
    m_layout->executionLine = line;
    repaintAll();
    const QTextBlock block = document()->findBlockByNumber(line);
    if (block.isValid()) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(block.position());
        setTextCursor(cursor);
    }
}

void TextEdit::repaintAll()
{
    viewport()->update();
    m_extraArea->update();
}

// ---------------------------------------------------------------- margin

int TextEdit::extraAreaWidth(int* markWidth) const
{
    // Digits follow the block count: 1234 blocks need 4. The width is the digits, the mark strip
    // (a third of a line wider while any line has two markers), 4 pixels of padding and one line
    // spacing for the fold column.
    const QFontMetrics fm(font());
    int digits = 1;
    for (int max = qMax(1, blockCount()); max >= 10; max /= 10)
        ++digits;
    const int lineSpacing = fm.lineSpacing();
    int marks = lineSpacing;
    if (m_layout && m_layout->doubleMarkerLines != 0)
        marks += lineSpacing / 3;
    if (markWidth)
        *markWidth = marks;
    return digits * fm.horizontalAdvance(QLatin1Char('9')) + marks + 4 + lineSpacing;
}

// The viewport margin and the extra area go on the left for left-to-right layouts and on the right
// otherwise. m_extraArea is checked because this slot may run before the area exists.
void TextEdit::slotUpdateExtraAreaWidth()
{
    const int width = extraAreaWidth();
    if (isLeftToRight())
        setViewportMargins(width, 0, 0, 0);
    else
        setViewportMargins(0, 0, width, 0);
    if (m_extraArea) {
        const QRect cr = contentsRect();
        const int x = isLeftToRight() ? cr.left() : cr.right() - width + 1;
        m_extraArea->setGeometry(QRect(x, cr.top(), width, cr.height()));
    }
}

// The margin's height follows the widget's contents rectangle.
void TextEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect cr = contentsRect();
    const int width = extraAreaWidth();
    const int x = isLeftToRight() ? cr.left() : cr.right() - width + 1;
    m_extraArea->setGeometry(QRect(x, cr.top(), width, cr.height()));
}

// A scroll moves the margin's pixels along by dy. Otherwise only the strip beside the updated
// rectangle is repainted, and an update of the whole viewport also recomputes the width.
void TextEdit::slotUpdateRequest(const QRect& rect, int dy)
{
    if (dy)
        m_extraArea->scroll(0, dy);
    else
        m_extraArea->update(0, rect.y(), m_extraArea->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        slotUpdateExtraAreaWidth();
}

// areaWidth is the margin without the fold column. The background, the mark strip and the
// separator line are painted first; then each visible block in the update rectangle gets, in
// order, bookmark, break marker, execution arrow, fold column, change bar and line number.
void TextEdit::extraAreaPaintEvent(QPaintEvent* event)
{
    const QFontMetrics fm(m_extraArea->font());
    const QPalette pal = palette();
    QPainter painter(m_extraArea);
    painter.setRenderHint(QPainter::Antialiasing, true);
    int markWidth = 0;
    const int lineSpacing = fontMetrics().lineSpacing();
    const int areaWidth = extraAreaWidth(&markWidth) - lineSpacing;
    const QRect er = event->rect();

    QLinearGradient background(areaWidth - 10, 0, areaWidth, 0);
    background.setColorAt(0, pal.color(QPalette::Window));
    background.setColorAt(1, pal.color(QPalette::Base));
    painter.fillRect(er, background);
    QLinearGradient marks(0, 0, markWidth, 0);
    marks.setColorAt(0, pal.color(QPalette::Dark));
    marks.setColorAt(1, pal.color(QPalette::Window));
    painter.fillRect(er.intersected(QRect(0, er.top(), markWidth, er.height())), marks);
    painter.setPen(QPen(pal.color(QPalette::Window), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(areaWidth - 1, er.top(), areaWidth - 1, er.bottom());

    // L is one line's height and Q a quarter of it; the fold box spans from Q to 3Q inside the
    // line.
    const int L = lineSpacing;
    const int Q = L / 4;
    QTextBlock block = firstVisibleBlock();
    const QPointF offset = contentOffset();
    while (block.isValid()) {
        const QRectF r = blockBoundingGeometry(block).translated(offset);
        const int top = qRound(r.top());
        const int bottom = qRound(r.bottom());
        // Blocks are walked from the first visible one and the walk stops below the update
        // rectangle.
        if (top > er.bottom())
            break;
        if (block.isVisible() && bottom >= er.top()) {
            const TextBlockUserData* data = TextBlockUserData::userData(block);
            int breakpointX = 0;
            if (data && data->bookmark) {
                m_bookmarkIcon.paint(&painter, QRect(0, top, L - 1, L - 1), Qt::AlignCenter, QIcon::Normal, QIcon::On);
                // Beside a bookmark the break marker moves a third of a line to the right; this is
                // the room doubleMarkerLines adds to the strip.
                breakpointX = L / 3;
            }
            if (data && (data->breakpoint || data->pendingBreakpoint)) {
                const QRect square(breakpointX, top, L - 1, L - 1);
                m_breakpointIcon.paint(&painter, square, Qt::AlignCenter, QIcon::Normal, QIcon::On);
                if (data->pendingBreakpoint)
                    m_pendingIcon.paint(&painter, square, Qt::AlignCenter, QIcon::Normal, QIcon::On);
            }
            if (block.blockNumber() == m_layout->executionLine)
                m_executionIcon.paint(&painter, QRect(QPoint(0, top), QPoint(markWidth - 1, top + L - 1)),
                                      Qt::AlignCenter, QIcon::Normal, QIcon::On);

            // The fold column.
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(pal.color(QPalette::Text));
            const QTextBlock previous = block.previous();
            const int previousDepth = braceDepth(previous);
            QTextBlock next = block.next();
            int depth = braceDepth(block);
            // Below a folded line, the depth comes from the first visible block after the hidden
            // run, so the fold line does not run into the collapsed region.
            if (next.isValid() && !next.isVisible()) {
                QTextBlock after = next;
                while (after.isValid() && !after.isVisible())
                    after = after.next();
                depth = braceDepth(after);
            }
            const bool nextStartsFold = next.isValid() &&
                                        TextBlockUserData::foldModeOf(next) == TextBlockUserData::FoldFromThisLine;
            const int mode = TextBlockUserData::foldModeOf(block);
            const int cx = areaWidth + 2 * Q;
            const int cy = top + 2 * Q;
            // The upper half of the fold line is drawn when the line lies inside braces or starts
            // a fold.
            if (previousDepth > 0 || mode == TextBlockUserData::FoldFromThisLine)
                painter.drawLine(cx, top, cx, cy);
            // The lower half is drawn when braces stay open below, or the next visible line starts
            // a fold.
            if (depth > 0 || (nextStartsFold && next.isVisible()))
                painter.drawLine(cx, cy, cx, bottom - 1);
            // A fold box with a minus; while the next block is hidden, the added vertical stroke
            // turns it into a plus.
            if (mode == TextBlockUserData::FoldAfterThisLine || nextStartsFold) {
                const QRect box(QPoint(areaWidth + Q, top + Q), QPoint(areaWidth + 3 * Q - 1, top + 3 * Q - 1));
                painter.fillRect(box, pal.color(QPalette::Window));
                painter.drawRect(box);
                painter.drawLine(box.left() + 2, cy, box.right() - 1, cy);
                if (next.isValid() && !next.isVisible())
                    painter.drawLine(cx, top + Q + 2, cx, top + 3 * Q - 2);
            } else if (TextBlockUserData::closesEarlierBrace(data)) {
                painter.drawLine(cx, cy, areaWidth + 3 * Q - 1, cy);
            }
            painter.restore();

            // A block whose revision equals lastSaveRevision has not changed since the text was
            // saved. slotModificationChanged stores ~revision, which is negative, for lines
            // changed before the last save, drawn green; other changes are drawn red.
            if (block.revision() != m_layout->lastSaveRevision) {
                painter.save();
                painter.setRenderHint(QPainter::Antialiasing, false);
                painter.setPen(QPen(block.revision() < 0 ? QColor(0, 128, 0) : QColor(255, 0, 0), 2));
                painter.drawLine(areaWidth - 1, top, areaWidth - 1, bottom - 1);
                painter.restore();
            }

            painter.setPen(pal.color(QPalette::Highlight));
            // Block numbers start at 0, so the shown number adds m_firstLineNumber.
            painter.drawText(QRect(QPoint(markWidth, top), QPoint(areaWidth - 5, top + fm.height() - 1)),
                             Qt::AlignRight, QString::number(m_firstLineNumber + block.blockNumber()));
        }
        block = block.next();
    }
}

QTextBlock TextEdit::blockAtY(int y) const
{
    // A point at x 0 finds the block at viewport height y.
    QTextCursor cursor = cursorForPosition(QPoint(0, y));
    cursor.movePosition(QTextCursor::StartOfBlock);
    return cursor.block();
}

void TextEdit::extraAreaMouseEvent(QMouseEvent* event)
{
    // The block under the mouse's height, whatever its x position in the margin.
    QTextCursor cursor = cursorForPosition(QPoint(0, event->pos().y()));
    cursor.movePosition(QTextCursor::StartOfBlock);
    const QTextBlock block = cursor.block();
    int markWidth = 0;
    extraAreaWidth(&markWidth);

    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        event->button() == Qt::LeftButton) {
        // A press on the fold box toggles the fold. A press right of the mark strip selects the
        // whole line and starts a line-wise drag from it.
        if (canFold(block) && foldBox(block).contains(event->pos())) {
            setTextCursor(cursor);
            toggleFold(block);
        } else if (event->pos().x() > markWidth) {
            m_selectionAnchorLine = block.blockNumber();
            QTextCursor selection(block);
            selection.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
            // The last block has no next block, so its selection ends at the block's end instead.
            if (!block.next().isValid())
                selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            setTextCursor(selection);
        }
        return;
    }
    // While dragging, the selection always covers whole lines from the anchor line to the line
    // under the mouse.
    if (event->type() == QEvent::MouseMove && m_selectionAnchorLine >= 0) {
        const QTextBlock anchor = document()->findBlockByNumber(m_selectionAnchorLine);
        QTextCursor selection(anchor);
        if (block.blockNumber() == m_selectionAnchorLine) {
            selection.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
            if (!anchor.next().isValid())
                selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        } else if (block.blockNumber() < m_selectionAnchorLine) {
            // Dragging upward moves the anchor to the end of the anchor line, so that line stays
            // fully selected.
            if (anchor.next().isValid())
                selection.setPosition(anchor.next().position());
            else
                selection.setPosition(anchor.position() + anchor.length() - 1);
            selection.setPosition(block.position(), QTextCursor::KeepAnchor);
        } else {
            // Dragging downward keeps the anchor at the anchor line's start and selects up to the
            // start of the line under the mouse.
            selection.setPosition(block.position(), QTextCursor::KeepAnchor);
        }
        setTextCursor(selection);
        const int y = event->pos().y();
        // Leaving the margin above or below starts auto-scrolling; coming back inside stops it.
        if (y >= 0 && y <= m_extraArea->height())
            m_autoScrollTimer.stop();
        else if (!m_autoScrollTimer.isActive())
            m_autoScrollTimer.start(100, this);
        return;
    }
    // Any other event, such as a release, ends the line selection and the scrolling.
    if (m_selectionAnchorLine >= 0 && event->type() != QEvent::MouseMove) {
        m_autoScrollTimer.stop();
        m_selectionAnchorLine = -1;
    }
}

void TextEdit::timerEvent(QTimerEvent* event)
{
    // Each tick scrolls one step toward the mouse's side, then replays a move so the selection
    // follows.
    if (event->timerId() == m_autoScrollTimer.timerId()) {
        const QPoint pos = m_extraArea->mapFromGlobal(QCursor::pos());
        const QRect r = m_extraArea->rect();
        QScrollBar* bar = verticalScrollBar();
        bar->triggerAction(pos.y() < r.center().y() ? QAbstractSlider::SliderSingleStepSub
                                                    : QAbstractSlider::SliderSingleStepAdd);
        QMouseEvent move(QEvent::MouseMove, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        extraAreaMouseEvent(&move);
        // d is how far the mouse is outside the margin, at least 7. With a margin 300 high (top 0,
        // bottom 299) and the mouse at y 320, d = 320 - 300 = 20, so the next tick comes after
        // 4900 / 400 = 12 ms. At the minimum d of 7 the interval is 100 ms.
        const int d = qMax(7, qMax(pos.y() - r.top(), r.bottom() - pos.y()) - r.height());
        if (m_autoScrollTimer.isActive())
            m_autoScrollTimer.start(4900 / (d * d), this);
    }
    QPlainTextEdit::timerEvent(event);
}

// ---------------------------------------------------------------- folding

bool TextEdit::canFold(const QTextBlock& block) const
{
    // A line can fold when its own unclosed "{" follows other text, or when the next line opens
    // with an unclosed "{".
    return TextBlockUserData::foldModeOf(block) == TextBlockUserData::FoldAfterThisLine ||
           (block.next().isValid() &&
            TextBlockUserData::foldModeOf(block.next()) == TextBlockUserData::FoldFromThisLine);
}

void TextEdit::toggleFold(const QTextBlock& block)
{
    if (!canFold(block))
        return;
    // The direction comes from the next block: hidden means unfold.
    setFoldVisible(block, !block.next().isVisible());
    // Hiding blocks changes the layout's heights, so the whole document is laid out again.
    document()->markContentsDirty(0, document()->characterCount());
    repaintAll();
}

void TextEdit::slotToggleBlockVisible()
{
    toggleFold(textCursor().block());
}

void TextEdit::setFoldVisible(const QTextBlock& block, bool visible)
{
    QTextBlock info;
    // info is the line that holds the "{": this block for FoldAfterThisLine, the next one for
    // FoldFromThisLine.
    if (TextBlockUserData::foldModeOf(block) == TextBlockUserData::FoldAfterThisLine)
        info = block;
    else if (TextBlockUserData::foldModeOf(block.next()) == TextBlockUserData::FoldFromThisLine)
        info = block.next();
    else
        return;
    const int column = TextBlockUserData::foldColumn(TextBlockUserData::bracketsOf(info));
    if (column < 0)
        return;
    QTextCursor cursor(info);
    cursor.setPosition(info.position() + column);
    // On Matched the cursor's position sits just past the "}", so position - 1 is the brace
    // itself.
    const BracketMatch match = TextBlockUserData::matchOpeningAtCursor(&cursor);
    if (match == Matched) {
        const QTextBlock partner = document()->findBlock(cursor.position() - 1);
        for (QTextBlock b = block.next(); b.isValid() && b.blockNumber() < partner.blockNumber(); b = b.next())
            b.setVisible(visible);
        const QString rest = partner.text().mid(cursor.position() - partner.position()).trimmed();
        TextBlockUserData* data = TextBlockUserData::ensureUserData(info);
        // When only "" or ";" follows the "}", the closing line is hidden as well. In "} else {"
        // the text "else {" keeps it visible.
        if (rest.isEmpty() || rest == QLatin1String(";")) {
            QTextBlock(partner).setVisible(visible);
            data->foldIncludesClosingLine = true;
        } else {
            data->foldIncludesClosingLine = false;
        }
    } else if (visible) {
        for (QTextBlock b = block.next(); b.isValid() && !b.isVisible(); b = b.next())
            b.setVisible(true);
    }
}

// For FoldFromThisLine the next line's first character, usually "{", leads the label: "{...". With
// the closing line hidden, the label ends with that line's last character, or with the character
// before ";" plus ";": "}" gives "{...}" and "};" gives "{...};".
QString TextEdit::foldLabel(const QTextBlock& block) const
{
    const QTextBlock next = block.next();
    QString label = QStringLiteral("...");
    QTextBlock info = block;
    if (TextBlockUserData::foldModeOf(block) != TextBlockUserData::FoldAfterThisLine &&
        TextBlockUserData::foldModeOf(next) == TextBlockUserData::FoldFromThisLine) {
        info = next;
        const QString t = trimmedLine(next);
        if (!t.isEmpty())
            label.prepend(t.at(0));
    }
    const TextBlockUserData* data = TextBlockUserData::userData(info);
    if (data && data->foldIncludesClosingLine) {
        QTextBlock last = next;
        while (last.next().isValid() && !last.next().isVisible())
            last = last.next();
        const QString t = trimmedLine(last);
        if (t.endsWith(QLatin1Char(';'))) {
            const QString before = t.left(t.size() - 1).trimmed();
            label += before.right(1) + QLatin1Char(';');
        } else {
            label += t.right(1);
        }
    }
    return label;
}

QRect TextEdit::foldedBoxOf(const QTextBlock& block) const
{
    const QRectF geometry = blockBoundingGeometry(block).translated(contentOffset());
    QTextLayout* layout = block.layout();
    // A block without a layout or without lines has no box.
    if (!layout || layout->lineCount() == 0)
        return QRect();
    const QTextLine line = layout->lineAt(layout->lineCount() - 1);
    const QRectF lineRect =
        line.naturalTextRect().translated(contentOffset().x(), geometry.top()).adjusted(0, 0, -1, -1);
    const QFontMetrics fm(font());
    // The box starts 8 pixels past the text of the block's last visual line and has the fixed
    // width of " {...}; ".
    return QRectF(lineRect.right() + 8, lineRect.top(), fm.horizontalAdvance(QStringLiteral(" {...}; ")),
                  lineRect.height())
        .toAlignedRect();
}

void TextEdit::paintEvent(QPaintEvent* event)
{
    // Fold boxes are drawn over the text after the base class has painted it.
    QPlainTextEdit::paintEvent(event);
    QPainter painter(viewport());
    const QRect er = event->rect();
    QTextBlock block = firstVisibleBlock();
    while (block.isValid()) {
        const QRectF geometry = blockBoundingGeometry(block).translated(contentOffset());
        if (geometry.top() > er.bottom())
            break;
        const QTextBlock next = block.next();
        if (block.isVisible() && next.isValid() && !next.isVisible()) {
            const QRect box = foldedBoxOf(block);
            painter.setPen(palette().color(QPalette::Text));
            painter.drawRect(box.adjusted(0, 0, 0, -1));
            painter.drawText(box, Qt::AlignCenter, foldLabel(block));
            // The hidden run is skipped, since hidden blocks have no box.
            block = next;
            while (block.isValid() && !block.isVisible())
                block = block.next();
            continue;
        }
        block = next;
    }
}

QTextBlock TextEdit::foldedBlockAt(const QPoint& point, QString* text, QRect* box) const
{
    // Walks the visible blocks as paintEvent does and returns the folded line whose box contains
    // the point, or an invalid block.
    QTextBlock block = firstVisibleBlock();
    const int height = viewport()->height();
    while (block.isValid()) {
        const QRectF geometry = blockBoundingGeometry(block).translated(contentOffset());
        if (geometry.top() > height)
            break;
        const QTextBlock next = block.next();
        if (block.isVisible() && next.isValid() && !next.isVisible()) {
            const QRect r = foldedBoxOf(block);
            if (r.contains(point)) {
                if (box)
                    *box = r;
                if (text) {
                    QStringList lines;
                    QTextBlock hidden = next;
                    // The tooltip shows at most kTooltipLines hidden lines and marks the cut with
                    // "...".
                    while (hidden.isValid() && !hidden.isVisible() && lines.size() < kTooltipLines) {
                        lines << hidden.text();
                        hidden = hidden.next();
                    }
                    *text = lines.join(QLatin1Char('\n'));
                    if (lines.size() == kTooltipLines)
                        *text += QStringLiteral("\n...");
                }
                return block;
            }
            block = next;
            while (block.isValid() && !block.isVisible())
                block = block.next();
            continue;
        }
        block = next;
    }
    return QTextBlock();
}

QRect TextEdit::foldBox(const QTextBlock& block) const
{
    // L, Q and the margin width are computed as in extraAreaPaintEvent, so the box hit here lies
    // where the painted fold box is.
    const int L = fontMetrics().lineSpacing();
    const int Q = L / 4;
    const int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int x = extraAreaWidth() - L + Q;
    const int y = top + Q;
    return QRect(QPoint(x, y), QPoint(x + 2 * Q, y + 2 * Q));
}

void TextEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A click on a folded box unfolds it; the press then still goes to the base class.
        const QTextBlock block = foldedBlockAt(event->pos());
        if (block.isValid()) {
            toggleFold(block);
            viewport()->setCursor(Qt::IBeamCursor);
        }
    }
    QPlainTextEdit::mousePressEvent(event);
}

void TextEdit::mouseMoveEvent(QMouseEvent* event)
{
    // With a button held, the move belongs to the base class's selection; without one, the pointer
    // turns to a hand over a folded box.
    if (event->buttons() != Qt::NoButton) {
        QPlainTextEdit::mouseMoveEvent(event);
        return;
    }
    viewport()->setCursor(foldedBlockAt(event->pos()).isValid() ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

bool TextEdit::viewportEvent(QEvent* event)
{
    // Tooltip events are always consumed; one is shown only over a folded box, with its hidden
    // lines.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QString text;
        QRect box;
        if (foldedBlockAt(help->pos(), &text, &box).isValid())
            QToolTip::showText(help->globalPos(), text, viewport(), box);
        return true;
    }
    return QPlainTextEdit::viewportEvent(event);
}

// ---------------------------------------------------------------- current line, brackets

void TextEdit::slotCursorPositionChanged()
{
    QTextEdit::ExtraSelection line;
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor base = palette().color(QPalette::Base);
    // The line's background is 15% highlight over 85% base: highlight (0, 120, 215) on white gives
    // (216, 234, 249).
    const QColor mix(int(0.15 * highlight.red() + 0.85 * base.red()),
                     int(0.15 * highlight.green() + 0.85 * base.green()),
                     int(0.15 * highlight.blue() + 0.85 * base.blue()));
    line.format.setBackground(mix);
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = textCursor();
    line.cursor.clearSelection();
    // Replacing all extra selections removes the previous bracket highlights; the timer brings
    // them back for the new position after 50 ms.
    setExtraSelections({line});
    m_matchTimer->start(50);
}

void TextEdit::matchParentheses()
{
    // Read-only editors get no bracket highlight.
    if (isReadOnly())
        return;
    QTextCursor closing = textCursor();
    QTextCursor opening = textCursor();
    // Two independent searches: a closing bracket just before the cursor, and an opening bracket
    // at it. Both results are added.
    const BracketMatch closingMatch = TextBlockUserData::matchClosingBeforeCursor(&closing);
    const BracketMatch openingMatch = TextBlockUserData::matchOpeningAtCursor(&opening);
    if (closingMatch == NoPartner && openingMatch == NoPartner)
        return;
    QList<QTextEdit::ExtraSelection> selections = extraSelections();
    auto add = [&](const QTextCursor& cursor, BracketMatch match) {
        if (!cursor.hasSelection())
            return;
        QTextEdit::ExtraSelection selection;
        selection.cursor = cursor;
        // A mismatch colours the whole span between the brackets. A match may colour the range,
        // then colours the two end characters: the spans from start to start + 1 and from end - 1
        // to end.
        if (match == Mismatched) {
            selection.format = m_mismatchFormat;
            selections.append(selection);
            return;
        }
        if (m_showMatchRange) {
            selection.format = m_rangeFormat;
            selections.append(selection);
        }
        const int start = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        selection.format = m_matchFormat;
        selection.cursor = QTextCursor(document());
        selection.cursor.setPosition(start);
        selection.cursor.setPosition(start + 1, QTextCursor::KeepAnchor);
        selections.append(selection);
        selection.cursor.setPosition(end - 1);
        selection.cursor.setPosition(end, QTextCursor::KeepAnchor);
        selections.append(selection);
    };
    add(closing, closingMatch);
    add(opening, openingMatch);
    setExtraSelections(selections);
}

// ---------------------------------------------------------------- change bars

void TextEdit::slotModificationChanged(bool modified)
{
    // Runs when the document becomes unmodified. Lines whose revision equalled the old save
    // revision take the new one; the rest take its complement, e.g. new revision 12 gives 12 and
    // -13, so changes made before this save turn green.
    if (modified)
        return;
    const int old = m_layout->lastSaveRevision;
    m_layout->lastSaveRevision = document()->revision();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        block.setRevision(block.revision() == old ? m_layout->lastSaveRevision : ~m_layout->lastSaveRevision);
    m_extraArea->update();
}

// ---------------------------------------------------------------- keys

void TextEdit::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    switch (event->key()) {
    case Qt::Key_BraceLeft:
    case Qt::Key_BraceRight: {
        const QString text = event->text();
        // After the brace is inserted, a line that was blank before it is re-indented; for "}"
        // that aligns the brace with its opening line.
        if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('}'))) {
            QTextCursor cursor = textCursor();
            const QChar c = text.at(0);
            const bool blankBefore = cursor.block().text().left(cursor.positionInBlock()).trimmed().isEmpty();
            cursor.insertText(QString(c));
            if (blankBefore)
                indentLines(document(), cursor, c);
            repaintAll();
            event->accept();
            setTextCursor(cursor);
            return;
        }
        break;
    }
    case Qt::Key_Tab:
        // Ctrl+Tab and Ctrl+Shift+Tab are ignored so a parent can use them.
        if (mods & Qt::ControlModifier) {
            event->ignore();
            return;
        }
        // With insertSpaces off, Tab goes through completionStep to the base class.
        if (m_tabSettings.insertSpaces) {
            tabIndent();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Backtab:
        if (mods & Qt::ControlModifier) {
            event->ignore();
            return;
        }
        if (m_tabSettings.blockIndent) {
            tabUnindent();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A visible completer popup, or autoIndent off, leaves Enter to completionStep.
        if ((m_completer && m_completer->popup()->isVisible()) || !m_tabSettings.autoIndent)
            break;
        if (mods == Qt::ControlModifier) {
            // Ctrl+Enter replays Up, End and Return through the base class, opening an unindented
            // empty line above the current one.
            for (int key : {int(Qt::Key_Up), int(Qt::Key_End), int(Qt::Key_Return)}) {
                QKeyEvent synthetic(event->type(), key, Qt::NoModifier, event->text(), false, 1);
                QPlainTextEdit::keyPressEvent(&synthetic);
            }
            event->accept();
            return;
        }
        QTextCursor cursor = textCursor();
        // A plain Enter splits the line and indents the new one with indentLine.
        cursor.insertBlock();
        indentLines(document(), cursor, QChar());
        setTextCursor(cursor);
        event->accept();
        return;
    }
    case Qt::Key_Home:
        // The key that moves to the start of the document goes to the base class.
        if (event->matches(QKeySequence::MoveToStartOfDocument))
            break;
        smartHome(mods == Qt::ShiftModifier);
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Left or Right on a selection collapses it to that edge instead of moving.
        if (mods == Qt::NoModifier && textCursor().hasSelection()) {
            QTextCursor cursor = textCursor();
            cursor.setPosition(event->key() == Qt::Key_Left ? cursor.selectionStart() : cursor.selectionEnd());
            setTextCursor(cursor);
            event->accept();
            return;
        }
        break;
    default: break;
    }
    // Every other key, and each case that breaks out of the switch, reaches the base class through
    // completionStep.
    completionStep(event);
}

void TextEdit::keyReleaseEvent(QKeyEvent* event)
{
    // Ignored so the release goes on to the parent.
    event->ignore();
}

void TextEdit::focusInEvent(QFocusEvent* event)
{
    // Attaching hides the popup, so only a completer that went elsewhere is
    // attached again.
    if (m_completer && m_completer->widget() != this)
        m_completer->setWidget(this);
    QPlainTextEdit::focusInEvent(event);
}

void TextEdit::smartHome(bool keepAnchor)
{
    // The first press jumps to the first character after the leading run of Unicode space
    // characters; a press already there goes to column 0.
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const QString text = block.text();
    int column = 0;
    while (column < text.size() && text.at(column).category() == QChar::Separator_Space)
        ++column;
    int target = block.position() + column;
    if (cursor.position() == target)
        target = block.position();
    cursor.setPosition(target, keepAnchor ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
}

namespace {
// The first and last block of the lines a selection covers; a selection
// that ends at the very start of a later line leaves that line out.
void selectedLines(const QTextCursor& cursor, QTextBlock* first, QTextBlock* last)
{
    // The last block is found from selectionEnd; it steps back one block when the selection ends
    // exactly at that block's start.
    QTextDocument* doc = cursor.document();
    *first = doc->findBlock(cursor.selectionStart());
    *last = doc->findBlock(cursor.selectionEnd());
    if (cursor.hasSelection() && last->blockNumber() > first->blockNumber() &&
        cursor.selectionEnd() == last->position())
        *last = last->previous();
}
} // namespace

void TextEdit::tabIndent()
{
    QTextCursor cursor = textCursor();
    const int size = m_tabSettings.tabSize;
    cursor.beginEditBlock();
    // Each selected line gets tabSize spaces at its start, all in one undo step. The selection is
    // then set again from the first line's start to its old far end moved by size * lines, keeping
    // its direction: 3 lines, size 4 and far end 50 give 62.
    if (cursor.hasSelection() && m_tabSettings.blockIndent) {
        QTextBlock first;
        QTextBlock last;
        selectedLines(cursor, &first, &last);
        const bool backward = cursor.position() < cursor.anchor();
        const int far = qMax(cursor.position(), cursor.anchor());
        const int lines = last.blockNumber() - first.blockNumber() + 1;
        const int firstPosition = first.position();
        for (QTextBlock b = first;; b = b.next()) {
            QTextCursor insert(b);
            insert.insertText(QString(size, QLatin1Char(' ')));
            if (b == last)
                break;
        }
        const int newFar = far + size * lines;
        if (backward) {
            cursor.setPosition(newFar);
            cursor.setPosition(firstPosition, QTextCursor::KeepAnchor);
        } else {
            cursor.setPosition(firstPosition);
            cursor.setPosition(newFar, QTextCursor::KeepAnchor);
        }
    } else {
        // Without block indentation, the spaces go at the cursor and replace any selection.
        cursor.insertText(QString(size, QLatin1Char(' ')));
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void TextEdit::tabUnindent()
{
    QTextCursor cursor = textCursor();
    const int size = m_tabSettings.tabSize;
    const QString blanks(size, QLatin1Char(' '));
    cursor.beginEditBlock();
    QTextBlock first;
    QTextBlock last;
    selectedLines(cursor, &first, &last);
    const bool hadSelection = cursor.hasSelection();
    const bool backward = cursor.position() < cursor.anchor();
    const int far = qMax(cursor.position(), cursor.anchor());
    const int firstPosition = first.position();
    int changed = 0;
    for (QTextBlock b = first;; b = b.next()) {
        // Only a line starting with a full tabSize of spaces loses them; shorter indentation is
        // left alone.
        if (b.text().startsWith(blanks)) {
            QTextCursor remove(b);
            remove.setPosition(b.position() + size, QTextCursor::KeepAnchor);
            remove.removeSelectedText();
            ++changed;
        }
        if (b == last)
            break;
    }
    // The far end moves back by what was removed, but never before the first line's start.
    const int newFar = qMax(firstPosition, far - size * changed);
    if (hadSelection) {
        if (backward) {
            cursor.setPosition(newFar);
            cursor.setPosition(firstPosition, QTextCursor::KeepAnchor);
        } else {
            cursor.setPosition(firstPosition);
            cursor.setPosition(newFar, QTextCursor::KeepAnchor);
        }
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
}

// ---------------------------------------------------------------- indentation

void TextEdit::indentLine(QTextCursor& cursor, QChar typedChar)
{
    // count gives closers minus openers on one line, so walking upward the sum reaches -1 at the
    // line whose "{" is still open here.
    const TabSettings& ts = m_tabSettings;
    auto count = [](const QString& text) {
        return int(text.count(QLatin1Char('}'))) - int(text.count(QLatin1Char('{')));
    };
    // For a typed "}", the blanks before the brace are replaced with the opener line's
    // indentation. Above "  a;" and "if (x) {", the sums go 0 then -1, so the brace gets width 0.
    // The cursor then lands just after the brace.
    if (typedChar == QLatin1Char('}')) {
        QTextBlock block = cursor.block();
        int depth = 0;
        QTextBlock b = block.previous();
        QTextBlock stop = b;
        while (b.isValid()) {
            stop = b;
            depth += count(b.text());
            if (depth == -1 || !b.previous().isValid())
                break;
            b = b.previous();
        }
        const int width = stop.isValid() ? ts.indentationWidth(stop.text()) : 0;
        // The brace just typed stands before the cursor.
        const int brace = cursor.positionInBlock() - 1;
        QTextCursor replace(block);
        replace.setPosition(block.position() + qMax(0, brace), QTextCursor::KeepAnchor);
        replace.insertText(ts.indentationString(width));
        cursor.setPosition(replace.position() + 1);
        return;
    }
    // Any other typed character leaves the line alone.
    if (!typedChar.isNull())
        return;

    QTextBlock block = cursor.block();
    // Enter in mid-line: the text carried to the new line loses its surrounding blanks, so the
    // indentation inserted below stands alone.
    if (!cursor.atBlockEnd()) {
        const int position = cursor.position();
        QTextCursor rest(cursor);
        rest.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        rest.insertText(rest.selectedText().trimmed());
        cursor.setPosition(position);
    }
    const QString trimmed = block.text().mid(cursor.positionInBlock()).trimmed();
    const bool closing = trimmed.startsWith(QLatin1Char('}'));
    int width = -1;
    int depth = 0;
    // Walking upward: a sum of 0 copies that line's indentation; -1 means the line opened a brace,
    // so one tabSize deeper, and a line starting with "}" takes the opener's indentation instead.
    // After "for (...) {" the width is that line's plus tabSize; after "a;" it is the same.
    for (QTextBlock b = block.previous(); b.isValid(); b = b.previous()) {
        depth += count(b.text());
        if (!closing && depth == 0) {
            width = ts.indentationWidth(b.text());
            break;
        }
        if (!closing && depth == -1) {
            width = ts.indentationWidth(b.text()) + ts.tabSize;
            break;
        }
        if (closing && depth == -1) {
            width = ts.indentationWidth(b.text());
            break;
        }
    }
    // With no decision found, the previous line's indentation is used, or none for the first line.
    if (width < 0)
        width = block.previous().isValid() ? ts.indentationWidth(block.previous().text()) : 0;
    cursor.insertText(ts.indentationString(width));
}

void TextEdit::indentLines(QTextDocument* document, QTextCursor& cursor, QChar typedChar)
{
    if (!cursor.hasSelection()) {
        indentLine(cursor, typedChar);
        return;
    }
    // Blocks are fetched by number on each pass because every edit shifts the positions after it;
    // all lines change in one undo step.
    const QTextBlock first = document->findBlock(cursor.selectionStart());
    const QTextBlock last = document->findBlock(cursor.selectionEnd());
    const int count = last.blockNumber() - first.blockNumber() + 1;
    const int firstNumber = first.blockNumber();
    cursor.beginEditBlock();
    for (int i = 0; i < count; ++i) {
        QTextBlock b = document->findBlockByNumber(firstNumber + i);
        QTextCursor line(b);
        // The old indentation goes; the line is indented afresh.
        const QString text = b.text();
        int old = 0;
        while (old < text.size() && (text.at(old) == QLatin1Char(' ') || text.at(old) == QLatin1Char('\t')))
            ++old;
        line.setPosition(b.position() + old, QTextCursor::KeepAnchor);
        line.removeSelectedText();
        indentLine(line, typedChar);
    }
    cursor.endEditBlock();
}

void TextEdit::format()
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    const int start = cursor.selectionStart();
    // Taking the end from selectionEnd - 1 leaves out a line the selection only touches at its
    // start.
    const QTextBlock last = document()->findBlock(qMax(start, cursor.selectionEnd() - 1));
    const int lastNumber = last.blockNumber();
    indentLines(document(), cursor, QChar());
    const QTextBlock end = document()->findBlockByNumber(lastNumber);
    QTextCursor selection(document());
    // The re-indented lines are reselected whole, from the old start to the start of the line
    // after the last one, or to the end of the document.
    selection.setPosition(start);
    if (end.next().isValid())
        selection.setPosition(end.next().position(), QTextCursor::KeepAnchor);
    else
        selection.setPosition(end.position() + end.length() - 1, QTextCursor::KeepAnchor);
    setTextCursor(selection);
}

// ---------------------------------------------------------------- completion

QAbstractItemModel* TextEdit::loadCompletionModel(const QString& fileName)
{
    QFile file(fileName);
    // A file that cannot be read gives an empty model.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return new QStringListModel(m_completer);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* model = new QStandardItemModel(m_completer);
    QTextStream in(&file);
    QStringList parts;
    // The next line with at least one part; empty lines only separate the
    // sections.
    auto next = [&] {
        while (!in.atEnd()) {
            parts = in.readLine().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (!parts.isEmpty())
                return true;
        }
        return false;
    };
    bool more = next();
    while (more) {
        // A one-part line is a top-level word. Consecutive lines with the same first part form one
        // group: "Math/abs" followed by "Math/max" give a group "Math" with "abs" and "max".
        if (parts.size() == 1) {
            model->appendRow(new QStandardItem(parts.at(0)));
            more = next();
            continue;
        }
        auto* group = new QStandardItem(parts.at(0));
        // Grouping stops at the first line with another first part or only one part; that line
        // starts the next round.
        while (more && parts.size() >= 2 && parts.at(0) == group->text()) {
            group->appendRow(new QStandardItem(parts.at(1)));
            more = next();
        }
        model->appendRow(group);
    }
    QApplication::restoreOverrideCursor();
    return model;
}

QString TextEdit::completionPrefixAtCursor() const
{
    const QTextCursor cursor = textCursor();
    const int position = cursor.position();
    // Just after a ".", the prefix is the word before it with the dot: "Math.".
    if (position > 0 && document()->characterAt(position - 1) == QLatin1Char('.')) {
        QTextCursor word(document());
        word.setPosition(position - 1);
        word.movePosition(QTextCursor::WordLeft);
        word.setPosition(position, QTextCursor::KeepAnchor);
        return word.selectedText();
    }
    QTextCursor word(cursor);
    word.movePosition(QTextCursor::StartOfWord);
    const int wordStart = word.position();
    word.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    const QString current = word.selectedText();
    // Inside a word that follows a ".", the group is included: "Math.ab". Otherwise the prefix is
    // the whole word around the cursor.
    if (wordStart > 0 && document()->characterAt(wordStart - 1) == QLatin1Char('.')) {
        QTextCursor group(document());
        group.setPosition(wordStart - 1);
        group.movePosition(QTextCursor::WordLeft);
        group.setPosition(wordStart - 1, QTextCursor::KeepAnchor);
        return group.selectedText() + QLatin1Char('.') + current;
    }
    return current;
}

void TextEdit::completionStep(QKeyEvent* event)
{
    QAbstractItemView* popup = m_completer ? m_completer->popup() : nullptr;
    // While the popup is open, the keys that pick or dismiss an entry are ignored here so the
    // completer's popup gets them.
    if (popup && popup->isVisible()) {
        switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter: event->ignore(); return;
        default: break;
        }
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Ctrl+Space opens the completion without being typed into the text.
    const bool shortcut = (mods & Qt::ControlModifier) && event->key() == Qt::Key_Space;
    if (!shortcut)
        QPlainTextEdit::keyPressEvent(event);
    if (!m_completer)
        return;
    const bool ctrlOrShift = mods & (Qt::ControlModifier | Qt::ShiftModifier);
    if (ctrlOrShift && event->text().isEmpty())
        return;
    static const QString endOfWord = QStringLiteral(" \"@~!#$%^&*()_+{}|:<>?,./;'[]\\-=");
    const QString prefix = completionPrefixAtCursor();
    const bool otherModifier = mods & ~(Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier);
    // The popup closes on other modifiers, on keys without text, on a prefix shorter than two
    // characters, or when the typed character ends a word.
    if (!shortcut &&
        (otherModifier || event->text().isEmpty() || prefix.size() < 2 || endOfWord.contains(event->text().right(1)))) {
        popup->hide();
        return;
    }
    // A new prefix filters the list again and selects its first row.
    if (prefix != m_completer->completionPrefix()) {
        m_completer->setCompletionPrefix(prefix);
        popup->setCurrentIndex(m_completer->completionModel()->index(0, 0));
    }
    QRect rect = cursorRect();
    rect.setWidth(popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width());
    m_completer->complete(rect);
    // Delete leaves the cursor where it was, so the current line and the bracket highlight are
    // refreshed here.
    if (event->key() == Qt::Key_Delete)
        slotCursorPositionChanged();
}

void TextEdit::sltInsertCompletion(const QString& completion)
{
    // Runs only while the completer is attached to this editor.
    if (!m_completer || m_completer->widget() != this)
        return;
    QTextCursor cursor = textCursor();
    QTextCursor before(cursor);
    before.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
    // After a ".", the completion is inserted at the cursor; otherwise it replaces the whole word
    // the cursor's previous character belongs to.
    if (before.selectedText() == QLatin1String(".")) {
        cursor.insertText(completion);
    } else {
        cursor.movePosition(QTextCursor::Left);
        cursor.movePosition(QTextCursor::StartOfWord);
        cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
        cursor.insertText(completion);
    }
    setTextCursor(cursor);
}
