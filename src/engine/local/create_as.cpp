// CREATE TABLE ... AS query, done as the dialect's own CREATE TABLE followed by an INSERT of the
// query's records, in one transaction.
#include "engine/local/create_as.h"

#include <algorithm>
#include <set>

#include "engine/local/columns.h"
#include "engine/local/decimal_rounding.h"
#include "engine/sql/tokenizer.h"
#include "engine/sql/types.h"

namespace engine {
namespace {

bool tableExists(LocalDatabase& db, const std::string& schema, const std::string& table) {
  StmtPtr s;
  if (db.prepareInternal("SELECT 1 FROM " + sql::quoteIdent(schema) +
                             ".sqlite_schema WHERE type IN ('table','view') AND name=?1 "
                             "COLLATE NOCASE",
                         s) != SQLITE_OK)
    return false;
  sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(s.get()) == SQLITE_ROW;
}

// Characters of a UTF-8 text.
int characters(sqlite3_stmt* stmt, int i) {
  const auto* p = sqlite3_column_text(stmt, i);
  int n = 0;
  for (int k = 0, size = sqlite3_column_bytes(stmt, i); k < size; ++k)
    if ((p[k] & 0xC0) != 0x80) ++n;
  return n;
}

// Whether every value of a column passes the check of its kind's declared type. A table of
// another program may hold any value in any column; such a column is copied by its values.
bool fits(const ColumnDesc& c, const ValueProfile& p, int longest) {
  const bool number = p.integer || p.real;
  switch (c.kind) {
    case FieldKind::String:
      return !p.blob && (c.size == 0 || longest <= c.size);
    case FieldKind::Memo:
      return !p.blob;
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::LargeInt:
    case FieldKind::AutoInc:
    case FieldKind::Boolean:
      return !p.text && !p.blob && !p.real;
    case FieldKind::Float:
    case FieldKind::Currency:
    case FieldKind::Bcd:
      return !p.text && !p.blob;
    case FieldKind::Date:
    case FieldKind::Time:
    case FieldKind::DateTime:
      return !number && !p.blob;
    case FieldKind::Blob:
      return !number && !p.text;
    case FieldKind::Unknown:
      break;
  }
  return true;
}

// The query's columns with the kinds they read as; computed ones, and those whose values do
// not all fit their kind, judged by all their values.
Code queryColumns(LocalDatabase& db, sqlite3_stmt* select, std::vector<ColumnDesc>& columns) {
  std::vector<Origin> origins;
  describeColumns(db, select, columns, origins);
  std::vector<ValueProfile> profiles(columns.size());
  std::vector<int> longest(columns.size(), 0);
  sqlite3_reset(select);
  int rc;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW)
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const int column = static_cast<int>(i);
      profiles[i].see(select, column);
      if (sqlite3_column_type(select, column) == SQLITE_TEXT)
        longest[i] = std::max(longest[i], characters(select, column));
    }
  sqlite3_reset(select);
  if (rc != SQLITE_DONE) return db.ctx().failSqlite(db.handle(), rc);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (origins[i].isExpression()) {
      profiles[i].apply(columns[i]);
    } else if (!fits(columns[i], profiles[i], longest[i])) {
      ColumnDesc& c = columns[i];
      const ValueProfile& p = profiles[i];
      c.precision = c.scale = c.size = 0;
      c.kind = p.text || (p.blob && (p.integer || p.real)) ? FieldKind::String
               : p.blob                                    ? FieldKind::Blob
               : p.real                                    ? FieldKind::Float
                                                           : FieldKind::LargeInt;
    }
  }
  return code::ok;
}

// "name TYPE CONSTRAINT ..." for each column; a name met before (ignoring case) gets ":n", as
// SQLite names such columns itself.
std::string columnDefinitions(std::vector<ColumnDesc> columns) {
  std::set<std::string> seen;
  std::string out;
  for (ColumnDesc& c : columns) {
    const std::string base = c.name;
    for (int n = 1; !seen.insert(sql::upper(c.name)).second; ++n)
      c.name = base + ":" + std::to_string(n);
    const sql::StoredType t = sql::storedTypeOf(c);
    out += (out.empty() ? "" : ", ") + sql::quoteIdent(c.name);
    if (!t.typeText.empty()) out += " " + t.typeText;
    if (!t.checkText.empty()) out += " " + t.checkText;
  }
  return out;
}

}  // namespace

Code createTableAs(LocalDatabase& db, const sql::Plan& plan, const Bound& bound,
                   sqlite3_stmt* select, const std::string& selectText) {
  const std::string& schema = bound.schemas[static_cast<std::size_t>(plan.target)];
  const std::string& table = bound.tables[static_cast<std::size_t>(plan.target)];
  const std::string target = sql::quoteIdent(schema) + "." + sql::quoteIdent(table);
  const std::string name = plan.files[static_cast<std::size_t>(plan.target)];
  if (tableExists(db, schema, table))
    return plan.ifNotExists ? code::ok : db.ctx().fail(code::tableExists, name);
  std::vector<ColumnDesc> columns;
  if (Code c = queryColumns(db, select, columns); c != code::ok) return c;
  if (Code c = db.execInternal("BEGIN"); c != code::ok) return c;
  auto run = [&](const std::string& text) {
    StmtPtr s;
    if (Code c = db.prepareUser(text, s, name); c != code::ok) return c;
    const int rc = sqlite3_step(s.get());
    return rc == SQLITE_DONE ? code::ok : db.ctx().failSqlite(db.handle(), rc, name);
  };
  Code c = run("CREATE TABLE " + target + " (" + columnDefinitions(columns) + ")");
  // Its rows are rounded to its decimal columns' scales as any other write is.
  if (c == code::ok) keepDecimalScale(db, schema, table);
  // On a line of its own, so a "--" comment at the end of the query ends before it.
  if (c == code::ok) c = run("INSERT INTO " + target + "\n" + selectText + "\n");
  if (c == code::ok) c = db.execInternal("COMMIT");
  if (c != code::ok) db.rollbackIfOpen();
  return c;
}

}  // namespace engine
