/*
 * Only forwards the parent to QTabWidget and adds no behaviour.
 */
#include "qzibtabwidget.h"

QzibTabWidget::QzibTabWidget(QWidget* parent)
    : QTabWidget(parent)
{
}
