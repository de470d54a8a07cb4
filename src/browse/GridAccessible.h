// What a screen reader learns of the browse controls, through Qt's accessibility framework:
// the grid is a table (its title row as column headers, a cell per field of each record shown,
// each cell's text as displayed, the current cell focused and selected), and each navigator
// button is a push button named by its hint. The grid tells the framework when the records
// shown or the current cell change. User-interface thread only.
#pragma once

class TDBGrid;

namespace browse {

// Registers the interfaces with Qt's accessibility framework (once; later calls do nothing).
void installAccessibility();

// Notices from the grid: the records it shows changed (a new result, a scroll, a record read
// again), or its current cell moved.
void gridRecordsShown(TDBGrid* grid);
void gridCurrentMoved(TDBGrid* grid);

}  // namespace browse
