// The record grid's test fixture; see GridFixture.h.
#include "GridFixture.h"

#include <sqlite3.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <filesystem>

#include "common/TempAliases.h"
#include "data/Exceptions.h"
#include "data/TField.h"
#include "forms/Colors.h"
#include "forms/Fonts.h"

namespace gridtest {
namespace fs = std::filesystem;

// Both statics are set up on the first call only, so every later call returns the same directory
// and the aliases object lives until the process ends.
const std::string& aliasDirectory() {
  static const testing_support::TempAliases aliases;
  static const std::string dir = aliases.directory("STANDARD1").string();
  return dir;
}

void execSql(const std::string& sql) {
  // Called first so that the alias exists before this query connects to STANDARD1.
  aliasDirectory();
  TQuery q("QueryExec");
  q.setDatabaseName("STANDARD1");
  q.SQL().setText(sql);
  // A statement with no result set makes Open throw ENoResultSet, which counts as success here;
  // any other exception reaches the caller.
  try {
    q.Open();
    q.Close();
  } catch (const ENoResultSet&) {
    // The statement ran; it simply yields no records.
  }
}

std::string makeTable(const std::string& base, const std::string& columns,
                      const std::string& fill) {
  std::string name = base;
  // Tries base, then base2, base3 and so on: with t.db and t2.db already present, base "t" gives
  // "t3".
  for (int n = 2; fs::exists(aliasDirectory() + "/" + name + ".db"); ++n)
    name = base + std::to_string(n);
  const std::string file = aliasDirectory() + "/" + name + ".db";
  execSql("CREATE TABLE " + name + " (" + columns + ")");
  // An empty fill leaves the new table with no rows and never opens the file directly.
  if (fill.empty()) return name;
  // Bulk rows go straight into the table file: the engine's own INSERT path is not under test.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // The fill text follows the quoted name, e.g. "VALUES (1, 'a'), (2, 'b')" inserts two rows.
  const std::string sql = "INSERT INTO \"" + name + "\" " + fill;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  // When no error occurred, error stays null, and sqlite3_free accepts null.
  sqlite3_free(error);
  sqlite3_close(db);
  return name;
}

void GridTest::SetUp() {
  aliasDirectory();
  window = std::make_unique<QWidget>();
  window->resize(800, 600);
  grid = new TDBGrid(window.get());
  grid->setGeometry(16, 80, 625, 361);
  grid->setColor(colorFromStored(7219208));
  grid->setFont(forms::formFont(1.0));
  grid->setFontColor(clAqua);
  grid->setFixedColor(clActiveCaption);
  grid->setTitleFont(forms::formFont(1.0));
  grid->setTitleFontColor(clWindow);
  other = new QPushButton("Other", window.get());
  other->setGeometry(664, 56, 137, 41);
  query.setDatabaseName("STANDARD1");
  query.setRequestLive(true);
  source.setDataSet(&query);
  grid->setDataSource(&source);
  window->show();
  // The window must be active so that the keys and clicks of the tests reach the grid.
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  grid->setFocus();
  // Slower than the watchers of tests that expect a box, so those answer theirs first.
  unexpectedBoxes = std::make_unique<QTimer>();
  unexpectedBoxes->setInterval(500);
  // Only boxes with the Critical icon are failed and rejected; other modal widgets are left alone.
  QObject::connect(unexpectedBoxes.get(), &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->icon() != QMessageBox::Critical) return;
    ADD_FAILURE() << "unexpected error box: " << box->text().toStdString();
    box->reject();
  });
  unexpectedBoxes->start();
}

void GridTest::TearDown() {
  // The timer goes first; the query is then closed while the grid bound to it still exists, and
  // resetting the window deletes the grid and the Other button it owns.
  unexpectedBoxes.reset();
  query.Close();
  window.reset();
}

void GridTest::open(const std::string& sql) {
  query.Close();
  query.SQL().setText(sql);
  query.Open();
  // Scroll bars show and hide through posted events, as in the running program.
  QCoreApplication::processEvents();
}

void GridTest::key(Qt::Key k, Qt::KeyboardModifiers mods) {
  QTest::keyClick(grid, k, mods);
}

void GridTest::click(QPoint pos) {
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}

std::string GridTest::currentText(const std::string& field) const {
  return query.fieldByName(field)->displayText();
}

QImage GridTest::picture() {
  return grid->grab().toImage();
}

}  // namespace gridtest
