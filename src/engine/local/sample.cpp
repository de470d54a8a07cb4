// Seeding the built-in alias: the sample scripts run through the engine's own statements, so
// the tables get exactly the kinds and checks any CREATE TABLE of the dialect gets.
#include "engine/local/sample.h"

#include <filesystem>

#include "engine/local/local_database.h"
#include "engine/sql/dialect.h"

namespace engine {
namespace {
#include "sample_sql.inc"  // k_<table>_sql, generated at build time from sample/<table>.sql
}

const std::vector<SampleTable>& sampleTables() {
  static const std::vector<SampleTable> tables = {{"grabli.db", k_grabli_sql},
                                                  {"makers.db", k_makers_sql},
                                                  {"shops.db", k_shops_sql},
                                                  {"sales.db", k_sales_sql}};
  return tables;
}

std::string_view sampleScript() {
  return k_grabli_sql;
}

Code seedSampleTable(LocalDatabase& db) {
  namespace fs = std::filesystem;
  for (const SampleTable& table : sampleTables()) {
    const fs::path file = fs::path(db.directory()) / table.file;
    std::error_code ec;
    // A file of that name in any letter case is the user's, whatever it holds.
    if (!db.findFile(std::string(table.file)).empty() || fs::is_symlink(file, ec)) continue;
    for (const std::string& text : sql::splitStatements(table.script)) {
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
  }
  return code::ok;
}

}  // namespace engine
