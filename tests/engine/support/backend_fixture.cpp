// The two-backend fixture.
#include "support/backend_fixture.h"

#include <filesystem>

#include "engine/local/sample.h"
#include "engine/sql/dialect.h"

namespace enginetest {
using namespace engine;

// Names each parameter case in the generated test names: "Local" for the table-file backend,
// "Server" for everything else.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Local ? "Local" : "Server";
}

void BackendTest::SetUp() {
  configPath = tmp.path + "/engine.ini";
  // The script is copied so the server run can rewrite it before it runs; find returns the first
  // match, so only the first MONEY in the script is replaced, and 5 is that word's length.
  std::string script(sampleScript());
  if (server()) {
    TARVELIN_REQUIRE_SERVER(place);
    schema.emplace(place);
    writeFile(configPath, schema->aliasSection("STANDARD1"));
    // The server's money type prints in the locale's currency form: a plain decimal here.
    script.replace(script.find("MONEY"), 5, "NUMERIC(12,2)");
  } else {
    std::filesystem::create_directories(tmp.path + "/data");
    writeFile(configPath, "[STANDARD1]\nTYPE=STANDARD\nPATH=" + tmp.path + "/data\n");
  }
  // Set before the engine starts below; the third argument 1 replaces any value an earlier test
  // left in this process.
  setenv("TARVELIN_ENGINE_CONFIG", configPath.c_str(), 1);
  ASSERT_EQ(eng.init(), code::ok) << errors();
  ASSERT_EQ(eng.openDatabase("STANDARD1", "", db), code::ok) << errors();
  // Split into single statements because exec() prepares one at a time; the first failing
  // statement stops SetUp and prints its text with the engine's errors.
  for (const std::string& statement : sql::splitStatements(script))
    ASSERT_EQ(exec(statement), code::ok) << statement << "\n" << errors();
}

// Statements go before the databases and the databases before the engines, the reverse of the
// order they were made in; the server schema goes last.
void BackendTest::TearDown() {
  statements.clear();
  db.reset();
  otherDb.reset();
  eng.shutdown();
  other.shutdown();
  schema.reset();
}

// Each step runs only while the one before gave ok, so the first failing code is returned; a
// statement that produces a cursor counts as a test failure.
Code BackendTest::exec(Database& on, std::string_view sql) {
  std::unique_ptr<Statement> stmt;
  Code c = on.allocStatement(stmt);
  if (c == code::ok) c = stmt->prepare(sql);
  std::unique_ptr<Cursor> cursor;
  if (c == code::ok) c = stmt->execute(cursor);
  EXPECT_FALSE(cursor) << "a result from: " << sql;
  return c;
}

// The statement is kept in `statements` even when it fails, so a returned cursor never outlives
// it; with `code` given the caller judges the result, without it a bad code or a missing cursor
// fails the test.
std::unique_ptr<Cursor> BackendTest::open(std::string_view sql, bool live, Code* code,
                                          Database* on) {
  std::unique_ptr<Statement> stmt;
  Code c = (on ? *on : *db).allocStatement(stmt);
  if (c == code::ok) {
    stmt->setLiveRequest(live);
    c = stmt->prepare(sql);
  }
  std::unique_ptr<Cursor> cursor;
  if (c == code::ok) c = stmt->execute(cursor);
  if (code) {
    *code = c;
  } else {
    EXPECT_EQ(c, code::ok) << sql << "\n" << errors();
    EXPECT_TRUE(cursor) << "no result from: " << sql;
  }
  statements.push_back(std::move(stmt));
  return cursor;
}

std::string BackendTest::errors(const Engine& e) {
  std::string out;
  ErrorEntry entry;
  // Entries are numbered from 1 and read until errorEntry gives false; each line shows code/native
  // code, the offset and the context.
  for (int i = 1; e.errorEntry(i, entry); ++i)
    out += "[" + std::to_string(entry.code) + "/" + std::to_string(entry.nativeCode) + " @" +
           std::to_string(entry.offset) + "] " + entry.context + "\n";
  return out;
}

// TearDown shuts down `other` and `otherDb` whether or not this ran.
void BackendTest::openSecondSession() {
  ASSERT_EQ(other.init(), code::ok);
  ASSERT_EQ(other.openDatabase("STANDARD1", "", otherDb), code::ok) << errors(other);
}

}  // namespace enginetest
