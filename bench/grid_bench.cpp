// The record grid's painting cost on a 1,000,000-record result, offscreen: one full paint, one
// PgDn (the move and its repaint) and one Down on the bottom row (a one-row scroll that paints
// only the new row), each with its ratio to drawing the same cells' texts with plain QPainter
// calls, measured in the same run. A move's figure is the key and the painting the grid asks
// for, as the event loop does it. The baseline draws each shown cell's text as the grid
// places it (the same font, box, alignment and cell clip). Times are processor times; the
// baseline's runs alternate with the grid's and a ratio is the median of the ratios of
// neighbouring runs, so a busy machine slows both sides of each ratio alike. Usage: grid_bench [records] (default 1000000).
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "browse/TDBGrid.h"
#include "data/TField.h"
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

struct Cell {
  QRect rect;
  QString text;
  Qt::Alignment align;
};

// The baseline's work: the shown cells' texts, each drawn into the grid's text box of its cell
// (2 px in on the left, 3 px on the right, 2 px from the top) with its column's alignment,
// clipped to the cell, with nothing else.
std::vector<Cell> shownCells(TDBGrid& grid) {
  std::vector<Cell> cells;
  for (int r = 0; r < grid.visibleRowCount(); ++r)
    for (int c = 0; c < grid.columnCount(); ++c) {
      const TField* field = grid.columnField(c);
      const bool right = field && field->alignment() == taRightJustify;
      cells.push_back({grid.cellRect(c, r), grid.cellText(c, r),
                       (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop});
    }
  return cells;
}

void plainTextPaint(const TDBGrid& grid, const std::vector<Cell>& cells, QPixmap& target) {
  QPainter p(&target);
  p.setFont(grid.font());
  p.setPen(clAqua);
  for (const Cell& cell : cells) {
    p.setClipRect(cell.rect);
    p.drawText(cell.rect.adjusted(2, 2, -3, 0), cell.align | Qt::TextSingleLine, cell.text);
  }
}

// The processor time fn takes in all the process's threads (Qt fills large areas on helper
// threads): on a shared machine, the time others take the processor for is left out.
double seconds(const std::function<void()>& fn) {
  timespec start{}, end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  fn();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) +
         static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A figure: the median time of fn and the median of its ratios to the baseline, each run of
// fn right after one of the baseline's (so both meet the machine in the same state).
struct Figure {
  double ms = 0;
  double ratio = 0;
};
Figure paired(int repeats, const std::function<void()>& baseline, const std::function<void()>& fn,
              std::vector<double>& baseTimes) {
  std::vector<double> times, ratios;
  for (int i = 0; i < repeats; ++i) {
    const double base = seconds(baseline);
    const double t = seconds(fn);
    baseTimes.push_back(base);
    times.push_back(t);
    ratios.push_back(base > 0 ? t / base : 0);
  }
  return {median(times) * 1e3, median(ratios)};
}

void print(const std::string& name, const Figure& f, const std::string& baselineName) {
  std::printf("%s %.4g ms ratio=%.3g baseline=%s\n", name.c_str(), f.ms, f.ratio,
              baselineName.c_str());
  std::fflush(stdout);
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
  const std::vector<Cell> cells = shownCells(*grid);
  const auto baseline = [&] { plainTextPaint(*grid, cells, target); };
  std::vector<double> baseTimes;
  constexpr int kRepeats = 101;

  const auto keyAndPaint = [&](Qt::Key key) {
    return [grid, key] {
      press(grid, key);
      QApplication::processEvents();
    };
  };
  const Figure full = paired(kRepeats, baseline, [&] { view->render(&target); }, baseTimes);
  const Figure pageDown = paired(kRepeats, baseline, keyAndPaint(Qt::Key_PageDown), baseTimes);
  // Down on the bottom row moves the painted rows up by one: only the new row is painted.
  keyAndPaint(Qt::Key_PageDown)();
  const Figure lineDown = paired(kRepeats, baseline, keyAndPaint(Qt::Key_Down), baseTimes);

  const std::string name = "plain_text_cells";
  print(name, {median(baseTimes) * 1e3, 1}, name);
  print("grid_full_paint", full, name);
  print("grid_pgdn_repaint", pageDown, name);
  print("grid_down_scroll_repaint", lineDown, name);
  query.Close();
  return 0;
}
