// CREATE TABLE ... AS query: the new table's columns read back with the kinds the query's columns
// had, computed ones included, and the table holds the query's records.
#include <sqlite3.h>

#include <filesystem>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// Each test starts from the sample tables that seedSample() writes; grabli.db, read by every test
// below, is one of them.
class CreateAsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    seedSample();
  }
  // "name:kind:size" of each column of the table's live result.
  std::vector<std::string> kinds(const std::string& table) {
    // Opens a live result on the whole table and formats each column exactly as k() does, so the
    // two vectors compare element by element.
    std::vector<std::string> out;
    auto c = open("SELECT * FROM " + table);
    for (const ColumnDesc& d : c->columns())
      out.push_back(d.name + ":" + std::to_string(static_cast<int>(d.kind)) + ":" +
                    std::to_string(d.size));
    return out;
  }
  // A kind with no width, such as Integer, keeps the default size 0, giving "Keyyy:<kind
  // number>:0".
  static std::string k(const char* name, FieldKind kind, int size = 0) {
    return std::string(name) + ":" + std::to_string(static_cast<int>(kind)) + ":" +
           std::to_string(size);
  }
};

// COUNT(*) reads back as LargeInt, AVG as Float, and the concatenation as String of size 12, while
// a plain column keeps the source's String of size 30.
TEST_F(CreateAsTest, TheCopyReadsBackWithTheSourcesKinds) {
  struct Want {
    const char* statement;
    std::vector<std::string> kinds;
  } cases[] = {
      {"CREATE TABLE t8.db AS SELECT * FROM grabli.db",
       {k("Keyyy", FieldKind::Integer), k("Price", FieldKind::Currency),
        k("Camera", FieldKind::Boolean), k("PhoneName", FieldKind::String, 30),
        k("Model", FieldKind::String, 30)}},
      {"CREATE TABLE t9.db AS SELECT Model, COUNT(*) AS N, AVG(Price) AS A, "
       "MAX(PhoneName) || '!' AS Best FROM grabli.db GROUP BY Model",
       {k("Model", FieldKind::String, 30), k("N", FieldKind::LargeInt), k("A", FieldKind::Float),
        k("Best", FieldKind::String, 12)}},
      // Names met twice are told apart as SQLite does; a column with no values is short text.
      {"CREATE TABLE t10.db AS SELECT Keyyy, Keyyy, 'x' AS keyyy FROM grabli.db WHERE 0",
       {k("Keyyy", FieldKind::Integer), k("Keyyy:1", FieldKind::Integer),
        k("keyyy:2", FieldKind::String, 20)}},
  };
  // All three tables are created before any is read back; ASSERT stops the test at the first
  // failed CREATE, so no comparison runs against a missing table.
  for (const Want& w : cases) {
    SCOPED_TRACE(w.statement);
    ASSERT_EQ(exec(w.statement), code::ok) << errors();
  }
  EXPECT_EQ(kinds("t8.db"), cases[0].kinds);
  EXPECT_EQ(kinds("t9.db"), cases[1].kinds);
  EXPECT_EQ(kinds("t10.db"), cases[2].kinds);
  // The count, the number of true Camera values and the Price total must match the source, showing
  // that the records were copied along with the columns.
  EXPECT_EQ(query("SELECT count(*), sum(Camera), sum(Price) FROM t8.db"),
            query("SELECT count(*), sum(Camera), sum(Price) FROM grabli.db"));
  EXPECT_EQ(query("SELECT Model, N FROM t9.db WHERE Model = 'Orbi'"), (Rows{{"Orbi", "5"}}));
}

TEST_F(CreateAsTest, TheCopyKeepsTheDialectsChecks) {
  // Camera is copied as Boolean, so 5 is refused; Model is copied as String of size 30, so 31
  // characters are refused.
  ASSERT_EQ(exec("CREATE TABLE t8.db AS SELECT Camera, Model FROM grabli.db"), code::ok);
  EXPECT_EQ(exec("UPDATE t8.db SET Camera = 5"), code::valueRefused);
  EXPECT_EQ(exec("UPDATE t8.db SET Model = '" + std::string(31, 'm') + "'"), code::valueRefused);
}

// The table is written through SQLite directly: Short holds a five-character value under
// NVARCHAR(3), and Qty holds 'n/a' under INTEGER.
TEST_F(CreateAsTest, AnotherProgramsTableIsCopiedWhateverItsCellsHold) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file("ext.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "CREATE TABLE ext (Short NVARCHAR(3), Qty INTEGER, Day DATE, Flag BIT);"
                         "INSERT INTO ext VALUES ('довше', 'n/a', '2024-01-02', 1), "
                         "('так', 5, NULL, 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the engine reads ext.db, so no lock of this connection remains on the file.
  sqlite3_close(other);
  ASSERT_EQ(exec("CREATE TABLE c.db AS SELECT * FROM ext.db"), code::ok) << errors();
  EXPECT_EQ(kinds("c.db"),
            (std::vector<std::string>{k("Short", FieldKind::String), k("Qty", FieldKind::String),
                                      k("Day", FieldKind::Date), k("Flag", FieldKind::Boolean)}));
  EXPECT_EQ(query("SELECT * FROM c.db"),
            (Rows{{"довше", "n/a", "2024-01-02", "1"}, {"так", "5", "NULL", "0"}}));
}

// A CREATE that fails on an unknown column must leave no t8.db file; a second CREATE is refused
// with tableExists, and IF NOT EXISTS returns ok without replacing the table, which still has only
// Model.
TEST_F(CreateAsTest, AFailedCopyLeavesNoTable) {
  EXPECT_EQ(exec("CREATE TABLE t8.db AS SELECT * FROM grabli.db WHERE nosuch = 1"),
            code::syntaxError);
  EXPECT_FALSE(std::filesystem::exists(file("t8.db")));
  ASSERT_EQ(exec("CREATE TABLE t8.db AS SELECT Model FROM grabli.db"), code::ok);
  EXPECT_EQ(exec("CREATE TABLE t8.db AS SELECT Model FROM grabli.db"), code::tableExists);
  EXPECT_EQ(exec("CREATE TABLE IF NOT EXISTS t8.db AS SELECT Price FROM grabli.db"), code::ok);
  EXPECT_EQ(kinds("t8.db"), (std::vector<std::string>{k("Model", FieldKind::String, 30)}));
}

}  // namespace
}  // namespace enginetest
