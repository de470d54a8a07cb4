// Fixture of the record grid's widget tests: a grid configured as the window configures it,
// bound through a data source to a live query on table files in this process's own temporary
// alias directory (the engine's configuration file points there). Test code only.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <string>

#include "browse/TDBGrid.h"
#include "data/TDataSource.h"
#include "data/TQuery.h"

#include <QPushButton>
#include <QTimer>

namespace gridtest {

// Points the engine at a fresh temporary directory as alias STANDARD1; once per process,
// before the first connection. Returns the directory.
const std::string& aliasDirectory();

// Runs a statement that yields no result (CREATE, INSERT, UPDATE...) on its own query.
void execSql(const std::string& sql);

// Creates a table file with the columns given as SQL and the records that the text `fill`
// gives after "INSERT INTO <table> " (may be empty). Returns the table's name: `name`, with a
// number added when this process made that name before.
std::string makeTable(const std::string& name, const std::string& columns, const std::string& fill);

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Closes Query1, gives it the statement and opens it (live requested).
  void open(const std::string& sql);
  // A key pressed on the grid, with modifiers.
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier);
  // Left mouse press and release at a point of the grid's viewport.
  void click(QPoint pos);
  // The current record's value in a column, as text.
  std::string currentText(const std::string& field) const;
  // The grid rendered as the user sees it.
  QImage picture();

  TQuery query{"Query1"};
  TDataSource source;
  std::unique_ptr<QWidget> window;
  TDBGrid* grid = nullptr;       // owned by window
  QPushButton* other = nullptr;  // another control to take the focus
  // Fails the test on an error box that nobody was waiting for, and closes it.
  std::unique_ptr<QTimer> unexpectedBoxes;
};

}  // namespace gridtest
