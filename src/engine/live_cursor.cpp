// Live results: opening, the keyset and reading records. The keyset is filled lazily in rowid
// order in short, finished statements (no statement stays open between calls, so no read lock
// lingers on the file); an ORDER BY result is keyed completely at open. The count comes from
// count(*) at open, which is the least work an exact count can take.
#include "engine/live_cursor.h"

#include <algorithm>

namespace engine {
namespace {

constexpr std::int64_t kFirstChunk = 256;
constexpr std::int64_t kLargestChunk = 1 << 16;

// The rowid's name: the first of SQLite's three that no column of the table takes.
std::string rowidName(LocalDatabase& db, const std::string& schema, const std::string& table) {
  std::vector<std::string> names;
  StmtPtr s;
  if (db.prepareInternal(
          "PRAGMA " + sql::quoteIdent(schema) + ".table_xinfo(" + sql::quoteIdent(table) + ")",
          s) == SQLITE_OK)
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      std::string n = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
      for (char& c : n) c = static_cast<char>(std::tolower((unsigned char)c));
      names.push_back(n);
    }
  for (const char* candidate : {"_rowid_", "rowid", "oid"})
    if (std::find(names.begin(), names.end(), candidate) == names.end()) return candidate;
  return {};
}

}  // namespace

Code LiveCursor::open(const sql::Plan& plan, const Bound& bound, sqlite3_stmt* stmt,
                      bool& possible) {
  possible = false;
  std::vector<Origin> origins;
  describeColumns(db_, stmt, columns_, origins);
  schema_ = bound.schemas[0];
  table_ = bound.tables[0];
  path_ = bound.paths[0];
  fileName_ = bound.names[0];
  canWrite_ = db_.canWrite(schema_, path_);
  for (std::size_t i = 0; i < origins.size(); ++i) {
    const Origin& o = origins[i];
    if (o.isExpression() || o.schema != schema_ || o.table != table_)
      return code::ok;  // not every column is the table's
    defaults_.push_back(o.defaultSql);
    if (columns_[i].kind == FieldKind::AutoInc) continue;
    if (auto it = std::find(writableNames_.begin(), writableNames_.end(), o.column);
        it != writableNames_.end()) {
      columns_[i].copyOf = writable_[static_cast<std::size_t>(it - writableNames_.begin())];
      continue;
    }
    writable_.push_back(static_cast<int>(i));
    writableNames_.push_back(o.column);
  }
  rowid_ = rowidName(db_, schema_, table_);
  if (rowid_.empty()) return code::ok;

  const sql::SelectShape& sh = plan.shape;
  auto part = [&](std::size_t from, std::size_t to) {
    return sql::render(plan, bound.schemas, bound.tables, from, to);
  };
  auto partLock = [&](std::size_t from, std::size_t to) {
    return sql::render(plan, std::vector<std::string>{"main"}, bound.tables, from, to);
  };
  const std::string from = part(sh.fromBegin, sh.whereBegin);
  countSql_ = "SELECT count(*) " + part(sh.fromBegin, sh.orderBegin);
  // The ordered keyset selects the user's columns too: ORDER BY may name them by number.
  keysetSql_ = "SELECT " + part(sh.columnsBegin, sh.fromBegin) + "\n, " + rowid_ + " " +
               part(sh.fromBegin, sh.end);
  if (sh.orderBegin == sh.end) {
    // Appended after the user's text on a line of its own, so a trailing "--" comment ends first.
    chunkSql_ = "SELECT " + rowid_ + " " + from + "\nWHERE " +
                (sh.hasWhere ? "(" + part(sh.whereExprBegin, sh.orderBegin) + "\n) AND " : "") +
                rowid_ + ">?1 ORDER BY " + rowid_ + " LIMIT ?2";
    chunkSql_ = "SELECT count(tarvelin_keep_key(tarvelin_key)) FROM (SELECT " + rowid_ +
                " AS tarvelin_key" + chunkSql_.substr(7 + rowid_.size()) + ")";
  }
  readLockSql_ = "SELECT " + partLock(sh.columnsBegin, sh.fromBegin) +
                 partLock(sh.fromBegin, sh.whereBegin) + "\nWHERE " + rowid_ + "=?1";
  // A table without rowids cannot be keyed: its result is copied instead.
  std::string marks;
  for (int i = 1; i <= kBatch; ++i) marks += (i > 1 ? ",?" : "?") + std::to_string(i);
  const std::string batchSql = "SELECT " + part(sh.columnsBegin, sh.fromBegin) + "\n, " + rowid_ +
                               " " + from + "\nWHERE " + rowid_ + " IN (" + marks + ")";
  if (db_.prepareInternal(batchSql, batchRead_) != SQLITE_OK) return code::ok;
  // The keyset and count queries leave the user's columns out; a WHERE that names a column by
  // its alias in the result needs them, and such a result is copied instead.
  StmtPtr countCheck;
  if (!chunkSql_.empty() && (db_.prepareInternal(chunkSql_, chunk_) != SQLITE_OK ||
                             db_.prepareInternal(countSql_, countCheck) != SQLITE_OK))
    return code::ok;
  possible = true;
  for (const std::string& p : bound.paths) {
    db_.pin(p);
    pins_.paths.push_back(p);
  }
  pins_.db = &db_;
  return restart();
}

Code LiveCursor::restart() {
  forgetBatch();
  keys_.clear();
  keys_.shrink_to_fit();
  complete_ = false;
  lastFetched_ = std::numeric_limits<std::int64_t>::min();
  if (chunkSql_.empty()) {
    complete_ = false;
    StmtPtr s;
    if (int rc = db_.prepareInternal(keysetSql_, s); rc != SQLITE_OK)
      return failOn(db_.handle(), rc);
    int rc;
    const int keyColumn = static_cast<int>(columns_.size());
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
      keys_.push_back(sqlite3_column_int64(s.get(), keyColumn));
    if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
    complete_ = true;
    count_ = static_cast<std::int64_t>(keys_.size());
    return code::ok;
  }
  StmtPtr s;
  int rc = db_.prepareInternal(countSql_, s);
  if (rc == SQLITE_OK) rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  count_ = sqlite3_column_int64(s.get(), 0);
  keys_.reserve(static_cast<std::size_t>(count_));
  return code::ok;
}

Code LiveCursor::fillTo(std::int64_t size) {
  while (!complete_ && static_cast<std::int64_t>(keys_.size()) < size) {
    const std::int64_t have = static_cast<std::int64_t>(keys_.size());
    const std::int64_t want =
        std::max({std::min(size, count_ + 1) - have, std::min(have, kLargestChunk), kFirstChunk});
    sqlite3_stmt* s = chunk_.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, lastFetched_);
    sqlite3_bind_int64(s, 2, want);
    db_.setKeySink(&keys_);
    int rc = sqlite3_step(s);
    db_.setKeySink(nullptr);
    const std::int64_t got = static_cast<std::int64_t>(keys_.size()) - have;
    if (got > 0) lastFetched_ = keys_.back();
    sqlite3_reset(s);
    if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
    if (got < want) complete_ = true;
  }
  if (complete_) count_ = static_cast<std::int64_t>(keys_.size());
  return code::ok;
}

Code LiveCursor::reach(std::int64_t seqNo) {
  if (Code c = fillTo(seqNo); c != code::ok) return c;
  if (pos_ > count_ + 1) pos_ = count_ + 1;
  return seqNo >= 1 && seqNo <= static_cast<std::int64_t>(keys_.size()) ? code::ok
                                                                        : code::noSuchSeqNo;
}

Code LiveCursor::readRow(sqlite3* conn, sqlite3_stmt* s, std::int64_t key, Record& out) {
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? ctx().fail(code::recordVanished, fileName_) : failOn(conn, rc);
  }
  out.clear();
  for (std::size_t i = 0; i < columns_.size(); ++i)
    out.push_back(readValue(s, static_cast<int>(i), columns_[i].kind));
  sqlite3_reset(s);
  return code::ok;
}

Code LiveCursor::load(std::int64_t seqNo, Record& out) {
  const std::int64_t at = seqNo - batchFirst_;
  if (batch_.empty() || at < 0 || at >= static_cast<std::int64_t>(batch_.size())) {
    if (Code c = readBatch(seqNo); c != code::ok) return c;
  }
  lastRead_ = seqNo;
  const std::optional<Record>& r = batch_[static_cast<std::size_t>(seqNo - batchFirst_)];
  if (!r) return ctx().fail(code::recordVanished, fileName_);
  out = *r;
  return code::ok;
}

// Reads the batch that holds seqNo: the records after it when the cursor moves forward, the
// records before it when it moves back.
Code LiveCursor::readBatch(std::int64_t seqNo) {
  forgetBatch();
  std::int64_t first = seqNo, last = seqNo + kBatch - 1;
  if (seqNo < lastRead_) {
    first = std::max<std::int64_t>(1, seqNo - kBatch + 1);
    last = seqNo;
  }
  if (Code c = fillTo(last); c != code::ok) return c;
  last = std::min<std::int64_t>(last, static_cast<std::int64_t>(keys_.size()));
  sqlite3_stmt* s = batchRead_.get();
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  for (std::int64_t q = first; q <= last; ++q)
    sqlite3_bind_int64(s, static_cast<int>(q - first + 1), keys_[static_cast<std::size_t>(q - 1)]);
  batch_.assign(static_cast<std::size_t>(last - first + 1), std::nullopt);
  batchFirst_ = first;
  const int keyColumn = static_cast<int>(columns_.size());
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const std::int64_t key = sqlite3_column_int64(s, keyColumn);
    Record r;
    for (std::size_t i = 0; i < columns_.size(); ++i)
      r.push_back(readValue(s, static_cast<int>(i), columns_[i].kind));
    // The same key can stand at one place only; the batch is short, a scan finds it.
    for (std::int64_t q = first; q <= last; ++q)
      if (keys_[static_cast<std::size_t>(q - 1)] == key) {
        batch_[static_cast<std::size_t>(q - first)] = std::move(r);
        break;
      }
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) {
    forgetBatch();
    return failOn(db_.handle(), rc);
  }
  return code::ok;
}

Code LiveCursor::reread() {
  ctx().beginWork();
  const bool onRecord =
      pos_ >= 1 && pos_ <= static_cast<std::int64_t>(keys_.size()) && pos_ <= count_;
  const std::int64_t oldKey = onRecord ? keys_[static_cast<std::size_t>(pos_ - 1)] : 0;
  const std::int64_t oldPos = pos_, oldCount = count_;
  if (Code c = restart(); c != code::ok) return c;
  if (oldPos == 0) return code::ok;
  if (oldPos > oldCount) {
    pos_ = count_ + 1;
    return code::ok;
  }
  if (Code c = fillAll(); c != code::ok) return c;
  auto it = std::find(keys_.begin(), keys_.end(), oldKey);
  if (onRecord && it != keys_.end()) {
    pos_ = (it - keys_.begin()) + 1;
  } else {
    pos_ = std::min(oldPos, count_);
  }
  return code::ok;
}

Code LiveCursor::prepareInsert() { return fillAll(); }

void LiveCursor::keyInserted(std::int64_t index, std::int64_t key) {
  keys_.insert(keys_.begin() + index, key);
  count_ = static_cast<std::int64_t>(keys_.size());
}

void LiveCursor::keyDeleted(std::int64_t seqNo) {
  keys_.erase(keys_.begin() + (seqNo - 1));
  count_ = complete_ ? static_cast<std::int64_t>(keys_.size()) : count_ - 1;
}

Code openLiveCursor(LocalDatabase& db, const sql::Plan& plan, const Bound& bound,
                    sqlite3_stmt* stmt, std::unique_ptr<Cursor>& out) {
  auto cursor = std::make_unique<LiveCursor>(db);
  bool possible = false;
  if (Code c = cursor->open(plan, bound, stmt, possible); c != code::ok) return c;
  if (possible) out = std::move(cursor);
  return code::ok;
}

}  // namespace engine
