// Column descriptions from SQLite's column metadata (the library is built with it) and the
// table's own declared types.
#include "engine/columns.h"

#include <map>

#include "engine/local_database.h"
#include "engine/tokenizer.h"
#include "engine/types.h"

namespace engine {
namespace {

struct TableColumn {
  std::string type, defaultSql;
  bool notNull = false;
};

std::map<std::string, TableColumn> tableColumns(LocalDatabase& db, const std::string& schema,
                                                const std::string& table) {
  std::map<std::string, TableColumn> out;
  StmtPtr s;
  if (db.prepareInternal(
          "PRAGMA " + sql::quoteIdent(schema) + ".table_xinfo(" + sql::quoteIdent(table) + ")",
          s) != SQLITE_OK)
    return out;
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    auto col = [&](int i) {
      const unsigned char* p = sqlite3_column_text(s.get(), i);
      return std::string(p ? reinterpret_cast<const char*>(p) : "");
    };
    TableColumn c{col(2), col(4), sqlite3_column_int(s.get(), 3) != 0};
    if (sqlite3_column_type(s.get(), 4) == SQLITE_NULL) c.defaultSql.clear();
    out[col(1)] = c;
  }
  return out;
}

}  // namespace

void describeColumns(LocalDatabase& db, sqlite3_stmt* stmt, std::vector<ColumnDesc>& columns,
                     std::vector<Origin>& origins) {
  columns.clear();
  origins.clear();
  std::map<std::string, std::map<std::string, TableColumn>> cache;
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    ColumnDesc d;
    d.name = sqlite3_column_name(stmt, i);
    Origin o;
    const char* schema = sqlite3_column_database_name(stmt, i);
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* column = sqlite3_column_origin_name(stmt, i);
    if (schema && table && column) {
      o = {schema, table, column, {}};
      const std::string key = o.schema + "\x1f" + o.table;
      if (!cache.count(key)) cache[key] = tableColumns(db, o.schema, o.table);
      const TableColumn& tc = cache[key][o.column];
      const sql::TypeInfo t = sql::kindOfDeclared(tc.type);
      d.kind = t.kind;
      d.size = t.size;
      d.precision = t.precision;
      d.scale = t.scale;
      int notNull = 0, primaryKey = 0, autoInc = 0;
      sqlite3_table_column_metadata(db.handle(), schema, table, column, nullptr, nullptr, &notNull,
                                    &primaryKey, &autoInc);
      if (autoInc) d.kind = FieldKind::AutoInc;
      o.defaultSql = tc.defaultSql;
      d.readOnly = autoInc != 0;
      d.required = tc.notNull && tc.defaultSql.empty() && !autoInc;
    } else {
      d.readOnly = true;  // a computed value has no column to be written to
    }
    columns.push_back(d);
    origins.push_back(o);
  }
}

void ValueProfile::see(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      integer = true;
      break;
    case SQLITE_FLOAT:
      real = true;
      break;
    case SQLITE_TEXT:
      text = true;
      maxLength = std::max(maxLength, static_cast<int>(sqlite3_column_bytes(stmt, i)));
      break;
    case SQLITE_BLOB:
      blob = true;
      break;
    default:
      break;
  }
}

void ValueProfile::apply(ColumnDesc& c) const {
  constexpr int kLongestString = 255;
  if (blob) {
    c.kind = text || integer || real ? FieldKind::Unknown : FieldKind::Blob;
  } else if (text) {
    // Mixed text and numbers read as text; the size is in bytes, an upper bound of characters.
    c.kind = maxLength > kLongestString ? FieldKind::Memo : FieldKind::String;
    if (c.kind == FieldKind::String) c.size = std::max(maxLength, integer || real ? 20 : 1);
  } else if (real) {
    c.kind = FieldKind::Float;
  } else if (integer) {
    c.kind = FieldKind::LargeInt;
  } else {
    // No value at all (an empty result, only NULLs): a short text column, so the column is
    // still shown with its name rather than dropped.
    c.kind = FieldKind::String;
    c.size = 20;
  }
}

}  // namespace engine
