// The tree view of the results dock: fits the first two columns to their
// contents and keeps the "Message" column as wide as the view allows after
// every expansion or collapse and whenever rows arrive in a shown node, and
// opens the script of an activated back-trace entry in the editor.
#pragma once

#include <QtWidgets/QTreeView>

class QzibResultView : public QTreeView {
    Q_OBJECT
public:
    explicit QzibResultView(QWidget* parent = nullptr);

    // The message column's width for a view of width w whose first two
    // columns are w0 and w1 wide: w - w0 - w1 - 180 - (30 with a visible
    // vertical scroll bar, else 10), at least 200.
    static int messageColumnWidth(int w, int w0, int w1, bool scrollBarVisible);

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private slots:
    void sltNodeActivated(const QModelIndex& index);
    void sltTreeChanged();

private:
    // A run adds rows one by one: one fit for the rows of one turn of the
    // event loop.
    bool m_fitPending = false;
};
