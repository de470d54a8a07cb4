// The rounding triggers of decimal_rounding.h. Each trigger rewrites the decimal columns of the
// row just written with tarvelin_numeric; SQLite runs no trigger from a trigger's own UPDATE
// (recursive triggers stay off), and counts none of its changes as the statement's.
#include "engine/local/decimal_rounding.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/local/local_database.h"
#include "engine/sql/decimals.h"
#include "engine/sql/tokenizer.h"
#include "engine/sql/types.h"

namespace engine {
namespace {

std::string triggerName(const std::string& schema, const std::string& table, const char* when) {
  return "tarvelin_scale_" + schema + "_" + table + "_" + when;
}

bool run(LocalDatabase& db, const std::string& text) {
  StmtPtr s;
  return db.prepareInternal(text, s) == SQLITE_OK && sqlite3_step(s.get()) == SQLITE_DONE;
}

std::string column(sqlite3_stmt* s, int i) {
  const unsigned char* p = sqlite3_column_text(s, i);
  return p ? reinterpret_cast<const char*>(p) : "";
}

// The trigger's text as SQLite keeps it, empty when there is none.
std::string existing(LocalDatabase& db, const std::string& name) {
  StmtPtr s;
  if (db.prepareInternal("SELECT sql FROM temp.sqlite_schema WHERE type='trigger' AND name=?1",
                         s) != SQLITE_OK)
    return {};
  sqlite3_bind_text(s.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(s.get()) == SQLITE_ROW ? column(s.get(), 0) : std::string();
}

// Whether the table's name, unqualified as a trigger's UPDATE must give it, names this table
// alone among every attached file.
bool uniqueName(LocalDatabase& db, const std::string& table) {
  StmtPtr s;
  if (db.prepareInternal("SELECT count(*) FROM pragma_table_list WHERE name=?1 COLLATE NOCASE",
                         s) != SQLITE_OK)
    return false;
  sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int(s.get(), 0) == 1;
}

// The schema cookie of the file attached as `schema`, read from the file itself: any change of
// its tables by this connection or another moves it. Nullopt when it cannot be read.
std::optional<int> schemaCookie(LocalDatabase& db, const std::string& schema) {
  StmtPtr s;
  const std::string text = "PRAGMA " + sql::quoteIdent(schema) + ".schema_version";
  if (db.prepareInternal(text, s) != SQLITE_OK || sqlite3_step(s.get()) != SQLITE_ROW)
    return std::nullopt;
  return sqlite3_column_int(s.get(), 0);
}

// Makes the table's triggers, or makes them again, or drops them (keepDecimalScale). False
// when a lookup or a trigger failed, so that the next statement tries again.
bool makeTriggers(LocalDatabase& db, const std::string& schema, const std::string& table) {
  using sql::quoteIdent;
  std::string sets, names;
  // The name of the row's key that no column of the table takes for itself.
  std::vector<std::string> keyNames = {"ROWID", "_ROWID_", "OID"};
  {
    StmtPtr s;
    if (db.prepareInternal("PRAGMA " + quoteIdent(schema) + ".table_xinfo(" + quoteIdent(table) +
                               ")",
                           s) != SQLITE_OK)
      return false;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      const std::string name = sql::upper(column(s.get(), 1));
      keyNames.erase(std::remove(keyNames.begin(), keyNames.end(), name), keyNames.end());
      const sql::TypeInfo t = sql::kindOfDeclared(column(s.get(), 2));
      const bool money = t.kind == FieldKind::Currency;
      if ((t.kind != FieldKind::Bcd && !money) || sqlite3_column_int(s.get(), 6) != 0)
        continue;  // generated
      // Another program's wider precision keeps what a double keeps; money keeps cents.
      const int precision =
          money ? decimals::kMaxDigits : std::min(t.precision, decimals::kMaxDigits);
      const int scale = money ? decimals::kMoneyScale : std::min(t.scale, precision);
      const std::string c = quoteIdent(column(s.get(), 1));
      sets += (sets.empty() ? "" : ",") + c + "=" + std::string(decimals::kNumeric) + "(" + c +
              "," + std::to_string(precision) + "," + std::to_string(scale) + ")";
      names += (names.empty() ? "" : ",") + c;
    }
  }
  const std::string onInsert = triggerName(schema, table, "i");
  const std::string onUpdate = triggerName(schema, table, "u");
  if (keyNames.empty()) sets.clear();
  const std::string key = keyNames.empty() ? "" : keyNames.front();
  const std::string body = " ON " + quoteIdent(schema) + "." + quoteIdent(table) +
                           " BEGIN UPDATE " + quoteIdent(table) + " SET " + sets + " WHERE " +
                           key + "=NEW." + key + "; END";
  const std::string wantInsert = "CREATE TRIGGER " + quoteIdent(onInsert) + " AFTER INSERT" + body;
  const std::string wantUpdate =
      "CREATE TRIGGER " + quoteIdent(onUpdate) + " AFTER UPDATE OF " + names + body;
  const std::string hadInsert = existing(db, onInsert);
  if (sets.empty() ? hadInsert.empty()
                   : hadInsert == wantInsert && existing(db, onUpdate) == wantUpdate)
    return true;
  dropDecimalScale(db, schema, table);
  if (sets.empty() || !uniqueName(db, table)) return true;
  // SQLite keeps a TEMP trigger's text without the word TEMP, as compared above.
  if (run(db, "CREATE TEMP" + wantInsert.substr(6)) &&
      run(db, "CREATE TEMP" + wantUpdate.substr(6)))
    return true;
  dropDecimalScale(db, schema, table);
  return false;
}

}  // namespace

void keepDecimalScale(LocalDatabase& db, const std::string& schema, const std::string& table) {
  const std::optional<int> cookie = schemaCookie(db, schema);
  auto& checks = db.decimalScaleChecks();
  const auto key = std::make_pair(schema, table);
  if (auto it = checks.find(key); cookie && it != checks.end() && it->second == *cookie) return;
  if (makeTriggers(db, schema, table) && cookie) checks[key] = *cookie;
}

void dropDecimalScale(LocalDatabase& db, const std::string& schema, const std::string& table) {
  db.decimalScaleChecks().erase(std::make_pair(schema, table));
  for (const char* when : {"i", "u"})
    run(db, "DROP TRIGGER IF EXISTS temp." + sql::quoteIdent(triggerName(schema, table, when)));
}

}  // namespace engine
