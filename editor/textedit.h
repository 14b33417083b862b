// The plain-text editor of test scripts: a margin with line numbers,
// markers, fold boxes and change bars; the current line highlighted;
// bracket matching shortly after the cursor stops; folding of brace
// regions; indentation on Enter, on braces and of selected lines; a Home
// key that toggles between the first non-blank character and the line
// start; and the completion popup.
#pragma once

#include <QtCore/QBasicTimer>
#include <QtGui/QIcon>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCharFormat>
#include <QtWidgets/QPlainTextEdit>

#include "tabsettings.h"

class QAbstractItemModel;
class QTimer;
class QzibCompleter;
class TextBlockUserData;
class TextEditDocumentLayout;
class TextEditExtraArea;

class TextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextEdit(QWidget* parent = nullptr);
    ~TextEdit() override;

    static const char* const kWordListResource;

    TabSettings tabSettings() const { return m_tabSettings; }
    TextEditDocumentLayout* documentLayout() const { return m_layout; }
    TextEditExtraArea* extraArea() const { return m_extraArea; }
    QzibCompleter* completer() const { return m_completer; }
    int firstLineNumber() const { return m_firstLineNumber; }
    bool showMatchRange() const { return m_showMatchRange; }

    // Markers; `line` is the 0-based block number. A line that does not
    // exist changes nothing.
    void setBookmark(int line, bool on, bool update = true);
    void setBreakpoint(int line, bool on, bool update = true);
    void setPendingBreakpoint(int line, bool on, bool update = true);
    void setExecutionLine(int line);

    // Folding.
    bool canFold(const QTextBlock& block) const;
    void toggleFold(const QTextBlock& block);
    void setFoldVisible(const QTextBlock& block, bool visible);
    // The folded line whose box holds `point` (viewport coordinates), its box
    // and, when `text` is given, the hidden lines; an invalid block when none.
    QTextBlock foldedBlockAt(const QPoint& point, QString* text = nullptr, QRect* box = nullptr) const;
    // The fold box of the line in the margin.
    QRect foldBox(const QTextBlock& block) const;
    // The text in the box of a line whose next line is hidden: "..." with
    // the fold's opening and closing characters around it.
    QString foldLabel(const QTextBlock& block) const;

    // The text the completer filters on.
    QString completionPrefixAtCursor() const;

    // Margin: its width, and the width of the marker column through
    // `markWidth`.
    virtual int extraAreaWidth(int* markWidth = nullptr) const;
    virtual void extraAreaPaintEvent(QPaintEvent* event);
    virtual void extraAreaMouseEvent(QMouseEvent* event);

signals:
    void breakpointToggled(int lineNumber, bool set);

public slots:
    void setTabSettings(const TabSettings& settings) { m_tabSettings = settings; }
    virtual void format();
    void slotToggleBookmark();
    void slotToggleBreakpoint();
    void slotTogglePendingBreakpoint();
    void slotToggleBlockVisible();
    void slotSetExecutionBlock();

protected slots:
    virtual void slotUpdateExtraAreaWidth();
    virtual void slotModificationChanged(bool modified);
    virtual void slotUpdateRequest(const QRect& rect, int dy);
    virtual void slotCursorPositionChanged();

private slots:
    void sltInsertCompletion(const QString& completion);
    void matchParentheses();

protected:
    // The completion model of the word list in `fileName`, owned by the
    // completer; an empty one when the file cannot be read.
    QAbstractItemModel* loadCompletionModel(const QString& fileName);
    virtual void indentLine(QTextCursor& cursor, QChar typedChar);
    virtual void indentLines(QTextDocument* document, QTextCursor& cursor, QChar typedChar);

    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool setBreakMarker(int line, bool TextBlockUserData::*marker, void (TextEdit::*clearOther)(int, bool, bool),
                        bool on);
    void completionStep(QKeyEvent* event);
    void smartHome(bool keepAnchor);
    void tabIndent();
    void tabUnindent();
    void repaintAll();
    QTextBlock blockAtY(int y) const;
    // The box of a folded line in viewport coordinates.
    QRect foldedBoxOf(const QTextBlock& block) const;

    TabSettings m_tabSettings;
    TextEditDocumentLayout* m_layout = nullptr;
    TextEditExtraArea* m_extraArea = nullptr;
    QTimer* m_matchTimer = nullptr;
    QBasicTimer m_autoScrollTimer;
    QzibCompleter* m_completer = nullptr;
    bool m_showMatchRange = true;
    QTextCharFormat m_matchFormat;
    QTextCharFormat m_mismatchFormat;
    QTextCharFormat m_rangeFormat;
    QIcon m_executionIcon;
    QIcon m_bookmarkIcon;
    QIcon m_breakpointIcon;
    QIcon m_pendingIcon;
    int m_selectionAnchorLine = -1;
    int m_firstLineNumber = 1;
};
