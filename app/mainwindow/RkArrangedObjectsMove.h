#pragma once

#include <QList>

#include <algorithm>

// Moves the objects at `indexes` of `objects` into the gap before `insertionIndex` (0 is above the first
// object, objects.size() below the last). The moved objects end up next to each other in their old
// relative order; the others keep theirs. Indexes outside the list are ignored, and so are repeats; an
// insertion index outside the list is taken as its nearer end.
template <class T> void RkMoveObjectsFromIndexes(QList<T> &objects, QList<int> indexes, int insertionIndex)
{
    const int count = int(objects.size());
    indexes.removeIf([count](int index) { return index < 0 || index >= count; });
    std::sort(indexes.begin(), indexes.end(), std::greater<int>());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    int gap = std::clamp(insertionIndex, 0, count);
    // Walking from the highest index down, an object below the gap is still where it was (every move so
    // far happened above it), while one at or after the gap has been pushed down by the objects already
    // inserted at the gap.
    int movedBelowGap = 0;
    for (const int index : indexes) {
        if (index < gap) {
            T object = objects.takeAt(index);
            --gap;
            objects.insert(gap, std::move(object));
        } else {
            T object = objects.takeAt(index + movedBelowGap);
            objects.insert(gap, std::move(object));
            ++movedBelowGap;
        }
    }
}

// How many of `indexes` lie above `row`: after a move to `row` the first moved object sits that many
// rows higher.
inline int RkRowsAboveRow(int row, const QList<int> &indexes)
{
    QList<int> distinct = indexes;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return int(std::count_if(distinct.begin(), distinct.end(), [row](int index) { return index < row; }));
}
