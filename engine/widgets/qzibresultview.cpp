#include "qzibresultview.h"

#include <QtCore/QTimer>
#include <QtWidgets/QScrollBar>

#include "qzibmainwindowinterface.h"
#include "qzibresultnode.h"

QzibResultView::QzibResultView(QWidget* parent) : QTreeView(parent)
{
    connect(this, &QTreeView::collapsed, this, &QzibResultView::sltTreeChanged);
    connect(this, &QTreeView::expanded, this, &QzibResultView::sltTreeChanged);
    connect(this, &QAbstractItemView::activated, this, &QzibResultView::sltNodeActivated);
}

int QzibResultView::messageColumnWidth(int w, int w0, int w1, bool scrollBarVisible)
{
    return qMax(200, w - w0 - w1 - 180 - (scrollBarVisible ? 30 : 10));
}

void QzibResultView::sltTreeChanged()
{
    resizeColumnToContents(0);
    resizeColumnToContents(1);
    setColumnWidth(2, messageColumnWidth(width(), columnWidth(0), columnWidth(1), verticalScrollBar()->isVisible()));
}

void QzibResultView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QTreeView::rowsInserted(parent, start, end);
    // Rows of a collapsed node are not on screen and do not count.
    if (m_fitPending || (parent.isValid() && !isExpanded(parent)))
        return;
    m_fitPending = true;
    QTimer::singleShot(0, this, [this] {
        m_fitPending = false;
        sltTreeChanged();
    });
}

void QzibResultView::sltNodeActivated(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    auto* node = dynamic_cast<QzibBackTraceResultNode*>(static_cast<QzibResultNode*>(index.internalPointer()));
    if (!node)
        return;
    if (auto* window = dynamic_cast<QzibMainWindowInterface*>(g_pMainWindow.load()))
        window->openScriptFile(node->fileName(), node->lineNumber());
}
