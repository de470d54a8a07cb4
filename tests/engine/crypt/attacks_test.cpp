// Protected tables under attack by someone who can change the files but knows no password (an
// edited crash journal is reported as damage and never played back, a page put back from an
// older copy of the file is damage), and what another running copy sees when the password
// changes under a result it has open.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>

#include "support/engine_fixture.h"
#include "support/second_run.h"

namespace enginetest {
namespace {
using namespace engine;
namespace fs = std::filesystem;

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

constexpr std::size_t kPage = 4096;

// The bytes of page `n` (from 1) of a stored file, and the file with them in place of its own.
std::string pageOf(const std::string& file, std::size_t n) {
  return file.substr((n - 1) * kPage, kPage);
}
std::string withPage(std::string file, std::size_t n, const std::string& page) {
  file.replace((n - 1) * kPage, kPage, page);
  return file;
}

class AttackTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(exec("CREATE TABLE big.db (k AUTOINC, t VARCHAR(200))"), code::ok);
    ASSERT_EQ(exec("INSERT INTO big.db (t) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + "
                   "1 FROM s WHERE x < 3000) SELECT printf('%0120d', x) FROM s"),
              code::ok);
    ASSERT_EQ(exec("ALTER TABLE big.db SET PASSWORD 'pw'"), code::ok) << errors();
  }
};

// A writer's transaction caught with pages already in the file (a small page cache spills them
// early), as a crash leaves it: the table file and its hot journal copied under a new name.
// The copy opens with the same password (same salt, same key).
TEST_F(AttackTest, AnEditedCrashJournalIsDamageAndIsNeverPlayedBack) {
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file("big.db").c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA cache_size = 8; BEGIN; UPDATE big SET t = 'changed' || k",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer);
  const std::string table = readFile(file("big.db"));
  const std::string journal = readFile(file("big.db-journal"));
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);

  const std::size_t sector = be32(journal, 20), page = be32(journal, 24);
  const std::size_t record = page + 8;
  ASSERT_EQ(page, 4096u);
  ASSERT_GT(be32(journal, 8), 2u) << "the journal was synced with its records counted";
  ASSERT_GE(journal.size(), sector + 3 * record);
  struct Case {
    const char* edit;
    std::string bytes;
  };
  std::vector<Case> cases = {{"none", journal}};
  auto edited = [&](const char* what, auto change) {
    std::string j = journal;
    change(j);
    cases.push_back({what, j});
  };
  edited("two records' page numbers swapped", [&](std::string& j) {
    for (int i = 0; i < 4; ++i) std::swap(j[sector + i], j[sector + record + i]);
  });
  edited("the record count lowered", [&](std::string& j) { j[11] = static_cast<char>(j[11] - 1); });
  edited("the original size in pages lowered", [&](std::string& j) { j[19] = 1, j[18] = j[17] = 0; });
  edited("a record's checksum changed", [&](std::string& j) { j[sector + record - 1] ^= 1; });
  edited("the journal cut after its first record",
         [&](std::string& j) { j.resize(sector + record); });
  edited("a record's page image changed", [&](std::string& j) { j[sector + 100] ^= 1; });

  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "hot" + std::to_string(++n) + ".db";
    writeFile(file(name), table);
    writeFile(file(name + "-journal"), c.bytes);
    if (c.edit == std::string("none")) {
      // The journal as the crash left it: played back, every record as before the update.
      EXPECT_EQ(query("SELECT count(*), sum(t LIKE 'changed%') FROM " + name),
                (Rows{{"3000", "0"}}));
      EXPECT_FALSE(fs::exists(file(name + "-journal")));
      continue;
    }
    EXPECT_EQ(readAll("SELECT * FROM " + name), code::tableDamaged) << c.edit << "\n" << errors();
    EXPECT_TRUE(readFile(file(name)) == table) << c.edit << ": nothing was played back";
    EXPECT_TRUE(readFile(file(name + "-journal")) == c.bytes) << c.edit << ": the journal is kept";
  }
  EXPECT_EQ(query("SELECT count(*) FROM big.db"), (Rows{{"3000"}}));
}

// A change caught half written, as a crash leaves it, whether it grew the file or not: the
// journal is played back and the table opens as it was before the change, every page of it
// checked as current again.
TEST_F(AttackTest, AChangeCaughtHalfWrittenIsPlayedBackWhetherOrNotItGrewTheFile) {
  const char* changes[] = {
      "UPDATE big SET t = 'changed' || k",
      "INSERT INTO big (t) SELECT 'changed' || t FROM big",
  };
  int n = 0;
  for (const char* change : changes) {
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file("big.db").c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, (std::string("PRAGMA cache_size = 8; BEGIN; ") + change).c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(writer);
    const std::string name = "caught" + std::to_string(++n) + ".db";
    writeFile(file(name), readFile(file("big.db")));
    writeFile(file(name + "-journal"), readFile(file("big.db-journal")));
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_EQ(query("SELECT count(*), sum(t LIKE 'changed%') FROM " + name),
              (Rows{{"3000", "0"}}))
        << change << "\n" << errors();
    EXPECT_FALSE(fs::exists(file(name + "-journal"))) << change;
    EXPECT_EQ(readAll("SELECT * FROM " + name, true), code::ok) << change << "\n" << errors();
  }
}

// A page put back from an older copy of the same file authenticates under the same key, but it
// is not the page's current version: the table is damaged. So is the record of the versions
// kept after the last page when it is put back, cut off or changed. The file as it is, or
// copied whole under another name, opens.
TEST_F(AttackTest, APageFromAnOlderCopyOfTheFileIsDamage) {
  const std::string before = readFile(file("big.db"));
  ASSERT_EQ(exec("UPDATE big.db SET t = 'changed' WHERE k = 1500"), code::ok) << errors();
  const std::string after = readFile(file("big.db"));
  ASSERT_EQ(after.size(), before.size());
  const std::size_t pages = after.size() / kPage;
  std::size_t changed = 0;  // the page of record 1500, which the update wrote anew
  for (std::size_t k = 2; k <= pages; ++k)
    if (pageOf(before, k) != pageOf(after, k)) changed = k;
  ASSERT_GT(changed, 1u);
  const std::size_t tail = pages * kPage;
  const std::size_t entry = tail + (changed - 1) * 16;
  std::string pageAndEntry = withPage(after, changed, pageOf(before, changed));
  pageAndEntry.replace(entry, 16, before.substr(entry, 16));
  std::string tailChanged = after;
  tailChanged[tail + 5] = static_cast<char>(tailChanged[tail + 5] ^ 1);
  const struct {
    const char* what;
    std::string bytes;
    Code expected;
  } cases[] = {
      {"the file as it is", after, code::ok},
      {"the changed page from the older copy", withPage(after, changed, pageOf(before, changed)),
       code::tableDamaged},
      {"that page and its version from the older copy", pageAndEntry, code::tableDamaged},
      {"page 1 from the older copy", withPage(after, 1, pageOf(before, 1)), code::tableDamaged},
      {"the versions from the older copy", after.substr(0, tail) + before.substr(tail),
       code::tableDamaged},
      {"the versions cut off", after.substr(0, tail), code::tableDamaged},
      {"a version changed", tailChanged, code::tableDamaged},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "older" + std::to_string(++n) + ".db";
    writeFile(file(name), c.bytes);
    EXPECT_EQ(readAll("SELECT * FROM " + name), c.expected) << c.what << "\n" << errors();
    EXPECT_EQ(readAll("SELECT * FROM " + name, true), c.expected) << c.what;
  }
  EXPECT_EQ(query("SELECT t FROM big.db WHERE k = 1500"), (Rows{{"changed"}}));
}

// A table protected by an earlier version of the program, whose file records no versions,
// opens with its password; from its next change on, its pages are checked like any other's.
TEST_F(AttackTest, ATableProtectedByAnEarlierVersionOpensAndIsCheckedFromItsNextChange) {
  const std::string earlier = readFile(sourceDir() + "/tests/engine/crypt/earlier_format.db");
  ASSERT_EQ(earlier.size(), 2 * kPage);
  writeFile(file("earlier.db"), earlier);
  eng.addPassword("earlier");
  EXPECT_EQ(query("SELECT who, mark FROM earlier.db ORDER BY id"),
            (Rows{{"Олена", "5"}, {"Петро", "4"}, {"Ірина", "3"}}));
  ASSERT_EQ(exec("UPDATE earlier.db SET mark = 1 WHERE id = 2"), code::ok) << errors();
  const std::string changed = readFile(file("earlier.db"));
  EXPECT_EQ(query("SELECT mark FROM earlier.db WHERE id = 2"), (Rows{{"1"}}));
  writeFile(file("spliced.db"), withPage(changed, 2, pageOf(earlier, 2)));
  EXPECT_EQ(readAll("SELECT * FROM spliced.db"), code::tableDamaged) << errors();
}

// The files this process has open that are deleted: SQLite's temporary files, which it
// removes from their directory as it makes them.
std::vector<std::string> deletedOpenFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.ends_with(" (deleted)")) out.push_back(readFile(fd.path().string()));
  }
  return out;
}

// A result of a protected table large enough to spill out of memory (its copy, and SQLite's
// sorting for DISTINCT) leaves no cell value readable in a temporary file.
TEST_F(AttackTest, NoTemporaryFileHoldsAProtectedCellInTheClear) {
  const std::string cell = "Zebra-Confidential-";
  ASSERT_EQ(exec("CREATE TABLE pupils.db (who VARCHAR(60), mark INTEGER)"), code::ok);
  ASSERT_EQ(exec("INSERT INTO pupils.db WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                 "FROM s WHERE x < 60000) SELECT '" + cell + "' || x || printf('%030d', x), x % 5 "
                 "FROM s"),
            code::ok);
  ASSERT_EQ(exec("ALTER TABLE pupils.db SET PASSWORD 'pw'"), code::ok) << errors();
  for (const bool live : {false, true}) {
    Code c = code::ok;
    auto cursor = open("SELECT DISTINCT who, mark FROM pupils.db ORDER BY mark DESC, who", live, &c);
    ASSERT_EQ(c, code::ok) << errors();
    Record r;
    ASSERT_EQ(cursor->next(&r), code::ok);
    ASSERT_EQ(cursor->setToSeqNo(50000), code::ok) << errors();
    std::size_t bytes = 0;
    for (const std::string& content : deletedOpenFiles()) {
      bytes += content.size();
      EXPECT_EQ(content.find(cell), std::string::npos) << (live ? "live" : "read-only");
    }
    EXPECT_GT(bytes, 1u << 20) << "the result spilled to temporary files";
  }
}

// Its next edit is refused as changed, never reported as a damaged table.
TEST_F(AttackTest, AnEditAfterAnotherCopyChangedThePasswordIsRefusedAsChanged) {
  SecondRunProcess second(
      "SELECT * FROM big.db",
      [](Cursor& cur) {
        Record r;
        if (cur.setToSeqNo(1) != code::ok) return 'S';
        const Code c = cur.lockRecord(r);
        if (c == code::ok) return cur.releaseLock() == code::ok ? 'L' : 'R';
        return c == code::recordChanged ? 'C' : c == code::tableDamaged ? 'D' : '?';
      },
      "pw");
  EXPECT_EQ(second.ask(), 'L');
  ASSERT_EQ(exec("ALTER TABLE big.db SET PASSWORD 'pw2'"), code::ok) << errors();
  EXPECT_EQ(second.ask(), 'C');
  EXPECT_TRUE(second.finish());
}

}  // namespace
}  // namespace enginetest
