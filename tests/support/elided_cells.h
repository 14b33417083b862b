// Finding cut-off names in a tree view: a cell whose contents (icon, text and
// margins, as the view's delegate measures them) are wider than the cell is
// drawn elided, with "…". A check over the rows on screen after a load or an
// expansion:
//
//     EXPECT_EQ(kxtest::elidedCells(view, {0, 1}), QStringList());
#pragma once

#include <initializer_list>

#include <QtCore/QStringList>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QTreeView>

namespace kxtest {

// The cells of the given columns in the rows the viewport shows that do not
// show their contents whole, as "text (shown width < wanted width)".
inline QStringList elidedCells(const QTreeView& view, std::initializer_list<int> columns)
{
    QStringList cut;
    const QRect shown = view.viewport()->rect();
    const QAbstractItemModel* model = view.model();
    if (!model || model->rowCount() == 0)
        return cut;
    for (QModelIndex row = model->index(0, 0); row.isValid(); row = view.indexBelow(row)) {
        const QRect rowRect = view.visualRect(row);
        if (rowRect.bottom() < shown.top())
            continue;
        if (rowRect.top() > shown.bottom())
            break;
        for (int column : columns) {
            const QModelIndex cell = row.siblingAtColumn(column);
            const int wanted = view.sizeHintForIndex(cell).width();
            const int width = view.visualRect(cell).width();
            if (width < wanted)
                cut << QStringLiteral("%1 (%2 < %3)").arg(cell.data().toString()).arg(width).arg(wanted);
        }
    }
    return cut;
}

} // namespace kxtest
