/*
 * Picks the rows an action on a list applies to: the selection, or only the clicked row when the
 * click falls outside it.
 */
#include "app/toolkit/TvFocusedRows.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <algorithm>

QList<int> TvFocusedRowIndexes(QList<int> selectedRows, int clickedRow, int rowCount)
{
    // Example: a selection of {3,1,1,9} with 5 rows keeps {1,3}; a click on row 4 gives {4}, while
    // a click on row 3, or no click, gives {1,3}.
    selectedRows.removeIf([rowCount](int row) { return row < 0 || row >= rowCount; });
    std::sort(selectedRows.begin(), selectedRows.end());
    selectedRows.erase(std::unique(selectedRows.begin(), selectedRows.end()), selectedRows.end());
    if (clickedRow >= 0 && clickedRow < rowCount && !selectedRows.contains(clickedRow))
        return {clickedRow};
    return selectedRows;
}

QList<int> TvFocusedRowIndexes(const QAbstractItemView &view, const QModelIndex &clicked)
{
    const QAbstractItemModel *model = view.model();
    if (!model)
        return {};
    QList<int> selected;
    // selectedIndexes holds one index per selected cell, so a selection over several columns
    // repeats rows, which the overload above removes.
    if (const QItemSelectionModel *selection = view.selectionModel())
        for (const QModelIndex &index : selection->selectedIndexes())
            selected << index.row();
    const int clickedRow = clicked.isValid() && clicked.model() == model ? clicked.row() : -1;
    return TvFocusedRowIndexes(selected, clickedRow, model->rowCount());
}
