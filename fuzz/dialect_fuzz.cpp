// Fuzz target of the dialects as pure text functions: any bytes parsed as a statement of the
// local dialect and, when they parse, rendered as SQLite's text with its offset map; split as a
// script; and rewritten for a server. Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/pg_dialect.h"
#include "engine/sql/dialect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sql::Plan plan;
  std::string context;
  if (sql::parse(text, plan, context) == code::ok) {
    const std::vector<std::string> schemas(plan.files.size(), "f1"), tables(plan.files.size(), "t");
    sql::OffsetMap map;
    sql::render(plan, schemas, tables, 0, std::string::npos, &map);
  }
  sql::splitStatements(text);
  pg::Rewritten rewritten;
  std::size_t offset = 0;
  pg::rewrite(text, rewritten, context, offset);
  return 0;
}
