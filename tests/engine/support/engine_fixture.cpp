// The engine test fixture: real table files in a temporary directory, reached through the
// engine's public interface only.
#include "engine_fixture.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/local/sample.h"
#include "engine/sql/dialect.h"

namespace enginetest {
namespace fs = std::filesystem;
using namespace engine;

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in this buffer with a unique name and creates the
  // directory, so each test gets a directory of its own.
  std::string pattern = (fs::temp_directory_path() / "tarvelin-engine-XXXXXX").string();
  path = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  // Errors land in ec instead of throwing, since a destructor must not throw; write permission is
  // added back first because entries of a directory without it cannot be removed.
  std::error_code ec;
  // Directories a test made read-only are made writable again first.
  for (auto& e : fs::recursive_directory_iterator(path, ec))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

std::string asUnprivileged(const std::function<std::string()>& body) {
  // Without root rights the body runs in this process; as root it runs in a forked child.
  if (geteuid() != 0) return body();
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const uid_t nobody = 65534;
    const std::string answer =
        setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0
            ? body()
            : "the child could not give up its rights";
    const ssize_t written = write(pipeFds[1], answer.data(), answer.size());
    // _exit skips the parent's exit handlers in the child; the exit code is 1 when the answer was
    // not written whole, which the parent reports as a failure.
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  // The parent closes its write end so that read returns 0 once the child has exited and its copy
  // is closed.
  close(pipeFds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // A failed fork (child < 0), a failed wait, a death by signal or a non-zero exit all give "the
  // child failed: " followed by whatever the child managed to write.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "the child failed: " + answer;
  return answer;
}

// Doubles go through ostream's default six significant digits, so 3.14159265 prints as 3.14159; a
// value of none of the other kinds is taken as Bytes and printed as an SQL hex literal, e.g. bytes
// 0x0A 0xFF give x'0aff'.
std::string text(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    std::ostringstream out;
    out << *d;
    return out.str();
  }
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  std::string hex = "x'";
  static const char digits[] = "0123456789abcdef";
  for (std::uint8_t b : std::get<Bytes>(v)) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex + "'";
}

std::int64_t seqOf(engine::Cursor& cursor) {
  std::int64_t n = -1;
  cursor.seqNo(n);
  return n;
}

std::int64_t countOf(engine::Cursor& cursor) {
  std::int64_t n = -1;
  cursor.recordCount(n);
  return n;
}

std::string text(const Record& r) {
  std::string out;
  // The separator goes before every value but the first: 1, "a" and NULL give "1|a|NULL".
  for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "|" : "") + text(r[i]);
  return out;
}

void writeFile(const std::string& path, const std::string& content) {
  // The temporary stream truncates the file and is flushed and closed at the end of this
  // statement, so the file is complete when the call returns.
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string.
  out << in.rdbuf();
  return out.str();
}

std::string sourceDir() {
  const char* dir = std::getenv("TARVELIN_SOURCE_DIR");
  return dir ? dir : ".";
}

void EngineTest::SetUp() {
  dataDir = tmp.path + "/data";
  fs::create_directories(dataDir);
  configPath = tmp.path + "/engine.ini";
  writeConfig("[STANDARD1]\nTYPE=STANDARD\nPATH=" + dataDir + "\n");
  setenv("TARVELIN_ENGINE_CONFIG", configPath.c_str(), 1);
  ASSERT_EQ(eng.init(), code::ok) << errors();
  ASSERT_EQ(eng.openDatabase("STANDARD1", "", db), code::ok) << errors();
}

void EngineTest::TearDown() {
  statements.clear();
  db.reset();
  eng.shutdown();
}

void EngineTest::writeConfig(const std::string& content) {
  writeFile(configPath, content);
}

void EngineTest::seedSample() {
  for (const std::string& statement : sql::splitStatements(sampleScript()))
    ASSERT_EQ(exec(statement), code::ok) << statement << "\n" << errors();
}

// Each step runs only after an ok, so the first failing code is returned; a statement that yields
// a cursor fails the test.
Code EngineTest::exec(std::string_view sql) {
  std::unique_ptr<Statement> stmt;
  Code c = db->allocStatement(stmt);
  if (c == code::ok) c = stmt->prepare(sql);
  std::unique_ptr<Cursor> cursor;
  if (c == code::ok) c = stmt->execute(cursor);
  EXPECT_FALSE(cursor) << "a result from: " << sql;
  return c;
}

Code EngineTest::readAll(std::string_view sql, bool live) {
  Code c = code::ok;
  auto cursor = open(sql, live, &c);
  Record r;
  while (c == code::ok && cursor) {
    c = cursor->next(&r);
    // endOfData counts as success: the comma sets ok and drops the cursor in one statement, which
    // ends the loop.
    if (c == code::endOfData) c = code::ok, cursor.reset();
  }
  return c;
}

// The statement is kept in `statements` even on failure, so a returned cursor never outlives it.
std::unique_ptr<Cursor> EngineTest::open(std::string_view sql, bool live, Code* code) {
  std::unique_ptr<Statement> stmt;
  Code c = db->allocStatement(stmt);
  stmt->setLiveRequest(live);
  if (c == code::ok) c = stmt->prepare(sql);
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

Rows EngineTest::query(std::string_view sql) {
  auto cursor = open(sql, false);
  Rows out = cursor ? rows(*cursor) : Rows{};
  // The cursor is dropped first so that it goes before its statement, which open() pushed last and
  // pop_back removes.
  cursor.reset();
  statements.pop_back();
  return out;
}

Rows allRows(Cursor& cursor) {
  Rows out;
  // Rewinds first so the rows start at the first record wherever the cursor stood; reading stops
  // at the first code other than ok, whether it is endOfData or an error.
  EXPECT_EQ(cursor.setToBegin(), code::ok);
  Record r;
  while (cursor.next(&r) == code::ok) {
    std::vector<std::string> row;
    for (const Value& v : r) row.push_back(text(v));
    out.push_back(row);
  }
  return out;
}

void EngineTest::step(Cursor& c, Step how, std::int64_t n, Record& r) {
  // A failing ASSERT returns only from this helper, so the caller must check for a fatal failure
  // itself.
  switch (how) {
    case ReadAt:
      ASSERT_EQ(c.readAt(n, r), code::ok) << errors();
      break;
    case SeqNo:
      ASSERT_EQ(c.setToSeqNo(n), code::ok) << errors();
      ASSERT_EQ(c.current(r), code::ok);
      break;
    case Next:
      ASSERT_EQ(c.next(&r), code::ok);
      break;
    case Prior:
      ASSERT_EQ(c.prior(&r), code::ok);
      break;
    case Last:
      ASSERT_EQ(c.setToEnd(), code::ok);
      ASSERT_EQ(c.prior(&r), code::ok);
      break;
    case Reread:
      ASSERT_EQ(c.reread(), code::ok) << errors();
      ASSERT_EQ(c.current(r), code::ok);
      break;
  }
}

std::string EngineTest::errors() const {
  std::string out;
  ErrorEntry e;
  for (int i = 1; eng.errorEntry(i, e); ++i)
    out +=
        "[" + std::to_string(e.code) + "/" + std::to_string(e.nativeCode) + "] " + e.context + "\n";
  return out;
}

}  // namespace enginetest
