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
    if (m_fitPending)
        return;
    m_fitPending = true;
    QTimer::singleShot(0, this, [this] {
        // Measuring may lay out rows still pending: that is this fit's own.
        fitColumns();
        m_fitPending = false;
    });
}

void QzibResultView::doItemsLayout()
{
    QTreeView::doItemsLayout();
    sltTreeChanged();
}

void QzibResultView::fitColumns()
{
    if (!model())
        return;
    resizeColumnToContents(0);
    resizeColumnToContents(1);
    setColumnWidth(2, messageColumnWidth(width(), columnWidth(0), columnWidth(1), verticalScrollBar()->isVisible()));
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
