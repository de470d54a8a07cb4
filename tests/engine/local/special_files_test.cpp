// Files of the alias directory that are not what their names promise: a FIFO or a link where a
// table file, a view or the record-lock file should be. Each is refused with a message naming it,
// at once (a FIFO would otherwise wait forever for a writer), nothing outside the directory is
// read or written, and the next statement works. And view files are made as table files are:
// the umask decides who may read them.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;
namespace fs = std::filesystem;

class SpecialFilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    seedSample();
  }
  // The code of a query read to its first record, and every entry's context in one text.
  std::pair<Code, std::string> tryQuery(const std::string& sql) {
    Code c = code::ok;
    auto cursor = open(sql, true, &c);
    if (c == code::ok) c = cursor->next(nullptr);
    return {c, errors()};
  }
  void expectStillWorking() {
    EXPECT_GE(query("SELECT * FROM grabli.db").size(), 30u);
    EXPECT_EQ(exec("UPDATE grabli.db SET Price = Price"), code::ok) << errors();
  }
  // Edit of the first record of grabli.db in a live result.
  Code edit() {
    auto cursor = open("SELECT * FROM grabli.db");
    Record r;
    EXPECT_EQ(cursor->setToSeqNo(1), code::ok);
    return cursor->lockRecord(r);
  }
};

TEST_F(SpecialFilesTest, TablesAndViewsThatAreNoRegularFilesAreRefused) {
  const std::string outside = tmp.path + "/private.txt";
  writeFile(outside, "SELECT 'Outside-Secret-Text' FROM grabli.db");
  ASSERT_EQ(mkfifo(file("pipe.db").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(file("piped.view").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", file("zeros.view"));
  fs::create_symlink(outside, file("elsewhere.view"));
  writeFile(file("huge.view"),
            "CREATE VIEW huge AS SELECT 1 FROM grabli.db --" + std::string(4 << 20, '-'));
  const struct {
    const char* sql;
    Code code;
    const char* says;
  } cases[] = {
      {"SELECT count(*) FROM pipe", code::tableDamaged, "pipe.db is not a regular file."},
      {"INSERT INTO pipe.db VALUES (1)", code::tableDamaged, "pipe.db is not a regular file."},
      {"SELECT * FROM piped", code::tableDamaged, "piped.view is not a regular file."},
      {"SELECT * FROM zeros", code::tableNameRefused, "zeros.view"},
      {"SELECT * FROM grabli.db WHERE Keyyy IN (SELECT 1 FROM elsewhere)", code::tableNameRefused,
       "elsewhere.view"},
      {"SELECT * FROM huge", code::tableDamaged, "huge.view is too large for a view file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto [seen, says] = tryQuery(c.sql);
    EXPECT_EQ(seen, c.code) << says;
    EXPECT_NE(says.find(c.says), std::string::npos) << says;
    EXPECT_EQ(says.find("Outside-Secret-Text"), std::string::npos) << says;
    expectStillWorking();
  }
}

// The lock file is opened as table files are: a link to another SQLite file never gets the
// lock table, a dangling one never makes a file outside the directory, a FIFO never hangs.
TEST_F(SpecialFilesTest, ARecordLockFileThatIsNoRegularFileRefusesEditsAndWritesNothing) {
  const std::string lockFile = file(".tarvelin-record-locks");
  const std::string other = tmp.path + "/other.db";
  fs::copy_file(file("grabli.db"), other);
  const std::string before = readFile(other);
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"link to another database", [&] { fs::create_symlink(other, lockFile); }},
      {"dangling link", [&] { fs::create_symlink(tmp.path + "/made", lockFile); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(lockFile.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(edit(), code::ioError) << errors();
    EXPECT_NE(errors().find(".tarvelin-record-locks is not a regular file."), std::string::npos)
        << errors();
    EXPECT_EQ(readFile(other), before);
    EXPECT_FALSE(fs::exists(tmp.path + "/made"));
    fs::remove(lockFile);
    EXPECT_EQ(edit(), code::ok) << errors();
    // The next case starts from a database that has no lock file open.
    statements.clear();
    db.reset();
    fs::remove(lockFile);
    ASSERT_EQ(eng.openDatabase("STANDARD1", "", db), code::ok);
  }
}

TEST_F(SpecialFilesTest, AViewFileIsMadeAsTableFilesAre) {
  const mode_t old = umask(022);
  ASSERT_EQ(exec("CREATE VIEW cheap AS SELECT * FROM grabli.db WHERE Price < 100"), code::ok)
      << errors();
  ASSERT_EQ(exec("CREATE TABLE t.db (a INTEGER)"), code::ok) << errors();
  umask(old);
  const auto mode = [](const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(file("cheap.view")), 0644u);
  EXPECT_EQ(mode(file("cheap.view")), mode(file("t.db")));
  EXPECT_FALSE(query("SELECT * FROM cheap").empty());
}

}  // namespace
}  // namespace enginetest
