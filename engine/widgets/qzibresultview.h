// The tree view of the results dock: fits the first two columns to their
// contents and keeps the "Message" column as wide as the view allows after
// every expansion or collapse, whenever the shown rows change (a results
// file loaded, rows arriving in a shown node) and when the view is resized,
// and opens the script of an activated back-trace entry in the editor. The
// "StatusCode" column starts as wide as a status text such as
// "BadInternalError (0x80020000)" and keeps its width.
#pragma once

#include <QtWidgets/QTreeView>

class QzibResultView : public QTreeView {
    Q_OBJECT
public:
    explicit QzibResultView(QWidget* parent = nullptr);

    // The message column's width for a view of width w whose first two
    // columns are w0 and w1 wide: w - w0 - w1 - 180 - (30 with a visible
    // vertical scroll bar, else 10), at least 200. A status column wider than
    // 180 (w3) takes its whole width in place of the 180.
    static int messageColumnWidth(int w, int w0, int w1, bool scrollBarVisible, int w3 = 0);

    // The status column's first width: a status text such as
    // "BadInternalError (0x80020000)" whole in the view's font.
    int statusColumnFirstWidth() const;

    // A new model starts the status column at its first width.
    void setModel(QAbstractItemModel* model) override;

    // Lays the shown rows out anew (a new model, a reset, rows added or
    // removed in a shown node, a changed layout) and fits the columns to
    // them afterwards.
    void doItemsLayout() override;

protected:
    // A new width fits the columns again.
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void sltNodeActivated(const QModelIndex& index);
    // Fits the columns once the view has laid out the rows it now shows.
    void sltTreeChanged();

private:
    static constexpr int StatusColumn = 3;
    void fitColumns();
    void startStatusColumn();
    bool verticalScrollBarShown() const;

    // Expanding a whole subtree (the "*" key, expandAll) announces every
    // row while the view is still laying the rows out: measuring the columns
    // then would lay the rows out again under it and leave the rows below
    // closed. So the columns are measured once, after the view is done, for
    // all the changes of one turn of the event loop.
    bool m_fitPending = false;
};
