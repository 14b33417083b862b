#include "qzibresultview.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>

#include "qzibmainwindowinterface.h"
#include "qzibresultnode.h"

QzibResultView::QzibResultView(QWidget* parent) : QTreeView(parent)
{
    connect(this, &QTreeView::collapsed, this, &QzibResultView::sltTreeChanged);
    connect(this, &QTreeView::expanded, this, &QzibResultView::sltTreeChanged);
    connect(this, &QAbstractItemView::activated, this, &QzibResultView::sltNodeActivated);
    // The status column keeps its width; stretched, it would take only what
    // the message column leaves over, and shrink to nothing beside a
    // message column at its least width.
    header()->setStretchLastSection(false);
}

int QzibResultView::messageColumnWidth(int w, int w0, int w1, bool scrollBarVisible, int w3)
{
    // 180 is room for a status text in a small font; in a larger one the
    // status column is wider, and the message column leaves it all of it,
    // so the status texts show whole beside the message.
    return qMax(200, w - w0 - w1 - qMax(180, w3) - (scrollBarVisible ? 30 : 10));
}

int QzibResultView::statusColumnFirstWidth() const
{
    QStyleOptionViewItem option = viewOptions();
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("BadInternalError (0x80020000)");
    return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width();
}

void QzibResultView::setModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    if (!model)
        return;
    startStatusColumn();
    // A reset (the results cleared) gives the header its default widths
    // again; connected after the header, so this comes after it.
    connect(model, &QAbstractItemModel::modelReset, this, &QzibResultView::startStatusColumn, Qt::UniqueConnection);
}

void QzibResultView::startStatusColumn()
{
    if (model() && model()->columnCount() > StatusColumn)
        setColumnWidth(StatusColumn, statusColumnFirstWidth());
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

void QzibResultView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    // The message column follows the view's width, as the status column
    // keeps its own.
    sltTreeChanged();
}

void QzibResultView::fitColumns()
{
    if (!model())
        return;
    resizeColumnToContents(0);
    resizeColumnToContents(1);
    setColumnWidth(2, messageColumnWidth(width(), columnWidth(0), columnWidth(1), verticalScrollBarShown(),
                                         columnWidth(StatusColumn)));
}

bool QzibResultView::verticalScrollBarShown() const
{
    // The scroll area shows or hides the bar a turn of the event loop after
    // its range changed: the range says what it is about to be.
    switch (verticalScrollBarPolicy()) {
    case Qt::ScrollBarAlwaysOn: return true;
    case Qt::ScrollBarAlwaysOff: return false;
    default: return verticalScrollBar()->maximum() > verticalScrollBar()->minimum();
    }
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
