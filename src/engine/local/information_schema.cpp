// The INFORMATION_SCHEMA views of information_schema.h. Each row is written as literals of a
// VALUES list: names of tables and columns, quoted as SQL text, and numbers; nothing of a
// statement is written into it.
#include "engine/local/information_schema.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/local/views.h"
#include "engine/sql/tokenizer.h"
#include "engine/sql/types.h"

namespace engine {
namespace fs = std::filesystem;
namespace {

// The schema name PostgreSQL gives a database's own tables, so a textbook's query reads the
// same here and there.
constexpr const char* kSchema = "'public'";

std::string literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string number(int n) { return std::to_string(n); }

struct Table {
  std::string name;
  bool view = false;
  std::string path;    // directory mode: the table file
  std::string schema;  // where its columns are read: "main" in a database file
  std::string inner;   // the table's name in its file
};

// The tables and views the alias holds, in name order.
std::vector<Table> tablesOf(LocalDatabase& db) {
  std::vector<Table> out;
  if (db.isDatabaseFile()) {
    StmtPtr s;
    if (db.prepareInternal("SELECT name, type FROM main.sqlite_schema WHERE type IN "
                           "('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                           "ORDER BY name",
                           s) != SQLITE_OK)
      return out;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      const bool view = std::string_view(
                            reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1))) ==
                        "view";
      out.push_back({name, view, db.databaseFile(), "main", name});
    }
    return out;
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db.directory(), ec)) {
    const std::string file = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    const bool view = ext == kViewExtension;
    if ((!view && ext != ".db") || entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    const std::string base = entry.path().stem().string();
    if (!sql::isSafeTableName(base)) continue;
    out.push_back({base, view, entry.path().string(), {}, {}});
  }
  std::sort(out.begin(), out.end(), [](const Table& a, const Table& b) { return a.name < b.name; });
  return out;
}

// The name PostgreSQL gives the type a column declares, so a learner's query compares the
// same here and there ("character varying", "integer", "numeric"); the declared name in lower
// case for a type no kind tells; empty for none.
std::string typeName(const std::string& declared, const sql::TypeInfo& info) {
  std::string first = sql::upper(declared.substr(0, declared.find_first_of(" (")));
  switch (info.kind) {
    case FieldKind::String:
      if (first == "CHAR" || first == "CHARACTER" || first == "NCHAR") return "character";
      return info.size > 0 || first == "VARCHAR" ? "character varying" : "text";
    case FieldKind::Memo: return "text";
    case FieldKind::SmallInt: return "smallint";
    case FieldKind::Integer:
    case FieldKind::AutoInc: return "integer";
    case FieldKind::LargeInt: return "bigint";
    case FieldKind::Float: return "double precision";
    case FieldKind::Bcd: return "numeric";
    case FieldKind::Currency: return "money";
    case FieldKind::Boolean: return "boolean";
    case FieldKind::Date: return "date";
    case FieldKind::Time: return "time without time zone";
    case FieldKind::DateTime: return "timestamp without time zone";
    case FieldKind::Blob: return "bytea";
    default: break;
  }
  std::string out = declared.substr(0, declared.find('('));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The row of COLUMNS for a column declared as `declared`: its type's name as PostgreSQL names
// it, and the sizes the standard's view reports (integers' precision in bits, as PostgreSQL
// has it).
std::string columnRow(const std::string& catalog, const Table& t, int ordinal,
                      const std::string& column, const std::string& declared, bool notNull) {
  const sql::TypeInfo info = sql::kindOfDeclared(declared);
  const std::string name = typeName(declared, info);
  std::string length = "NULL", precision = "NULL", scale = "NULL";
  switch (info.kind) {
    case FieldKind::String:
      if (info.size > 0) length = number(info.size);
      break;
    case FieldKind::SmallInt:
      precision = "16", scale = "0";
      break;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
      precision = "32", scale = "0";
      break;
    case FieldKind::LargeInt:
      precision = "64", scale = "0";
      break;
    case FieldKind::Float:
      precision = "53";
      break;
    case FieldKind::Bcd:
      if (info.precision > 0) precision = number(info.precision), scale = number(info.scale);
      break;
    default:
      break;
  }
  return "(" + catalog + ", " + std::string(kSchema) + ", " + literal(t.name) + ", " +
         literal(column) + ", " + number(ordinal) + ", " + (name.empty() ? "NULL" : literal(name)) +
         ", " + length + ", " + precision + ", " + scale + ", " + (notNull ? "'NO'" : "'YES'") +
         ")";
}

// Whether the columns of a directory's views are being read: a view that reads COLUMNS itself
// is then listed without them, rather than read again without end.
thread_local bool readingViews = false;

// The COLUMNS rows of one table, appended to `rows`; nothing for a table that cannot be
// opened now (its failure is not the statement's).
void columnsOf(LocalDatabase& db, const std::string& catalog, Table& t,
               std::vector<std::string>& rows) {
  if (t.view && !db.isDatabaseFile()) {  // a view file's columns are its query's
    if (readingViews) return;
    readingViews = true;
    std::vector<std::pair<std::string, std::string>> columns;
    viewColumns(db, t.name, columns);
    readingViews = false;
    for (std::size_t i = 0; i < columns.size(); ++i)
      rows.push_back(columnRow(catalog, t, static_cast<int>(i) + 1, columns[i].first,
                               columns[i].second, false));
    return;
  }
  if (t.schema.empty()) {
    const std::size_t entries = db.ctx().entries.size();
    if (db.attachPath(t.path, false, t.schema, t.inner, t.name) != code::ok) {
      db.ctx().entries.resize(entries);
      return;
    }
  }
  StmtPtr s;
  if (db.prepareInternal("SELECT cid, name, type, \"notnull\" OR pk > 0 FROM pragma_table_info(?1, "
                         "?2) ORDER BY cid",
                         s) != SQLITE_OK)
    return;
  sqlite3_bind_text(s.get(), 1, t.inner.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.get(), 2, t.schema.c_str(), -1, SQLITE_TRANSIENT);
  const auto text = [&](int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), i));
    return std::string(p ? p : "");
  };
  while (sqlite3_step(s.get()) == SQLITE_ROW)
    rows.push_back(columnRow(catalog, t, sqlite3_column_int(s.get(), 0) + 1, text(1), text(2),
                             sqlite3_column_int(s.get(), 3) != 0));
}

// name(columns) AS (the empty row set, then the rows).
std::string definition(const char* name, const char* columns, int width,
                       const std::vector<std::string>& rows) {
  std::string out = std::string(name) + "(" + columns + ") AS (SELECT NULL";
  for (int i = 1; i < width; ++i) out += ", NULL";
  out += " WHERE 0";
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ", " : " UNION ALL VALUES ") + rows[i];
  return out + ")";
}

}  // namespace

std::string informationSchemaText(LocalDatabase& db, const sql::Plan& plan) {
  if (!plan.readsInformationTables && !plan.readsInformationColumns) return {};
  std::vector<Table> tables = tablesOf(db);
  // The catalog is the alias, as PostgreSQL names its database there.
  const std::string catalog = db.catalog().empty() ? "NULL" : literal(db.catalog());
  std::string out;
  if (plan.readsInformationTables) {
    std::vector<std::string> rows;
    for (const Table& t : tables)
      rows.push_back("(" + catalog + ", " + std::string(kSchema) + ", " + literal(t.name) + ", " +
                     (t.view ? "'VIEW'" : "'BASE TABLE'") + ")");
    out = definition(sql::kInformationTables, "table_catalog, table_schema, table_name, table_type",
                     4, rows);
  }
  if (plan.readsInformationColumns) {
    std::vector<std::string> rows;
    for (Table& t : tables) columnsOf(db, catalog, t, rows);
    out += (out.empty() ? "" : ", ") +
           definition(sql::kInformationColumns,
                      "table_catalog, table_schema, table_name, column_name, ordinal_position, "
                      "data_type, character_maximum_length, numeric_precision, numeric_scale, "
                      "is_nullable",
                      10, rows);
  }
  return out;
}

}  // namespace engine
