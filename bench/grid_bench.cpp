// The record grid's painting cost on a 1,000,000-record result, offscreen: one full paint, one
// PgDn (the move and its repaint) and one Down on the bottom row (a one-row scroll that paints
// only the new row), each with its ratio to drawing the same cells' texts with plain QPainter
// calls, measured in the same run. Usage: grid_bench [records] (default 1000000).
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "browse/TDBGrid.h"
#include "data/TDataSource.h"
#include "data/TQuery.h"
#include "support/big_tables.h"
#include "forms/Colors.h"
#include "forms/Fonts.h"

namespace {

void press(QWidget* w, Qt::Key key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &down);
}

// The baseline: the shown cells' texts drawn one by one, with nothing else.
double plainTextPaint(TDBGrid& grid, QPixmap& target) {
  std::vector<std::pair<QRect, QString>> cells;
  for (int r = 0; r < grid.visibleRowCount(); ++r)
    for (int c = 0; c < grid.columnCount(); ++c)
      cells.emplace_back(grid.cellRect(c, r), grid.cellText(c, r));
  return bench::medianSeconds(21, [&] {
    QPainter p(&target);
    p.setFont(grid.font());
    p.setPen(clAqua);
    for (const auto& [rect, text] : cells) p.drawText(rect, Qt::AlignLeft | Qt::AlignTop, text);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  bench::BigTables tables({records});
  QApplication app(argc, argv);

  QWidget window;
  window.resize(800, 600);
  auto* grid = new TDBGrid(&window);
  grid->setGeometry(16, 80, 625, 361);
  grid->setFont(forms::formFont(1.0));
  grid->setColor(colorFromStored(7219208));
  grid->setFontColor(clAqua);
  grid->setFixedColor(clActiveCaption);
  grid->setTitleFont(forms::formFont(1.0));
  grid->setTitleFontColor(clWindow);
  TQuery query("Query1");
  TDataSource source;
  query.setDatabaseName("STANDARD1");
  query.setRequestLive(true);
  query.SQL().setText("SELECT * FROM " + bench::BigTables::tableName(records));
  source.setDataSet(&query);
  grid->setDataSource(&source);
  window.show();
  grid->setFocus();
  query.Open();
  QApplication::processEvents();

  QWidget* view = grid->viewport();
  QPixmap target(view->size());
  const double baseline = plainTextPaint(*grid, target);
  const std::string base = "plain_text_cells";
  bench::report(base, baseline * 1e3, "ms", baseline * 1e3, base);

  const double full = bench::medianSeconds(21, [&] { view->render(&target); });
  bench::report("grid_full_paint", full * 1e3, "ms", baseline * 1e3, base);

  const double pageDown = bench::medianSeconds(21, [&] {
    press(grid, Qt::Key_PageDown);
    view->repaint();
  });
  bench::report("grid_pgdn_repaint", pageDown * 1e3, "ms", baseline * 1e3, base);

  // Down on the bottom row moves the painted rows up by one: only the new row is painted.
  press(grid, Qt::Key_PageDown);
  QApplication::processEvents();
  const double lineDown = bench::medianSeconds(21, [&] {
    press(grid, Qt::Key_Down);
    QApplication::processEvents();
  });
  bench::report("grid_down_scroll_repaint", lineDown * 1e3, "ms", baseline * 1e3, base);
  query.Close();
  return 0;
}
