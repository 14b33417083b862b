/*
 * A modal popup over the tab widget lists the tab titles in reverse of the given order. The
 * dialog, not the list, takes the keys: Ctrl+Tab and Ctrl+Shift+Tab move the highlight with
 * wrap-around. Releasing Ctrl, pressing a key without Ctrl, or losing the focus calls choose,
 * which maps the highlighted row back to a tab index and closes.
 */
#include "qzibswitchwidget.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabWidget>

QzibSwitchWidget::QzibSwitchWidget(bool direction, const QList<int>& order, QTabWidget* tabs)
    : QDialog(tabs, Qt::Dialog | Qt::CustomizeWindowHint), m_direction(direction), m_tabs(tabs),
      m_list(new QListWidget(this)), m_order(order)
{
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(202, 224, 241)));
    pal.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(202, 224, 241)));
    pal.setBrush(QPalette::All, QPalette::AlternateBase, QBrush(QColor(146, 192, 227)));
    setPalette(pal);
    m_list->setPalette(pal);
    const QIcon icon(QStringLiteral(":/images/script.png"));
    // insertItem at row 0 reverses the order. With order [2, 0, 1], the rows read tab 1, tab 0,
    // tab 2, so row r holds m_order[size-1-r], which is the mapping choose uses.
    for (int index : qAsConst(m_order))
        m_list->insertItem(0, new QListWidgetItem(icon, tabs->tabText(index)));
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The switcher itself takes the keys and notices losing the focus.
    m_list->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    if (m_list->count() > 0)
        m_list->setCurrentRow((m_direction || m_list->count() < 2) ? m_list->count() - 1 : 1);
}

QzibSwitchWidget::~QzibSwitchWidget() = default;

void QzibSwitchWidget::choose()
{
    const int row = m_list->currentRow();
    // With no current row there is nothing to choose: the switcher closes
    // and the current tab stays.
    if (row >= 0 && row < m_order.size())
        m_tabs->setCurrentIndex(m_order.at(m_order.size() - 1 - row));
    accept();
}

void QzibSwitchWidget::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int row = m_list->currentRow();
    const int count = m_list->count();
    if (event->key() == Qt::Key_Tab && mods == Qt::ControlModifier && row >= 0) {
        m_list->setCurrentRow(row + 1 < count ? row + 1 : 0);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backtab && mods == (Qt::ControlModifier | Qt::ShiftModifier) && row >= 0) {
        m_list->setCurrentRow(row > 0 ? row - 1 : count - 1);
        event->accept();
        return;
    }
    // Any key pressed without Ctrl ends the switch as a Ctrl release would. Other keys with Ctrl
    // held are ignored.
    if (!(mods & Qt::ControlModifier)) {
        event->accept();
        choose();
        return;
    }
    event->ignore();
}

void QzibSwitchWidget::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control) {
        choose();
        event->accept();
        return;
    }
    event->ignore();
}

void QzibSwitchWidget::focusOutEvent(QFocusEvent* event)
{
    QDialog::focusOutEvent(event);
    // Once the dialog is hidden, a focus loss no longer chooses.
    if (isVisible())
        choose();
}
