// Column descriptions from SQLite's column metadata (the library is built with it) and the
// table's own declared types. A table made by another SQLite program may declare any type or
// none, and any cell may hold any value: such a column is judged by the values of the table's
// first records, so that it is always shown.
#include "engine/local/columns.h"

#include <algorithm>
#include <functional>
#include <map>

#include "engine/local/local_database.h"
#include "engine/sql/tokenizer.h"
#include "engine/sql/types.h"

namespace engine {
namespace {

struct TableColumn {
  std::string type, defaultSql;
  bool notNull = false;
};

struct TableInfo {
  std::string schema, table, sql;  // sql: the table's CREATE statement
  std::map<std::string, TableColumn> columns;
};

// How many of a table's first records judge a column's kind and width by their values.
constexpr int kSampledRecords = 1000;
// The widest a text of no declared length is shown by default, in characters.
constexpr int kWidestText = 50;

std::string tableSql(LocalDatabase& db, const std::string& schema, const std::string& table) {
  StmtPtr s;
  if (db.prepareInternal("SELECT sql FROM " + sql::quoteIdent(schema) +
                             ".sqlite_schema WHERE type='table' AND name=?1",
                         s) != SQLITE_OK)
    return {};
  sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s.get()) != SQLITE_ROW || !sqlite3_column_text(s.get(), 0)) return {};
  return reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
}

// Whether the table's statement carries the dialect's own constraint for a column of the
// given type: that tells the dialect's MEMO (kept as TEXT) and BLOB from another program's.
bool hasDialectCheck(const TableInfo& t, const char* typeName, const std::string& column) {
  auto stored = sql::storedType(typeName, std::nullopt, std::nullopt, column);
  return stored && !stored->checkText.empty() && t.sql.find(stored->checkText) != std::string::npos;
}

// The values of a column in the table's first records.
ValueProfile sampleValues(LocalDatabase& db, const TableInfo& t, const std::string& column) {
  ValueProfile p;
  const std::string c = sql::quoteIdent(column);
  StmtPtr s;
  if (db.prepareInternal("SELECT count(CASE typeof(c) WHEN 'integer' THEN 1 END), "
                         "count(CASE typeof(c) WHEN 'real' THEN 1 END), "
                         "count(CASE typeof(c) WHEN 'text' THEN 1 END), "
                         "count(CASE typeof(c) WHEN 'blob' THEN 1 END), max(length(c)) "
                         "FROM (SELECT " +
                             c + " AS c FROM " + sql::quoteIdent(t.schema) + "." +
                             sql::quoteIdent(t.table) + " LIMIT " +
                             std::to_string(kSampledRecords) + ")",
                         s) != SQLITE_OK ||
      sqlite3_step(s.get()) != SQLITE_ROW)
    return p;
  p.integer = sqlite3_column_int(s.get(), 0) > 0;
  p.real = sqlite3_column_int(s.get(), 1) > 0;
  p.text = sqlite3_column_int(s.get(), 2) > 0;
  p.blob = sqlite3_column_int(s.get(), 3) > 0;
  p.maxLength = sqlite3_column_int(s.get(), 4);
  return p;
}

// A table column whose declared type does not settle its kind: by its values. Text (alone or
// mixed with anything) is a String of no limit, shown as wide as the longest sampled value.
void kindFromValues(const ValueProfile& p, ColumnDesc& d) {
  d.size = d.precision = d.scale = 0;
  if (p.blob && !p.text && !p.integer && !p.real) {
    d.kind = FieldKind::Blob;
  } else if (p.real && !p.text && !p.blob) {
    d.kind = FieldKind::Float;
  } else if (p.integer && !p.text && !p.blob) {
    d.kind = FieldKind::LargeInt;
  } else {
    d.kind = FieldKind::String;
  }
}

void settleKind(LocalDatabase& db, const TableInfo& t, const std::string& column,
                const std::string& declared, ColumnDesc& d) {
  const std::string type = sql::upper(declared);
  const bool bareText = d.kind == FieldKind::String && d.size == 0;
  if (bareText && type.find("TEXT") == 0 && hasDialectCheck(t, "MEMO", column)) {
    d.kind = FieldKind::Memo;  // the dialect's MEMO is kept as TEXT
    return;
  }
  const bool byValues = d.kind == FieldKind::Unknown ||
                        (d.kind == FieldKind::Blob && !hasDialectCheck(t, "BLOB", column));
  if (!byValues && !bareText) return;
  const ValueProfile p = sampleValues(db, t, column);
  if (byValues) kindFromValues(p, d);
  if (d.kind == FieldKind::String && d.size == 0 && p.maxLength > 0)
    d.width = std::min(p.maxLength, kWidestText);
}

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
  std::map<std::string, TableInfo> cache;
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
      if (!cache.count(key))
        cache[key] = {o.schema, o.table, tableSql(db, o.schema, o.table),
                      tableColumns(db, o.schema, o.table)};
      const TableInfo& info = cache[key];
      const TableColumn& tc =
          info.columns.count(o.column) ? info.columns.at(o.column) : TableColumn{};
      const sql::TypeInfo t = sql::kindOfDeclared(tc.type);
      d.kind = t.kind;
      d.size = t.size;
      d.precision = t.precision;
      d.scale = t.scale;
      settleKind(db, info, o.column, tc.type, d);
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
  const int type = sqlite3_column_type(stmt, i);
  see(type, type == SQLITE_TEXT ? sqlite3_column_bytes(stmt, i) : 0);
}

void ValueProfile::see(int type, int bytes) {
  switch (type) {
    case SQLITE_INTEGER:
      integer = true;
      break;
    case SQLITE_FLOAT:
      real = true;
      break;
    case SQLITE_TEXT:
      text = true;
      maxLength = std::max(maxLength, bytes);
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
  if (blob && !text && !integer && !real) {
    c.kind = FieldKind::Blob;
  } else if (text || blob) {
    // Mixed text and numbers read as text; the size is in bytes, an upper bound of characters.
    // A longer text is still shown as text, in a column of the widest default width.
    c.kind = FieldKind::String;
    if (maxLength > kLongestString) {
      c.width = kWidestText;
    } else {
      c.size = std::max(maxLength, integer || real ? 20 : 1);
    }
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

namespace {
// The declared types of the bound tables' columns (views are left out), by upper-case name, in
// `each`'s hands one by one.
void eachDeclared(LocalDatabase& db, const Bound& bound,
                  const std::function<void(const std::string&, const std::string&)>& each) {
  for (std::size_t i = 0; i < bound.schemas.size(); ++i) {
    if (bound.schemas[i].empty()) continue;  // a view
    StmtPtr s;
    if (db.prepareInternal("SELECT name, type FROM pragma_table_info(?1, ?2)", s) != SQLITE_OK)
      continue;
    sqlite3_bind_text(s.get(), 1, bound.tables[i].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.get(), 2, bound.schemas[i].c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
      if (name) each(sql::upper(name), type ? type : "");
    }
  }
}

// The columns of the bound tables (views are left out) by upper-case name: their kinds and
// affinities, Unknown for a name two tables declare differently.
sql::ColumnKinds boundColumns(LocalDatabase& db, const Bound& bound) {
  sql::ColumnKinds out;
  eachDeclared(db, bound, [&](const std::string& key, const std::string& type) {
    const sql::ColumnType column{sql::kindOfDeclared(type).kind, sql::affinityOf(type)};
    const auto [at, fresh] = out.emplace(key, column);
    if (!fresh && !(at->second == column)) at->second = sql::ColumnType{};
  });
  return out;
}
}  // namespace

sql::NameTypes declaredNames(LocalDatabase& db, const Bound& bound) {
  sql::NameTypes out;
  // A view's columns are not known here: its names could stand for another column of a table.
  if (!bound.views.empty()) return out;
  eachDeclared(db, bound, [&](const std::string& key, const std::string& type) {
    sql::TypeInfo t = sql::kindOfDeclared(type);
    // A BLOB of another program's file may hold any value (see settleKind).
    if (t.kind == FieldKind::Blob) t = {};
    const auto [at, fresh] = out.emplace(key, t);
    const sql::TypeInfo& was = at->second;
    if (!fresh && (was.kind != t.kind || was.size != t.size || was.precision != t.precision ||
                   was.scale != t.scale))
      at->second = {};
  });
  return out;
}

Code typeByColumns(LocalDatabase& db, std::string_view text, sql::Plan& plan,
                   const Bound& bound, std::string& context, sql::Span* at) {
  if (!plan.asksColumns) return code::ok;
  const sql::ColumnKinds kinds = boundColumns(db, bound);
  sql::Plan typed;
  if (Code c = sql::parse(text, typed, context, at, &kinds); c != code::ok) return c;
  plan.segments = std::move(typed.segments);
  plan.columnKinds = std::move(typed.columnKinds);
  return code::ok;
}

}  // namespace engine
