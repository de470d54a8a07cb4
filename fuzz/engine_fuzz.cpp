// Fuzz target of the whole local engine: the input is a script of statements, each prepared
// and run on a scratch alias (a directory of its own holding a small table and a view, put
// back as it was before every input) and its result read, live when it can be, with a record
// edited. Nothing may crash, hang past the cancel check, or leak.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/sql/dialect.h"
#include "engine/sql/tokenizer.h"

namespace {
using namespace engine;
namespace fs = std::filesystem;

constexpr std::size_t kStatementsPerInput = 8;
constexpr int kRecordsRead = 200;

struct Scratch {
  std::string dir, pristine;
  Engine eng;
  std::unique_ptr<Database> db;
  std::chrono::steady_clock::time_point deadline;

  Scratch() {
    const fs::path base = fs::temp_directory_path() / ("tarvelin-fuzz-" + std::to_string(getpid()));
    dir = (base / "data").string();
    pristine = (base / "pristine").string();
    fs::remove_all(base);
    fs::create_directories(dir);
    std::ofstream(base / "engine.ini") << "[FUZZ]\nTYPE=STANDARD\nPATH=" << dir << "\n";
    setenv("TARVELIN_ENGINE_CONFIG", (base / "engine.ini").c_str(), 1);
    if (eng.init() != code::ok || eng.openDatabase("FUZZ", "", db) != code::ok) std::abort();
    // A long statement (a recursive query of no end) is stopped like a user's Escape.
    eng.setCancelCheck([this] { return std::chrono::steady_clock::now() > deadline; });
    for (const char* sql :
         {"CREATE TABLE t.db (id AUTOINC, name VARCHAR(20), n INTEGER, d DATE, PRIMARY KEY (id))",
          "INSERT INTO t.db (name, n, d) VALUES ('a', 1, '2020-01-02'), ('B', 2, NULL), "
          "('c', NULL, '1999-12-31')",
          "CREATE VIEW v AS SELECT name, n FROM t.db WHERE n > 0"})
      run(sql);
    db.reset();
    fs::copy(dir, pristine, fs::copy_options::recursive);
  }

  void reset() {
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::copy(pristine, dir, fs::copy_options::recursive, ec);
    if (eng.openDatabase("FUZZ", "", db) != code::ok) std::abort();
  }

  void run(std::string_view sql) {
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::unique_ptr<Statement> st;
    std::unique_ptr<Cursor> cursor;
    if (db->allocStatement(st) != code::ok) return;
    st->setLiveRequest(true);
    if (st->prepare(sql) != code::ok || st->execute(cursor) != code::ok || !cursor) return;
    Record r;
    for (int i = 0; i < kRecordsRead && cursor->next(&r) == code::ok; ++i) {
    }
    // An edit posted back as it was read: the lock, the re-read and the write of a record.
    if (cursor->isLive() && cursor->setToSeqNo(1) == code::ok && cursor->lockRecord(r) == code::ok)
      cursor->modifyRecord(r, std::vector<bool>(r.size(), true));
    cursor->setToEnd();
    cursor->prior(&r);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch* scratch = new Scratch;  // lives for the whole run, like the program's engine
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  scratch->reset();
  std::size_t n = 0;
  for (const std::string& statement : sql::splitStatements(script)) {
    if (++n > kStatementsPerInput) break;
    // Deriving a password's key takes a second by design: it would slow the run to a crawl.
    if (sql::upper(statement).find("PASSWORD") != std::string::npos) continue;
    scratch->run(statement);
  }
  return 0;
}
