// The workbench's eleven example statements, run end to end as the data layer sends them
// (every line followed by CR LF) against the sample table.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// Each test starts from the seeded sample table grabli.db.
class ExamplesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    seedSample();
  }
  // Reads a value straight from the table file with SQLite, bypassing the engine.
  std::string fileQuery(const std::string& sql) {
    sqlite3* raw = nullptr;
    // SQLite alone opens the file, read-only. Column 0 of every row is joined with commas, and no
    // row gives "".
    sqlite3_open_v2(file("grabli.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW)
        out += std::string(out.empty() ? "" : ",") +
               reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return out;
  }
  std::vector<std::string> names(Cursor& c) {
    std::vector<std::string> out;
    // Names come in the cursor's column order.
    for (const ColumnDesc& d : c.columns()) out.push_back(d.name);
    return out;
  }
};

// The order that both SELECT * and the explicit list must give.
const std::vector<std::string> kAllColumns = {"Keyyy", "Price", "Camera", "PhoneName", "Model"};

TEST_F(ExamplesTest, QueriesGiveTheirRecords) {
  // Each example keeps the CR LF line ends it is sent with. The four plain queries stay live, that
  // is editable, results.
  auto all = open("SELECT * FROM grabli.db\r\n");
  const Rows everything = rows(*all);
  ASSERT_GE(everything.size(), 30u);
  EXPECT_EQ(names(*all), kAllColumns);
  EXPECT_TRUE(all->isLive());

  // With no space after a comma, the names and records match SELECT *.
  auto chosen = open("SELECT Keyyy, Price, Camera,PhoneName, Model FROM grabli.db\r\n");
  EXPECT_EQ(names(*chosen), kAllColumns);
  EXPECT_EQ(rows(*chosen), everything);
  EXPECT_TRUE(chosen->isLive());

  auto filtered = open("SELECT * FROM grabli.db\r\nWHERE ((Price>1000)AND(Camera=true))\r\n");
  Rows expected;
  // Camera reads as "1" for true, so the expected set comes from the full table with the same
  // test. At least three matches keep the check meaningful.
  for (const auto& r : everything)
    if (std::stod(r[1]) > 1000 && r[2] == "1") expected.push_back(r);
  EXPECT_GE(expected.size(), 3u);
  EXPECT_EQ(rows(*filtered), expected);
  EXPECT_TRUE(filtered->isLive());

  auto sorted = open("SELECT * FROM grabli.db\r\nORDER BY Model\r\n");
  const Rows bySorted = rows(*sorted);
  ASSERT_EQ(bySorted.size(), everything.size());
  // Model is compared as text, so the sort order is checked by string comparison.
  EXPECT_TRUE(std::is_sorted(bySorted.begin(), bySorted.end(),
                             [](const auto& a, const auto& b) { return a[4] < b[4]; }));
  EXPECT_TRUE(sorted->isLive());
}

TEST_F(ExamplesTest, DistinctGivesEachPairOnceInAReadOnlyCopy) {
  const Rows everything = query("SELECT * FROM grabli.db");
  std::set<std::vector<std::string>> pairs;
  for (const auto& r : everything) pairs.insert({r[4], r[3]});
  // Without repeated pairs, DISTINCT would drop nothing and the test would prove nothing.
  ASSERT_LT(pairs.size(), everything.size()) << "the sample needs repeated pairs";

  auto distinct = open("SELECT DISTINCT Model,PhoneName  FROM grabli.db\r\n");
  // A DISTINCT result is a read-only temporary copy rather than a live view.
  EXPECT_FALSE(distinct->isLive());
  EXPECT_TRUE(distinct->isTempCopy());
  const Rows got = rows(*distinct);
  EXPECT_EQ(std::set<std::vector<std::string>>(got.begin(), got.end()), pairs);
  EXPECT_EQ(got.size(), pairs.size());
  EXPECT_EQ(distinct->columns()[0].kind, FieldKind::String);
}

TEST_F(ExamplesTest, CreateTableWithTheKeyOnTheNextLine) {
  // The PRIMARY KEY clause sits after "; \r\n" and still belongs to the CREATE TABLE. The refused
  // duplicate Code at the end proves it.
  ASSERT_EQ(
      exec(
          "CREATE TABLE test_table.db (Code AUTOINC, Alp VARCHAR(50)); \r\nPRIMARY KEY (Code)\r\n"),
      code::ok)
      << errors();
  ASSERT_TRUE(std::filesystem::exists(file("test_table.db")));
  ASSERT_EQ(exec("INSERT INTO test_table.db (Alp) VALUES ('a'), ('b')"), code::ok) << errors();
  auto c = open("SELECT * FROM test_table.db");
  // AutoInc numbers the two records 1 and 2 without a value given.
  EXPECT_EQ(rows(*c), (Rows{{"1", "a"}, {"2", "b"}}));
  const ColumnDesc& code = c->columns()[0];
  EXPECT_EQ(code.kind, FieldKind::AutoInc);
  EXPECT_TRUE(code.readOnly);
  EXPECT_FALSE(code.required);
  EXPECT_EQ(c->columns()[1].kind, FieldKind::String);
  EXPECT_EQ(c->columns()[1].size, 50);
  // Code is the table's key: a second record with the same Code is refused.
  EXPECT_EQ(exec("INSERT INTO test_table.db (Code, Alp) VALUES (1, 'c')"), code::constraintFailed);
}

TEST_F(ExamplesTest, CreateIndexPutsTheIndexIntoTheTableFile) {
  ASSERT_EQ(exec("CREATE INDEX indTT ON grabli.db (Model, PhoneName)\r\n"), code::ok) << errors();
  // The index lives in grabli.db itself, under the table name without ".db". After DROP INDEX, the
  // same query finds no row.
  EXPECT_EQ(fileQuery("SELECT tbl_name FROM sqlite_schema WHERE type='index' AND name='indTT'"),
            "grabli");
  EXPECT_EQ(exec("DROP INDEX indTT"), code::ok) << errors();
  EXPECT_EQ(fileQuery("SELECT tbl_name FROM sqlite_schema WHERE type='index' AND name='indTT'"),
            "");
}

TEST_F(ExamplesTest, AlterTableAddsASmallIntegerField) {
  ASSERT_EQ(exec("ALTER TABLE grabli.db\r\nADD Note SMALLINT\r\n"), code::ok) << errors();
  auto c = open("SELECT * FROM grabli.db");
  ASSERT_EQ(c->columns().size(), 6u);
  EXPECT_EQ(c->columns()[5].name, "Note");
  EXPECT_EQ(c->columns()[5].kind, FieldKind::SmallInt);
  // 32767 is the largest 16-bit signed value, so 40000 is refused.
  EXPECT_EQ(exec("UPDATE grabli.db SET Note = 32767 WHERE Keyyy = 1"), code::ok);
  EXPECT_EQ(exec("UPDATE grabli.db SET Note = 40000 WHERE Keyyy = 1"), code::valueRefused);
}

TEST_F(ExamplesTest, UpdateAddsTenToEveryPriceOf500) {
  const Rows before = query("SELECT Keyyy, Price FROM grabli.db");
  // PRICE in a different case still names Price.
  ASSERT_EQ(exec("UPDATE grabli.db\r\nSET Price=Price+10 WHERE PRICE = 500\r\n"), code::ok)
      << errors();
  const Rows after = query("SELECT Keyyy, Price FROM grabli.db");
  ASSERT_EQ(before.size(), after.size());
  int changed = 0;
  // Both queries return the rows in the same order, so rows are matched by index. Only prices of
  // 500 move, to 510, and at least three must.
  for (std::size_t i = 0; i < before.size(); ++i) {
    const double was = std::stod(before[i][1]);
    EXPECT_EQ(std::stod(after[i][1]), was == 500 ? 510 : was) << before[i][0];
    changed += was == 500;
  }
  EXPECT_GE(changed, 3);
}

}  // namespace
}  // namespace enginetest
