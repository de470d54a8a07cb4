// Tables made by other SQLite programs: every column shows, with the kind its declared type
// means by SQLite's affinity rules (or its values, where the type says nothing), and a value that
// does not fit its column's kind shows as its text and can be typed over.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "data/TField.h"
#include "support/TempAlias.h"

namespace {

struct Case {
  const char* column;
  const char* declared;  // as another program writes it; "" for none
  const char* value;     // SQL literal stored in the one record
  TFieldType kind;
  int size;  // characters, for a String; 0 for none or no limit
  const char* text;
};

const Case kCases[] = {
    {"Name", "NVARCHAR(40)", "'Оксана'", ftString, 40, "Оксана"},
    {"Note", "TEXT", "'довгий текст без межі'", ftString, 0, "довгий текст без межі"},
    {"Code", "CHARACTER VARYING", "'К-7'", ftString, 0, "К-7"},
    {"Age", "INT", "42", ftInteger, 0, "42"},
    {"Big", "UNSIGNED BIG INT", "9007199254740993", ftLargeint, 0, "9007199254740993"},
    {"Rate", "DOUBLE", "2.5", ftFloat, 0, "2.5"},
    {"Share", "REAL", "0.25", ftFloat, 0, "0.25"},
    {"Amount", "DECIMAL(10,2)", "12.75", ftBCD, 0, "12.75"},
    {"Plain", "NUMERIC", "7", ftFloat, 0, "7"},
    {"Active", "BIT", "1", ftBoolean, 0, "True"},
    {"Closed", "BOOLEAN", "0", ftBoolean, 0, "False"},
    {"Born", "DATE", "'2001-09-11'", ftDate, 0, "2001-09-11"},
    {"Seen", "DATETIME", "'2024-02-29 13:45:00'", ftDateTime, 0, "2024-02-29 13:45:00"},
    {"At", "TIME", "'07:30:00'", ftTime, 0, "07:30:00"},
    {"Photo", "BLOB", "x'FFD8FF'", ftBlob, 0, "(BLOB)"},
    {"Tag", "BLOB", "'мітка'", ftString, 0, "мітка"},  // BLOB affinity holding text
    {"Untyped", "", "'змішане'", ftString, 0, "змішане"},
    {"Count", "", "17", ftLargeint, 0, "17"},
    // A value the declared kind cannot hold: its text, never a 0 or nothing.
    {"Qty", "INTEGER", "'немає'", ftInteger, 0, "немає"},
    {"Price", "FLOAT", "'n/a'", ftFloat, 0, "n/a"},
    {"Half", "INTEGER", "1.5", ftInteger, 0, "1.5"},
};

// Runs SQL on the table file with the plain library, as another program would.
std::string sqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    out = std::string("error: ") + sqlite3_errmsg(db);
  } else if (int rc = sqlite3_step(st); rc == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      out += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
  } else if (rc != SQLITE_DONE) {
    out = std::string("error: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class ForeignTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string columns, values;
    for (const Case& c : kCases) {
      columns += std::string(columns.empty() ? "" : ", ") + "\"" + c.column + "\" " + c.declared;
      values += std::string(values.empty() ? "" : ", ") + c.value;
    }
    ASSERT_EQ(sqlite(path(), "CREATE TABLE ext (" + columns + ")"), "");
    ASSERT_EQ(sqlite(path(), "INSERT INTO ext VALUES (" + values + ")"), "");
  }
  std::string path() const { return alias.dir() + "/ext.db"; }

  TempAlias alias;
};

TEST_F(ForeignTable, EveryColumnShowsWithTheKindItsTypeMeans) {
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "copied");
    auto q = alias.open("SELECT * FROM ext.db", live);
    EXPECT_EQ(q->canModify(), live);
    ASSERT_EQ(q->fieldCount(), static_cast<int>(std::size(kCases)));
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.column);
      TField* f = q->findField(c.column);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->dataType(), c.kind);
      if (c.kind == ftString) {
        EXPECT_EQ(f->size(), c.size);
      }
      EXPECT_EQ(f->displayText(), c.text);
    }
  }
}

TEST_F(ForeignTable, TextOfNoLengthIsAsWideAsItsValuesUpToACap) {
  sqlite(path(), "INSERT INTO ext (Note, Untyped) VALUES ('" + std::string(300, 'x') + "', 'ab')");
  auto q = alias.open("SELECT Note, Code, Untyped FROM ext.db");
  EXPECT_EQ(q->fieldByName("Note")->displayWidth(), 50) << "the longest value, capped";
  EXPECT_EQ(q->fieldByName("Code")->displayWidth(), 3) << "the longest value";
  EXPECT_EQ(q->fieldByName("Untyped")->displayWidth(), 7);
  q->Last();
  EXPECT_EQ(q->fieldByName("Note")->displayText(), std::string(300, 'x')) << "never cut";
}

TEST_F(ForeignTable, AValueOfAnotherKindCanBeTypedOver) {
  auto q = alias.open("SELECT Qty, Price, Note FROM ext.db");
  q->Edit();
  q->fieldByName("Qty")->setText("12");
  q->fieldByName("Price")->setText("3.5");
  q->fieldByName("Note")->setText(std::string(400, 'y'));
  q->Post();
  EXPECT_EQ(sqlite(path(), "SELECT typeof(Qty), Qty, typeof(Price), Price, length(Note) FROM ext"),
            "integer|12|real|3.5|400");
  EXPECT_EQ(q->fieldByName("Qty")->displayText(), "12");
  EXPECT_EQ(sqlite(path(), "SELECT Name, Tag, Untyped FROM ext"), "Оксана|мітка|змішане")
      << "fields not typed over keep their stored values";
}

}  // namespace
