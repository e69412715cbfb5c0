#pragma once

#include <QList>

class QAbstractItemView;
class QModelIndex;

// The rows a table action applies to. A row the user clicked for the action (the row under a context
// menu) counts alone when it is not selected; when it is part of the selection, or no row was clicked,
// the action applies to every selected row. Rows are numbers of the table's model, the arranged objects,
// in ascending order; -1 (or anything outside the rows) means no row was clicked.
QList<int> TvFocusedRowIndexes(QList<int> selectedRows, int clickedRow, int rowCount);

// The same rule for a view: its selected rows and the row of `clicked` (invalid: none).
QList<int> TvFocusedRowIndexes(const QAbstractItemView &view, const QModelIndex &clicked);
