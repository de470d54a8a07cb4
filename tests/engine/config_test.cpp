// The engine's configuration: aliases from the file, a malformed file failing the start until
// it is mended, and the built-in STANDARD1 with its sample table when there is no file.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;
namespace fs = std::filesystem;

// Fixture for every test here: each one gets a fresh temporary directory, and the engine reads its
// configuration from engine.ini inside it.
class ConfigTest : public ::testing::Test {
 protected:
  // Only the environment variable is set (the third argument overwrites any earlier value); the
  // file itself is written by each test, and some tests unset the variable to reach the built-in
  // alias.
  void SetUp() override {
    config = tmp.path + "/engine.ini";
    setenv("TARVELIN_ENGINE_CONFIG", config.c_str(), 1);
  }
  // Gives the context of error entry 1, or an empty string when errorEntry finds none; the tests
  // use it in failure messages and to check which path or line an error names.
  std::string firstContext(Engine& e) {
    ErrorEntry entry;
    return e.errorEntry(1, entry) ? entry.context : "";
  }
  TempDir tmp;
  std::string config;
};

TEST_F(ConfigTest, AliasesComeFromTheFile) {
  // The file mixes ';' and '#' comments, a blank line, CRLF line endings, spaces around '=' and a
  // key with a space in it; all of these must parse.
  writeFile(config,
            "; workbench aliases\n# comments either way\n\n[STANDARD1]\nTYPE=STANDARD\nPATH=" +
                tmp.path + "/one\nUSER NAME=ann\n[Class]\r\nTYPE = STANDARD\r\nPATH = rel/dir\r\n");
  Engine e;
  // Before init() nothing is known: isAlias is false and aliasType reports notInitialized rather
  // than unknownAlias.
  EXPECT_FALSE(e.isAlias("STANDARD1"));
  std::string type;
  EXPECT_EQ(e.aliasType("STANDARD1", type), code::notInitialized);
  ASSERT_EQ(e.init(), code::ok) << firstContext(e);
  EXPECT_TRUE(e.isInitialized());
  // Alias names match without regard to letter case: "standard1" finds [STANDARD1], and "class"
  // later finds [Class].
  EXPECT_TRUE(e.isAlias("standard1"));
  EXPECT_FALSE(e.isAlias("STANDARD2"));
  ASSERT_EQ(e.aliasType("STANDARD1", type), code::ok);
  EXPECT_EQ(type, "STANDARD");
  std::vector<std::string> params;
  ASSERT_EQ(e.aliasParams("STANDARD1", params), code::ok);
  // Parameters come back in file order as KEY=value, TYPE included, with the key's inner space
  // kept.
  EXPECT_EQ(params, (std::vector<std::string>{"TYPE=STANDARD", "PATH=" + tmp.path + "/one",
                                              "USER NAME=ann"}));
  EXPECT_EQ(e.aliasParams("nope", params), code::unknownAlias);

  // A configured directory that is missing is not made: the connection names it. Once it is
  // there (relative to the file), it is used as it is, not seeded.
  std::unique_ptr<Database> db;
  // PATH=rel/dir is taken relative to the config file's directory, so it resolves to
  // tmp.path/rel/dir; that directory is missing, so the open fails and the context names the
  // resolved path.
  EXPECT_EQ(e.openDatabase("class", "", db), code::directoryUnreachable);
  EXPECT_EQ(firstContext(e), tmp.path + "/rel/dir");
  // The failed open created no part of the path.
  EXPECT_FALSE(fs::exists(tmp.path + "/rel"));
  fs::create_directories(tmp.path + "/rel/dir");
  ASSERT_EQ(e.openDatabase("class", "", db), code::ok) << firstContext(e);
  EXPECT_EQ(db->directory(), tmp.path + "/rel/dir");
  EXPECT_EQ(db->type(), "STANDARD");
  EXPECT_TRUE(fs::is_directory(tmp.path + "/rel/dir"));
  // A configured alias's directory is used empty; only the built-in STANDARD1 gets sample tables.
  EXPECT_TRUE(fs::is_empty(tmp.path + "/rel/dir"));
  EXPECT_EQ(e.openDatabase("missing", "", db), code::unknownAlias);
}

TEST_F(ConfigTest, AnAliasOfATypeTheEngineDoesNotServeSaysSo) {
  // An unknown TYPE is not a parse error: init succeeds, and only opening the alias is refused.
  writeFile(config, "[Lessons]\nTYPE=NOSUCHKIND\nPATH=" + tmp.path + "/x\n");
  Engine e;
  ASSERT_EQ(e.init(), code::ok) << firstContext(e);
  EXPECT_TRUE(e.isAlias("Lessons"));
  std::unique_ptr<Database> db;
  EXPECT_EQ(e.openDatabase("Lessons", "", db), code::aliasTypeUnsupported);
  // The context takes the form "Alias <name>: TYPE=<value>", with the name as the file spells it.
  EXPECT_EQ(firstContext(e), "Alias Lessons: TYPE=NOSUCHKIND");
  EXPECT_EQ(Engine::codeText(code::aliasTypeUnsupported),
            "The alias's database type is not supported.");
  EXPECT_FALSE(fs::exists(tmp.path + "/x"));
}

TEST_F(ConfigTest, AMalformedFileFailsTheStartUntilItIsMended) {
  struct Case {
    const char* content;
    const char* line;
  } cases[] = {
      {"TYPE=STANDARD\n[A]\nTYPE=STANDARD\nPATH=/tmp\n", "Line 1"},
      {"[A]\nTYPE=STANDARD\nPATH=/tmp\njust words\n", "Line 4"},
      {"[A]\nPATH=/tmp\n\n[B]\nTYPE=STANDARD\nPATH=/tmp\n", "Line 4"},
      {"[A]\nTYPE=STANDARD\n", "Line 2"},
      {"[A]\nTYPE=sqlite\n\n", "Line 3"},  // a database file needs its PATH too
      {"[A\nTYPE=STANDARD\n", "Line 1"},
      {"[A]\nTYPE=STANDARD\nPATH=/tmp\n[a]\nTYPE=STANDARD\nPATH=/tmp\n", "Line 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    writeFile(config, c.content);
    Engine e;
    EXPECT_EQ(e.init(), code::configMalformed);
    EXPECT_FALSE(e.isInitialized());
    // rfind(prefix, 0) == 0 tests only whether the context starts with the prefix.
    EXPECT_EQ(firstContext(e).rfind(c.line, 0), 0u) << firstContext(e);
    std::unique_ptr<Database> db;
    EXPECT_EQ(e.openDatabase("A", "", db), code::notInitialized);
    // The same Engine is started again after the file is fixed, so a failed init must leave it
    // able to start.
    writeFile(config, "[A]\nTYPE=STANDARD\nPATH=" + tmp.path + "\n");
    EXPECT_EQ(e.init(), code::ok) << firstContext(e);
    EXPECT_EQ(e.openDatabase("A", "", db), code::ok);
  }
  // Nothing but a regular file is read: a FIFO would hold the start until someone wrote to it.
  fs::create_directory(tmp.path + "/dir.ini");
  // The FIFO is made with mode 0600; reading it would block until a writer appeared, so init must
  // reject it without opening it for reading.
  ASSERT_EQ(mkfifo((tmp.path + "/fifo.ini").c_str(), 0600), 0);
  // None of these paths names a regular file, and each must fail with a "cannot be read" context.
  for (const char* name : {"/dir.ini", "/fifo.ini", "/../../../dev/zero"}) {
    SCOPED_TRACE(name);
    setenv("TARVELIN_ENGINE_CONFIG", (tmp.path + name).c_str(), 1);
    Engine e;
    EXPECT_EQ(e.init(), code::configMalformed);
    EXPECT_NE(firstContext(e).find("cannot be read"), std::string::npos) << firstContext(e);
  }
  // A NUL in a line would cut the path it gives.
  setenv("TARVELIN_ENGINE_CONFIG", config.c_str(), 1);
  writeFile(config, std::string("[A]\nTYPE=STANDARD\nPATH=") + tmp.path + std::string("\0/x\n", 4));
  Engine e;
  EXPECT_EQ(e.init(), code::configMalformed);
  EXPECT_EQ(firstContext(e).rfind("Line 3", 0), 0u) << firstContext(e);
}

TEST_F(ConfigTest, WithoutAFileTheBuiltInAliasIsSeededWithTheSampleTable) {
  // With no config variable the built-in STANDARD1 is used; its PATH lies under XDG_DATA_HOME,
  // which here points inside the temp directory.
  unsetenv("TARVELIN_ENGINE_CONFIG");
  setenv("XDG_CONFIG_HOME", (tmp.path + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp.path + "/share").c_str(), 1);
  const std::string dir = tmp.path + "/share/tarvelin/STANDARD1";
  // The first run seeds the table and changes row 1. The second run must find that change, so
  // seeding leaves an existing table alone.
  for (int run = 0; run < 2; ++run) {
    Engine e;
    ASSERT_EQ(e.init(), code::ok);
    std::vector<std::string> params;
    ASSERT_EQ(e.aliasParams("STANDARD1", params), code::ok);
    EXPECT_EQ(params, (std::vector<std::string>{"TYPE=STANDARD", "PATH=" + dir}));
    std::unique_ptr<Database> db;
    ASSERT_EQ(e.openDatabase("STANDARD1", "", db), code::ok) << firstContext(e);
    EXPECT_EQ(db->directory(), dir);
    ASSERT_TRUE(fs::exists(dir + "/grabli.db"));
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> c;
    ASSERT_EQ(db->allocStatement(s), code::ok);
    s->setLiveRequest(true);
    const char* sql = run == 0 ? "UPDATE grabli.db SET Model = 'mine' WHERE Keyyy = 1"
                               : "SELECT Model FROM grabli.db WHERE Keyyy = 1";
    ASSERT_EQ(s->prepare(sql), code::ok) << firstContext(e);
    ASSERT_EQ(s->execute(c), code::ok) << firstContext(e);
    if (run == 1) {  // the second start keeps the table as the user left it
      Record r;
      ASSERT_EQ(c->next(&r), code::ok);
      EXPECT_EQ(text(r), "mine");
      std::int64_t count = 0;
      // The first query's cursor and statement are released, cursor first, before the statement is
      // allocated again.
      c.reset();
      s.reset();
      ASSERT_EQ(db->allocStatement(s), code::ok);
      ASSERT_EQ(s->prepare("SELECT * FROM grabli.db WHERE Price = 500"), code::ok);
      ASSERT_EQ(s->execute(c), code::ok);
      c->recordCount(count);
      // The seeded table has at least three rows priced at 500.
      EXPECT_GE(count, 3);
    }
  }
}

TEST_F(ConfigTest, TheBuiltInAliasGetsRelatedSampleTablesAndKeepsTheUsersFiles) {
  unsetenv("TARVELIN_ENGINE_CONFIG");
  setenv("XDG_CONFIG_HOME", (tmp.path + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp.path + "/share").c_str(), 1);
  const std::string dir = tmp.path + "/share/tarvelin/STANDARD1";
  fs::create_directories(dir);
  // A user file whose name differs from a sample table only in letter case counts as that table,
  // so no lowercase shops.db is seeded beside it.
  writeFile(dir + "/Shops.db", "the user's own file, in any letter case");
  Engine e;
  ASSERT_EQ(e.init(), code::ok);
  std::unique_ptr<Database> db;
  ASSERT_EQ(e.openDatabase("STANDARD1", "", db), code::ok) << firstContext(e);
  EXPECT_EQ(readFile(dir + "/Shops.db"), "the user's own file, in any letter case");
  EXPECT_FALSE(fs::exists(dir + "/shops.db"));
  fs::remove(dir + "/Shops.db");
  db.reset();
  // Once the user's file is gone, the next open seeds the missing sample table.
  ASSERT_EQ(e.openDatabase("STANDARD1", "", db), code::ok) << firstContext(e);
  // Returns the first row as text, or "failed: " followed by the error context when any step
  // fails.
  auto first = [&](const char* sql) {
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> c;
    Record r;
    if (db->allocStatement(s) != code::ok || s->prepare(sql) != code::ok ||
        s->execute(c) != code::ok || c->next(&r) != code::ok)
      return "failed: " + firstContext(e);
    return text(r);
  };
  // Every sale is of a phone of grabli.db, by a maker of makers.db, in a shop of shops.db.
  EXPECT_EQ(first("SELECT count(*), sum(s.Quantity) FROM sales.db s "
                  "JOIN grabli.db g ON g.Keyyy = s.Keyyy JOIN makers.db m ON m.Model = g.Model "
                  "JOIN shops.db h ON h.ShopId = s.ShopId"),
            "120|392");
  EXPECT_EQ(first("SELECT count(*) FROM makers.db"), "20");
  // Three shops have no sales: the LEFT JOIN leaves SaleId NULL only for them.
  EXPECT_EQ(first("SELECT count(*) FROM shops.db h LEFT JOIN sales.db s USING (ShopId) "
                  "WHERE s.SaleId IS NULL"),
            "3");
  EXPECT_EQ(first("SELECT min(SaleDate) || '..' || max(SaleDate) FROM sales.db"),
            "2024-01-02..2024-12-28");
}

TEST_F(ConfigTest, TheBuiltInFolderDeletedWhileRunningComesBackSeeded) {
  unsetenv("TARVELIN_ENGINE_CONFIG");
  setenv("XDG_CONFIG_HOME", (tmp.path + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp.path + "/share").c_str(), 1);
  const std::string dir = tmp.path + "/share/tarvelin/STANDARD1";
  Engine e;
  ASSERT_EQ(e.init(), code::ok);
  std::unique_ptr<Database> db;
  ASSERT_EQ(e.openDatabase("STANDARD1", "", db), code::ok) << firstContext(e);
  auto count = [&] {
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> c;
    std::int64_t n = -1;
    Code rc = db->allocStatement(s);
    if (rc == code::ok) rc = s->prepare("SELECT count(*) FROM grabli.db");
    if (rc == code::ok) rc = s->execute(c);
    Record r;
    // Column 0 of count(*) holds an int64, so std::get reads it directly; n stays -1 if no row
    // comes back.
    if (rc == code::ok && c->next(&r) == code::ok) n = std::get<std::int64_t>(r.at(0));
    // Returns either the count or the error context, so the comparison shows whichever happened.
    return rc == code::ok ? std::to_string(n) : firstContext(e);
  };
  const std::string seeded = count();
  ASSERT_GE(std::stoi(seeded), 30) << seeded;
  // The whole data home is deleted while the database stays open; the next query must seed the
  // folder again and find the same row count.
  fs::remove_all(tmp.path + "/share");  // "delete the folder to start again"
  EXPECT_EQ(count(), seeded);
  EXPECT_TRUE(fs::exists(dir + "/grabli.db"));
}

TEST_F(ConfigTest, AnUnnamedDatabaseWorksInTheDirectoryItIsGiven) {
  writeFile(config, "[A]\nTYPE=STANDARD\nPATH=" + tmp.path + "\n");
  Engine e;
  ASSERT_EQ(e.init(), code::ok);
  std::unique_ptr<Database> db;
  // An empty alias name opens a database with no directory; statements fail until setDirectory
  // names an existing directory.
  ASSERT_EQ(e.openDatabase("", "", db), code::ok);
  std::unique_ptr<Statement> s;
  EXPECT_EQ(db->allocStatement(s), code::directoryUnreachable);
  EXPECT_EQ(db->setDirectory(tmp.path + "/none"), code::directoryUnreachable);
  ASSERT_EQ(db->setDirectory(tmp.path), code::ok);
  ASSERT_EQ(db->allocStatement(s), code::ok);
  ASSERT_EQ(s->prepare("CREATE TABLE here.db (a INTEGER)"), code::ok);
  std::unique_ptr<Cursor> c;
  ASSERT_EQ(s->execute(c), code::ok);
  // A table created through the unnamed database is written as a file in the directory it was
  // given.
  EXPECT_TRUE(fs::exists(tmp.path + "/here.db"));
}

}  // namespace
}  // namespace enginetest
