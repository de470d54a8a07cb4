// The local database's database-file mode (alias TYPE=SQLITE): the connection's main database
// is one SQLite database file of many tables, made by any SQLite program. A statement names
// its tables as they are named in the file ("Album", "\"Order Details\""); the dialect's table
// references ("name" or "name.db") resolve to the table "name" of the main database, compared
// without regard to case, as SQLite compares names. Everything else (statements, live and
// copied results, changes, record locks, the authorizer) is the directory mode's own.
#include <filesystem>

#include "engine/local/local_database.h"
#include "engine/sql/tokenizer.h"

namespace engine {
namespace fs = std::filesystem;

// Opens the file as the main database; a missing file in an existing folder becomes a new,
// empty database, as a directory alias's missing directory is made.
int LocalDatabase::openDatabaseFile() {
  return sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
}

// Reading the schema finds a file that is not a SQLite database, or a damaged one, at once:
// the message names the file.
Code LocalDatabase::checkDatabaseFile() {
  StmtPtr s;
  int rc = prepareInternal("SELECT count(*) FROM main.sqlite_schema", s);
  if (rc == SQLITE_OK) rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) return code::ok;
  s.reset();
  return ctx_->failSqlite(db_, rc == SQLITE_OK ? SQLITE_CORRUPT : rc, file_);
}

// The name a table or view has in the file, for "name" or "name.db" of a statement; empty when
// the file holds none of that name.
std::string LocalDatabase::tableInDatabaseFile(const std::string& name) const {
  std::string base = name;
  if (base.size() > 3 && sql::upper(base.substr(base.size() - 3)) == ".DB") {
    base.resize(base.size() - 3);
    // A table whose own name ends in ".db" is still found by it.
    if (std::string t = tableInDatabaseFile(base); !t.empty()) return t;
    base = name;
  }
  sqlite3_stmt* s = nullptr;
  // Direct prepare: a lookup of the engine's own, outside the authorizer's concern (it reads
  // the schema only).
  if (sqlite3_prepare_v2(db_,
                         "SELECT name FROM main.sqlite_schema WHERE type IN ('table','view') "
                         "AND name=?1 COLLATE NOCASE AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                         -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return {};
  }
  StmtPtr owner(s);
  sqlite3_bind_text(s, 1, base.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s) != SQLITE_ROW) return {};
  return reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
}

Code LocalDatabase::bindInDatabaseFile(const sql::Plan& plan, Bound& out, std::size_t* failed) {
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    if (failed) *failed = i;
    const std::string& file = plan.files[i];
    const std::string base = file.substr(0, file.size() - 3);  // the dialect's "name.db"
    const bool createTarget =
        plan.kind == sql::StatementKind::CreateTable && static_cast<int>(i) == plan.target;
    std::string table = tableInDatabaseFile(file);
    if (createTarget) {
      if (!table.empty() && !plan.ifNotExists) return ctx_->fail(code::tableExists, base);
      if (table.empty()) table = base;
    } else if (table.empty()) {
      return ctx_->fail(code::tableNotFound, base);
    }
    out.paths.push_back(file_);
    out.schemas.push_back("main");
    out.tables.push_back(table);
    out.names.push_back(table);
  }
  return code::ok;
}

}  // namespace engine
