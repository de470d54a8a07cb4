// Fixture of the navigator's tests over real table files: a temporary alias directory per test
// program, a live query bound through a data source to a bar in a shown window, and helpers
// that run statements and read which buttons are enabled. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <string>

#include "browse/TDBNavigator.h"
#include "common/TempAliases.h"
#include "data/Exceptions.h"
#include "data/TDataSource.h"
#include "data/TQuery.h"
#include "navigator_support.h"

namespace navtest {

inline const QStringList kHints = {"Перший запис", "Попередній", "Наступний",  "Останній запис",
                                   "Вставити",     "Видалити",   "Редагувати", "Зберегти",
                                   "Відмінити",    "Обновити"};
inline const char* const kButtonNames[kNavButtonCount] = {
    "First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};

class NavigatorOnData : public ::testing::Test {
 protected:
  // One alias directory per test program: CTest runs the programs' tests in parallel
  // processes, each of which makes its own.
  static void SetUpTestSuite() { static const testing_support::TempAliases aliases; }

  void SetUp() override {
    static int tables = 0;
    table_ = "phones" + std::to_string(++tables);
    query.setDatabaseName("STANDARD1");
    query.setRequestLive(true);
    source.setDataSet(&query);
    window.resize(700, 120);
    editor->setGeometry(24, 0, 200, 24);
    bar->setGeometry(24, 40, 610, 33);
    bar->setHints(kHints);
    bar->setRepeatDelays(40, 10);
    bar->setDataSource(&source);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    editor->setFocus();
  }

  void TearDown() override { query.Close(); }

  // Runs a statement that changes the database (and so gives no result).
  void run(const std::string& sql) {
    query.Close();
    query.SQL().setText(sql);
    EXPECT_THROW(query.Open(), ENoResultSet) << sql;
  }
  void open(const std::string& sql) {
    query.Close();
    query.SQL().setText(sql);
    query.Open();
  }
  // A table of `rows` phones, Keyyy 1 .. rows, and a live result of them in key order. With
  // `requiredModel` the table also has a column Model that must have a value.
  void openPhones(int rows, bool requiredModel = false) {
    run("CREATE TABLE " + table_ + " (Keyyy INTEGER, PhoneName VARCHAR(20)" +
        (requiredModel ? ", Model VARCHAR(10) NOT NULL" : "") + ")");
    std::string insert;
    for (int i = 1; i <= rows; ++i) {
      insert += i == 1 ? "INSERT INTO " + table_ + " VALUES " : ", ";
      insert += "(" + std::to_string(i) + ", 'phone " + std::to_string(i) + "'" +
                (requiredModel ? ", 'm'" : "") + ")";
    }
    if (rows > 0) run(insert);
    open("SELECT * FROM " + table_ + " ORDER BY Keyyy");
  }
  std::int64_t key() { return query.fieldByName("Keyyy")->asInteger(); }

  // The enabled buttons by name, in button order, separated by blanks.
  std::string enabled() const {
    std::string names;
    for (int i = 0; i < kNavButtonCount; ++i) {
      if (!bar->button(static_cast<TNavigateBtn>(i))->isEnabled()) continue;
      names += (names.empty() ? "" : " ") + std::string(kButtonNames[i]);
    }
    return names;
  }
  QWidget* button(TNavigateBtn which) const { return bar->button(which); }

  std::string table_;
  TQuery query{"Query1"};
  TDataSource source;
  QWidget window;
  QLineEdit* editor = new QLineEdit(&window);  // stands in for the grid, which keeps the focus
  TDBNavigator* bar = new TDBNavigator(&window);
};

}  // namespace navtest
