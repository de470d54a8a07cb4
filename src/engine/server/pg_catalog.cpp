// The catalog facts the server cursors need: a table's columns (which are written by the
// server, which may be left out of an insert) and its primary key, read in one call per table
// and kept for the connection, so that opening and editing a result does not ask again. A
// statement of this session that may change a table forgets them all (PgStatement::execute).
#include <cstdlib>

#include "engine/server/pg_database.h"

namespace engine::pg {

namespace {
// A row per column: number, name, NOT NULL, default, filled by the server (an identity or a
// serial), generated, then the table's oid, whether it is a plain table, and the column's
// place in the primary key (NULL when not in it).
constexpr const char* kColumnsOf =
    "SELECT a.attnum, a.attname, a.attnotnull, a.atthasdef, "
    "a.attidentity <> '' OR (a.atttypid IN (20, 21, 23) AND "
    "coalesce(pg_get_expr(d.adbin, d.adrelid), '') LIKE 'nextval(%'), a.attgenerated <> '', "
    "c.oid, c.relkind IN ('r', 'p'), array_position(i.indkey::int2[], a.attnum) "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_attribute a "
    "ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
    "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
    "LEFT JOIN pg_catalog.pg_index i ON i.indrelid = c.oid AND i.indisprimary "
    "WHERE c.oid = ";
}  // namespace

// Reads the facts of the table `where` picks and keeps them; `found` gets its oid (InvalidOid
// when there is none).
Code PgDatabase::readTables(const char* where, const std::string& param, Oid* found) {
  Result r;
  if (Code c = exec(std::string(kColumnsOf) + where, {param}, r); c != code::ok) return c;
  *found = InvalidOid;
  const int rows = PQntuples(r.get());
  if (rows == 0) return code::ok;
  const auto oid = static_cast<Oid>(std::strtoul(PQgetvalue(r.get(), 0, 6), nullptr, 10));
  TableFacts facts;
  facts.plain = *PQgetvalue(r.get(), 0, 7) == 't';
  std::map<int, std::string> key;
  for (int i = 0; i < rows; ++i) {
    TableColumn c;
    c.name = PQgetvalue(r.get(), i, 1);
    c.notNull = *PQgetvalue(r.get(), i, 2) == 't';
    c.hasDefault = *PQgetvalue(r.get(), i, 3) == 't';
    c.autoInc = *PQgetvalue(r.get(), i, 4) == 't';
    c.generated = *PQgetvalue(r.get(), i, 5) == 't';
    if (!PQgetisnull(r.get(), i, 8)) key[std::atoi(PQgetvalue(r.get(), i, 8))] = c.name;
    facts.columns[std::atoi(PQgetvalue(r.get(), i, 0))] = std::move(c);
  }
  for (auto& [place, name] : key) facts.key.push_back(std::move(name));
  tables_[oid] = std::move(facts);
  *found = oid;
  return code::ok;
}

const TableFacts* PgDatabase::table(Oid oid) {
  if (auto it = tables_.find(oid); it != tables_.end()) return &it->second;
  Oid found = InvalidOid;
  if (readTables("$1", std::to_string(oid), &found) != code::ok) {
    ctx_->begin();  // without the catalog the columns are described by their types alone
    return nullptr;
  }
  return found == InvalidOid ? nullptr : &tables_[found];
}

const TableFacts* PgDatabase::tableNamed(const std::string& name, Oid& oid) {
  auto it = named_.find(name);
  if (it == named_.end()) {
    Oid found = InvalidOid;
    if (readTables("to_regclass($1)", name, &found) != code::ok) {
      ctx_->begin();
      return nullptr;
    }
    it = named_.emplace(name, found).first;
  }
  oid = it->second;
  return oid == InvalidOid ? nullptr : table(oid);
}

}  // namespace engine::pg
