// Changes to a live server result, written by key: an update only where every value the result
// shows is still the one read when the edit began, an insert that leaves the table's defaults
// to the server, a delete by key. What each does to the numbering is pg_runs.cpp's.
#include <algorithm>
#include <cstdlib>

#include "engine/server/pg_result.h"
#include "engine/server/pg_values.h"

namespace engine::pg {

std::string PgCursor::keyWhere(std::size_t firstParam) const {
  std::string out;
  for (std::size_t k = 0; k < keyNames_.size(); ++k)
    out += (k ? " AND " : "") + quoted(keyNames_[k]) + " = $" + std::to_string(firstParam + k);
  return out;
}

Params PgCursor::keyParams(const std::vector<std::string>& keys) const {
  return Params(keys.begin(), keys.end());
}

std::string PgCursor::keyList() const {
  std::string out;
  for (std::size_t k = 0; k < keyNames_.size(); ++k) out += (k ? ", " : "") + quoted(keyNames_[k]);
  return out;
}

std::vector<std::string> PgCursor::keysOf(const PGresult* r) const {
  std::vector<std::string> keys;
  for (std::size_t k = 0; k < keyNames_.size(); ++k)
    keys.emplace_back(PQgetvalue(r, 0, static_cast<int>(k)));
  return keys;
}

Code PgCursor::readByKey(const std::vector<std::string>& keys, Row& out, bool& found) {
  Result r;
  if (Code c = db_.exec(readSql_, keyParams(keys), r); c != code::ok) return c;
  found = PQntuples(r.get()) > 0;
  if (found) out = rowOf(r.get(), 0);
  return code::ok;
}

Code PgCursor::lockRecord(Record& reread) {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  Row row;
  if (Code c = rowAt(pos_, row); c != code::ok) return c;
  bool found = false;
  if (Code c = readByKey(row.keys, lockRow_, found); c != code::ok) return c;
  if (!found) return ctx().fail(code::recordVanished, table_);
  replaceAt(pos_, lockRow_);
  reread = lockRow_.rec;
  locked_ = true;
  return code::ok;
}

// The update's WHERE names the key and compares every column the result shows with the value
// read when the edit began, NULL-safe: a record changed meanwhile matches no row.
Code PgCursor::modifyRecord(const Record& rec, const std::vector<bool>& changed) {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  if (!locked_) return ctx().fail(code::notLocked, "");
  std::string set, where;
  Params params;
  std::vector<std::string> done;
  for (std::size_t i = 0; i < columns_.size() && i < rec.size(); ++i) {
    if (i >= changed.size() || !changed[i] || !writable_[i]) continue;
    if (std::find(done.begin(), done.end(), attNames_[i]) != done.end()) continue;
    done.push_back(attNames_[i]);
    params.push_back(paramText(rec[i]));
    set +=
        (set.empty() ? "" : ", ") + quoted(attNames_[i]) + " = $" + std::to_string(params.size());
  }
  if (set.empty()) {
    locked_ = false;
    return code::ok;
  }
  const std::size_t keyParam = params.size() + 1;
  for (const std::string& k : lockRow_.keys) params.emplace_back(k);
  where = keyWhere(keyParam);
  done.clear();
  for (std::size_t i = 0; i < attNames_.size(); ++i) {
    if (attNames_[i].empty()) continue;
    if (std::find(done.begin(), done.end(), attNames_[i]) != done.end()) continue;
    done.push_back(attNames_[i]);
    params.push_back(lockRow_.raw[i]);
    const std::string p = "$" + std::to_string(params.size());
    where += comparedAsText(types_[i])
                 ? " AND " + quoted(attNames_[i]) + "::text IS NOT DISTINCT FROM " + p + "::text"
                 : " AND " + quoted(attNames_[i]) + " IS NOT DISTINCT FROM " + p;
  }
  // The record is read back in the same round trip, by the key it has after the update (the
  // key written, where the edit changes it); the update's own answer says whether it matched.
  Params after = keyParams(lockRow_.keys);
  for (std::size_t k = 0; k < keyNames_.size(); ++k)
    for (std::size_t i = 0; i < attNames_.size() && i < rec.size(); ++i)
      if (attNames_[i] == keyNames_[k] && i < changed.size() && changed[i] && writable_[i])
        after[k] = paramText(rec[i]);
  std::vector<Result> r;
  if (Code c = db_.pipeline({{"UPDATE " + table_ + " SET " + set + " WHERE " + where +
                                  " RETURNING " + keyList(),
                              params},
                             {readSql_, after}},
                            r);
      c != code::ok)
    return c;
  if (PQntuples(r[0].get()) == 0) return ctx().fail(code::recordChanged, table_);
  locked_ = false;
  const std::vector<std::string> keys = keysOf(r[0].get());
  if (Params(keys.begin(), keys.end()) != after) {
    // The server stored the key otherwise than it was written (its own spelling of a number,
    // a trigger): read the record by the key it has.
    Row row;
    bool found = false;
    if (Code c = readByKey(keys, row, found); c != code::ok) return c;
    if (found) replaceAt(pos_, row);
  } else if (PQntuples(r[1].get()) > 0) {
    replaceAt(pos_, rowOf(r[1].get(), 0));
  }
  return code::ok;
}

Code PgCursor::releaseLock() {
  ctx().beginServerWork();
  locked_ = false;
  return code::ok;
}

Code PgCursor::initRecord(Record& blank) {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  blank.assign(columns_.size(), std::monostate{});
  return code::ok;
}

// Columns without a value are left out, so the table's defaults and identity keys fill them.
Code PgCursor::insertRecord(const Record& rec) {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  std::string names, values;
  Params params;
  std::vector<std::string> done;
  for (std::size_t i = 0; i < columns_.size() && i < rec.size(); ++i) {
    if (!writable_[i] || std::holds_alternative<std::monostate>(rec[i])) continue;
    if (std::find(done.begin(), done.end(), attNames_[i]) != done.end()) continue;
    done.push_back(attNames_[i]);
    params.push_back(paramText(rec[i]));
    names += (names.empty() ? "" : ", ") + quoted(attNames_[i]);
    values += (values.empty() ? "$" : ", $") + std::to_string(params.size());
  }
  const std::string sql =
      "INSERT INTO " + table_ +
      (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + values + ")") +
      " RETURNING " + keyList();
  Result r;
  if (Code c = db_.exec(sql, params, r); c != code::ok) return c;
  const std::vector<std::string> keys = keysOf(r.get());
  auto row = std::make_shared<Row>();
  bool found = false;
  if (Code c = readByKey(keys, *row, found); c != code::ok) return c;
  if (!found) return code::ok;
  const std::int64_t at = pos_ > count_ ? count_ + 1 : std::max<std::int64_t>(pos_, 1);
  insertAt(at, row);
  pos_ = at;
  return code::ok;
}

Code PgCursor::deleteRecord() {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  Row row;
  if (Code c = rowAt(pos_, row); c != code::ok) return c;
  Result r;
  if (Code c = db_.exec("DELETE FROM " + table_ + " WHERE " + keyWhere(1), keyParams(row.keys), r);
      c != code::ok)
    return c;
  if (std::atoll(PQcmdTuples(r.get())) == 0) return ctx().fail(code::recordVanished, table_);
  removeAt(pos_);
  if (pos_ > count_) pos_ = count_;
  return code::ok;
}

}  // namespace engine::pg
