// Damaged and unwritable table files: each gives an engine code, never a crash, and the next
// statement works. The files are real: text, a cut-off table file, a file marked read-only.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;
namespace fs = std::filesystem;

// Checks that broken, cut-off, empty, read-only, unwritable and symlinked table files each give an
// engine code rather than a crash, and that grabli.db can still be read and written afterwards.
// SetUp seeds the sample tables and fills big.db with 2000 rows of 150-character text, so its file
// spans many pages. copyOfBig hands each test its own copy of big.db to damage. Every test ends
// its failing steps with expectStillWorking. The permission tests build a separate Engine inside
// asUnprivileged, away from the fixture's engine.
class SafetyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    seedSample();
    ASSERT_EQ(exec("CREATE TABLE big.db (k AUTOINC, t VARCHAR(200))"), code::ok);
    // printf('%0150d', x) pads each number to 150 digits, so x = 7 becomes 149 zeros and a 7. That
    // gives about 300,000 bytes of text, well past a single SQLite page.
    ASSERT_EQ(
        exec(
            "INSERT INTO big.db (t) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s "
            "WHERE x < 2000) SELECT printf('%0150d', x) FROM s"),
        code::ok)
        << errors();
  }
  // At least 30 rows must come back, and a no-op UPDATE must succeed, so a failure has not blocked
  // either reading or writing.
  void expectStillWorking() {
    EXPECT_GE(query("SELECT * FROM grabli.db").size(), 30u);
    EXPECT_EQ(exec("UPDATE grabli.db SET Price = Price"), code::ok) << errors();
  }
  // A fresh copy of big.db under another name, made by SQLite while no one has it open.
  std::string copyOfBig(const std::string& name) {
    // copy_file with default options throws if the target exists, so each name can be used only
    // once per test.
    fs::copy_file(file("big.db"), file(name));
    return file(name);
  }
};

TEST_F(SafetyTest, AFileThatIsNotATableFileIsDamaged) {
  writeFile(file("notes.db"),
            std::string("These are my notes, not a table.\n") + std::string(5000, 'x'));
  // The second pass checks that the first failure left nothing behind that changes the codes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Code c = code::ok;
    open("SELECT * FROM notes.db", true, &c);
    EXPECT_EQ(c, code::tableDamaged) << errors();
    EXPECT_EQ(exec("INSERT INTO notes.db VALUES (1)"), code::tableDamaged);
    expectStillWorking();
  }
}

TEST_F(SafetyTest, ATruncatedTableFileIsDamaged) {
  const std::string path = copyOfBig("cut.db");
  // Halving the roughly 300 KB file cuts off the pages that hold the later rows.
  fs::resize_file(path, fs::file_size(path) / 2);
  // Both the live result and the other kind must report the damage.
  for (bool live : {true, false}) {
    Code c = code::ok;
    auto cursor = open("SELECT * FROM cut.db", live, &c);
    Code seen = c;
    Record last;
    // The damage shows when the cut-off pages are read: at the open, or at the last record.
    if (c == code::ok) {
      // Each step runs only while the one before returned ok. The first non-ok code is the one
      // checked.
      seen = cursor->setToEnd();
      if (seen == code::ok) seen = cursor->prior(nullptr);
      // Record 2000 is the last one inserted, so it lies in the cut-off half.
      if (seen == code::ok) seen = cursor->readAt(2000, last);
    }
    EXPECT_EQ(seen, code::tableDamaged) << errors();
    expectStillWorking();
  }
  EXPECT_EQ(exec("DELETE FROM cut.db"), code::tableDamaged);
  expectStillWorking();
}

TEST_F(SafetyTest, AnEmptyOrHeaderOnlyFileIsNoTable) {
  writeFile(file("empty.db"), "");
  // The first 100 bytes of a SQLite file are its header, so header.db has a header and no pages.
  writeFile(file("header.db"), readFile(file("big.db")).substr(0, 100));
  Code c = code::ok;
  open("SELECT * FROM empty.db", true, &c);
  EXPECT_EQ(c, code::tableNotFound) << errors();  // an empty file holds no table yet
  open("SELECT * FROM header.db", true, &c);
  // Only a failure is required here, with no particular code.
  EXPECT_NE(c, code::ok);
  expectStillWorking();
}

TEST_F(SafetyTest, AReadOnlyTableFileRefusesChangesButReads) {
  // Byte 18 of the header is the version needed to write: above 2 SQLite opens it read-only.
  const std::string path = copyOfBig("ro.db");
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(18);
    f.put(3);
  }
  EXPECT_EQ(query("SELECT count(*) FROM ro.db").at(0).at(0), "2000");
  EXPECT_EQ(exec("UPDATE ro.db SET t = 'x'"), code::tableReadOnly) << errors();
  // Asked live, the result says at once that it cannot be changed, before anyone types.
  auto c = open("SELECT * FROM ro.db");
  // A result that is neither live nor a temporary copy is the read-only kind.
  EXPECT_FALSE(c->isLive());
  EXPECT_FALSE(c->isTempCopy());
  ASSERT_EQ(c->next(nullptr), code::ok);
  Record r;
  EXPECT_EQ(c->lockRecord(r), code::tableReadOnly) << errors();
  EXPECT_FALSE(fs::exists(file(".tarvelin-record-locks"))) << "the refused edit wrote a lock";
  expectStillWorking();
}

TEST_F(SafetyTest, AFileWithoutWritePermissionRefusesChanges) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  const std::string path = copyOfBig("perm.db");
  // With mode 0444 nobody has write permission, so SQLite opens the file read-only.
  chmod(path.c_str(), 0444);
  EXPECT_EQ(query("SELECT count(*) FROM perm.db").at(0).at(0), "2000");
  EXPECT_EQ(exec("DELETE FROM perm.db"), code::tableReadOnly) << errors();
  expectStillWorking();
}

TEST_F(SafetyTest, AFileOrDirectoryThatCannotBeWrittenGivesAReadOnlyResult) {
  const struct {
    fs::perms directory, file;
    const char* expected;
  } cases[] = {
      {fs::perms::all, fs::perms(0666), "live"},
      {fs::perms::all, fs::perms(0444), "read-only"},
      {fs::perms(0555), fs::perms(0666), "read-only"},  // no room for the journal
  };
  // Others must be able to enter the temporary directory to reach dataDir at all.
  chmod(tmp.path.c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::permissions(file("big.db"), c.file);
    fs::permissions(dataDir, c.directory);
    // Each case opens a fresh Engine, so nothing carries over from the previous permissions.
    const std::string seen = asUnprivileged([] {
      Engine e;
      std::unique_ptr<Database> d;
      std::unique_ptr<Statement> s;
      std::unique_ptr<Cursor> cursor;
      if (e.init() != code::ok || e.openDatabase("STANDARD1", "", d) != code::ok ||
          d->allocStatement(s) != code::ok)
        return std::string("no database");
      s->setLiveRequest(true);
      if (s->prepare("SELECT * FROM big.db") != code::ok || s->execute(cursor) != code::ok)
        return std::string("no result");
      return std::string(cursor->isLive() ? "live" : cursor->isTempCopy() ? "copy" : "read-only");
    });
    EXPECT_EQ(seen, c.expected);
  }
  // The last case leaves dataDir at 0555, and without write permission the entries in it could not
  // be removed.
  fs::permissions(dataDir, fs::perms::all);
}

TEST_F(SafetyTest, ADirectoryWithoutPermissionSaysSo) {
  chmod(tmp.path.c_str(), 0755);
  fs::permissions(dataDir, fs::perms::none);
  const std::string seen = asUnprivileged([this] {
    Engine e;
    std::unique_ptr<Database> d;
    ErrorEntry entry;
    if (e.init() != code::ok) return std::string("no start");
    const Code c = e.openDatabase("STANDARD1", "", d);
    e.errorEntry(1, entry);
    // The context is compared with dataDir rather than printed, so the expected text does not
    // depend on the temporary path.
    return Engine::codeText(c) + " " + (entry.context == dataDir ? "names it" : entry.context);
  });
  fs::permissions(dataDir, fs::perms::all);
  EXPECT_EQ(seen, "Permission to use the database directory is denied. names it");
}

TEST_F(SafetyTest, SymbolicLinksNeverLeadOutOfTheDirectory) {
  const std::string secret = tmp.path + "/secret.db";
  fs::copy_file(file("grabli.db"), secret);
  const std::string before = readFile(secret);
  // link.db points just outside dataDir. ghost.db points at a file that does not yet exist.
  fs::create_symlink("../secret.db", file("link.db"));
  fs::create_symlink("../made.db", file("ghost.db"));  // dangling: CREATE would make it outside
  // The list covers reading, writing, dropping and creating through a link, plus a bare name and a
  // join.
  for (const char* sql :
       {"SELECT * FROM link.db", "UPDATE link.db SET Price = 0", "DELETE FROM link",
        "DROP TABLE link.db", "CREATE TABLE ghost.db (a INTEGER)",
        "CREATE TABLE IF NOT EXISTS ghost.db (a INTEGER)", "INSERT INTO ghost.db VALUES (1)",
        "SELECT * FROM grabli.db JOIN link.db USING (Keyyy)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(exec(sql), code::tableNameRefused) << errors();
  }
  // The secret file is byte-for-byte unchanged, no file was created outside, and DROP left the
  // link itself in place.
  EXPECT_EQ(readFile(secret), before);
  EXPECT_FALSE(fs::exists(tmp.path + "/made.db"));
  EXPECT_TRUE(fs::is_symlink(file("link.db")));
  expectStillWorking();

  // The alias's own directory may be reached through a link: its files are used as usual.
  fs::create_directory_symlink(dataDir, tmp.path + "/via");
  writeConfig("[VIA]\nTYPE=STANDARD\nPATH=" + tmp.path + "/via\n");
  Engine e;
  std::unique_ptr<Database> d;
  ASSERT_EQ(e.init(), code::ok);
  ASSERT_EQ(e.openDatabase("VIA", "", d), code::ok);
  std::unique_ptr<Statement> s;
  std::unique_ptr<Cursor> c;
  ASSERT_EQ(d->allocStatement(s), code::ok);
  EXPECT_EQ(s->prepare("UPDATE grabli.db SET Price = Price WHERE Keyyy = 1"), code::ok);
  EXPECT_EQ(s->execute(c), code::ok);
}

TEST_F(SafetyTest, ErrorEntriesCarryTheNativeCodeAndShortTexts) {
  // A file of 5000 'n' bytes is neither empty nor a SQLite file, so it is damaged, not missing.
  writeFile(file("notes.db"), std::string(5000, 'n'));
  Code c = code::ok;
  open("SELECT * FROM notes.db", true, &c);
  ASSERT_EQ(c, code::tableDamaged);
  ErrorEntry e;
  ASSERT_TRUE(eng.errorEntry(1, e));
  EXPECT_EQ(e.code, code::tableDamaged);
  EXPECT_NE(e.nativeCode, 0);
  EXPECT_FALSE(e.context.empty());
  bool named = false;
  // Entries are numbered from 1. The loop stops at the first index errorEntry rejects and looks
  // for any entry naming the file.
  for (int i = 1; eng.errorEntry(i, e); ++i)
    named = named || e.context.find("notes.db") != std::string::npos;
  EXPECT_TRUE(named) << errors();
  // Every code in this range must have a text of at most 128 characters.
  for (Code each = 0x2101; each < 0x2F03; ++each) EXPECT_LE(Engine::codeText(each).size(), 128u);
  EXPECT_TRUE(Engine::codeText(code::ok).empty());
  EXPECT_EQ(Engine::codeText(code::tableNotFound), "Table does not exist.");
  // A long statement's failure still gives a context of at most 128 characters.
  exec("SELECT " + std::string(300, 'q') + " FROM grabli.db");
  ASSERT_TRUE(eng.errorEntry(1, e));
  EXPECT_LE(e.context.size(), 128u);
}

}  // namespace
}  // namespace enginetest
