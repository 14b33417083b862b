/*
 * Keeps m_tabOrder, tab indexes with the most recently current last, in step with the tabs.
 * currentChanged moves the new index to the end, tabRemoved drops the closed tab and shifts higher
 * indexes down, and tabMoved swaps the two moved indexes. The shortcuts hand that list to a modal
 * QzibSwitchWidget.
 */
#include "qzibtabwidget.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QTabBar>

#include "qzibswitchwidget.h"

QzibTabWidget::QzibTabWidget(QWidget* parent) : QTabWidget(parent)
{
    connect(tabBar(), &QTabBar::tabMoved, this, &QzibTabWidget::sltTabMoved);
    connect(this, &QTabWidget::currentChanged, this, &QzibTabWidget::sltCurrentChanged);
}

QzibTabWidget::~QzibTabWidget() = default;

void QzibTabWidget::sltCurrentChanged(int index)
{
    if (index == -1) {
        m_tabOrder.clear();
        return;
    }
    m_tabOrder.removeAll(index);
    m_tabOrder.append(index);
}

void QzibTabWidget::tabInserted(int) {}

void QzibTabWidget::tabRemoved(int index)
{
    QList<int> order;
    for (int entry : qAsConst(m_tabOrder)) {
        // Removing tab 1 from the order [0, 2, 1] gives [0, 1].
        if (entry > index)
            order.append(entry - 1);
        else if (entry < index)
            order.append(entry);
    }
    m_tabOrder = order;
}

void QzibTabWidget::sltTabMoved(int from, int to)
{
    const int fromAt = m_tabOrder.indexOf(from);
    const int toAt = m_tabOrder.indexOf(to);
    // Only these two indexes trade places: after moving tab 0 to 1, the order [0, 1] reads [1, 0].
    if (fromAt >= 0)
        m_tabOrder[fromAt] = to;
    if (toAt >= 0)
        m_tabOrder[toAt] = from;
}

void QzibTabWidget::runSwitcher(bool direction)
{
    auto* switcher = new QzibSwitchWidget(direction, m_tabOrder, this);
    switcher->exec();
    // The tab widget is the switcher's parent, so without this delete it would keep every switcher
    // made.
    delete switcher;
}

void QzibTabWidget::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // With no tabs, the shortcuts are ignored and pass on.
    if (currentIndex() != -1) {
        if (event->key() == Qt::Key_Tab && mods == Qt::ControlModifier) {
            runSwitcher(false);
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Backtab && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
            runSwitcher(true);
            event->accept();
            return;
        }
    }
    event->ignore();
}

void QzibTabWidget::keyReleaseEvent(QKeyEvent* event)
{
    event->ignore();
}

void QzibTabWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::MiddleButton)
        return;
    // event->pos() is in this widget's coordinates, so it is mapped into the tab bar's coordinates
    // before tabAt.
    const int index = tabBar()->tabAt(tabBar()->mapFrom(this, event->pos()));
    if (index >= 0)
        emit tabCloseRequested(index);
}
