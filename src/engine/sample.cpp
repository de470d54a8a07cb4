// Seeding the built-in alias: the sample script runs through the engine's own statements, so
// the table gets exactly the kinds and checks any CREATE TABLE of the dialect gets.
#include "engine/sample.h"

#include <filesystem>

#include "engine/dialect.h"
#include "engine/local_database.h"

namespace engine {
namespace {
#include "grabli_sql.inc"  // kGrabliSql, generated at build time from sample/grabli.sql
}

std::string_view sampleScript() {
  return kGrabliSql;
}

Code seedSampleTable(LocalDatabase& db) {
  namespace fs = std::filesystem;
  const fs::path file = fs::path(db.directory()) / "grabli.db";
  std::error_code ec;
  if (fs::exists(file, ec)) return code::ok;
  for (const std::string& text : sql::splitStatements(sampleScript())) {
    std::unique_ptr<Statement> stmt;
    std::unique_ptr<Cursor> cursor;
    Code c = db.allocStatement(stmt);
    if (c == code::ok) c = stmt->prepare(text);
    if (c == code::ok) c = stmt->execute(cursor);
    if (c != code::ok) {
      stmt.reset();
      db.detach(file.string());
      fs::remove(file, ec);
      return c;
    }
  }
  return code::ok;
}

}  // namespace engine
