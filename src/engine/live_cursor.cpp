// Live results. The keyset is filled lazily in rowid order in short, finished statements (no
// statement stays open between calls, so no read lock lingers on the file); an ORDER BY result
// is keyed completely at open. The count comes from count(*) at open, which is the least work
// an exact count can take.
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "engine/cursors.h"
#include "engine/tokenizer.h"

namespace engine {
namespace {

constexpr std::int64_t kFirstChunk = 256;
// Records are read in batches of this many keys: each statement is one read transaction on
// the file (a lock and a header check), which costs far more than one record.
constexpr int kBatch = 64;
constexpr std::int64_t kLargestChunk = 1 << 16;

class LiveCursor : public CursorBase {
 public:
  LiveCursor(LocalDatabase& db) : CursorBase(db) {}
  ~LiveCursor() override { closeLock(false); }

  Code open(const sql::Plan& plan, const Bound& bound, sqlite3_stmt* stmt, bool& possible);

  bool isLive() const override { return true; }
  bool isTempCopy() const override { return false; }
  Code reread() override;
  Code lockRecord(Record& reread) override;
  Code modifyRecord(const Record& rec, const std::vector<bool>& changed) override;
  Code releaseLock() override;
  Code initRecord(Record& blank) override;
  Code insertRecord(const Record& rec) override;
  Code deleteRecord() override;

 protected:
  Code reach(std::int64_t seqNo) override;
  Code load(std::int64_t seqNo, Record& out) override;

 private:
  Code restart();  // counts and, for an ordered result, keys everything
  Code fillTo(std::int64_t size);
  Code fillAll() { return fillTo(std::numeric_limits<std::int64_t>::max()); }
  Code readRow(sqlite3* conn, sqlite3_stmt* s, std::int64_t key, Record& out);
  Code readBatch(std::int64_t seqNo);
  void forgetBatch() { batch_.clear(); }
  void closeLock(bool commit);
  Code failOn(sqlite3* conn, int rc) { return ctx().failSqlite(conn, rc, fileName_); }
  std::string target(const std::string& schema) const {
    return sql::quoteIdent(schema) + "." + sql::quoteIdent(table_);
  }

  Pins pins_;
  std::string path_, fileName_, schema_, table_, rowid_;
  std::string countSql_, keysetSql_, chunkSql_, readLockSql_;
  std::vector<int> writable_;  // result columns written back, one per table column
  std::vector<std::string> writableNames_;
  std::vector<std::string> defaults_;
  std::vector<std::int64_t> keys_;
  std::int64_t lastFetched_ = std::numeric_limits<std::int64_t>::min();
  bool complete_ = false;
  StmtPtr chunk_, batchRead_;
  // The records around the last one read: window of keys [batchFirst_, + size), nullopt for a
  // record that vanished. Never more than kBatch records.
  std::vector<std::optional<Record>> batch_;
  std::int64_t batchFirst_ = 0;
  std::int64_t lastRead_ = 0;
  sqlite3* lock_ = nullptr;
  StmtPtr lockRead_;
  std::int64_t lockedKey_ = 0;
};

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

Code LiveCursor::open(const sql::Plan& plan, const Bound& bound, sqlite3_stmt* stmt,
                      bool& possible) {
  possible = false;
  std::vector<Origin> origins;
  describeColumns(db_, stmt, columns_, origins);
  schema_ = bound.schemas[0];
  table_ = bound.tables[0];
  path_ = bound.paths[0];
  fileName_ = plan.files[0];
  for (std::size_t i = 0; i < origins.size(); ++i) {
    const Origin& o = origins[i];
    if (o.isExpression() || o.schema != schema_ || o.table != table_)
      return code::ok;  // not every column is the table's
    defaults_.push_back(o.defaultSql);
    if (columns_[i].kind == FieldKind::AutoInc) continue;
    if (std::find(writableNames_.begin(), writableNames_.end(), o.column) != writableNames_.end())
      continue;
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

void LiveCursor::closeLock(bool commit) {
  lockRead_.reset();
  if (!lock_) return;
  sqlite3_exec(lock_, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(lock_);
  lock_ = nullptr;
}

Code LiveCursor::lockRecord(Record& reread) {
  ctx().beginWork();
  forgetBatch();
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  if (Code c = reach(pos_); c != code::ok)
    return c == code::noSuchSeqNo ? ctx().fail(code::noCurrentRecord, "") : c;
  closeLock(false);
  int rc = sqlite3_open_v2(path_.c_str(), &lock_, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(lock_, 1);
    sqlite3_busy_timeout(lock_, 0);
    sqlite3_db_config(lock_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    rc = sqlite3_exec(lock_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(lock_, readLockSql_.c_str(), -1, &s, nullptr);
    lockRead_.reset(s);
  }
  if (rc != SQLITE_OK) {
    Code c = failOn(lock_, rc);
    closeLock(false);
    return c;
  }
  lockedKey_ = keys_[static_cast<std::size_t>(pos_ - 1)];
  if (Code c = readRow(lock_, lockRead_.get(), lockedKey_, reread); c != code::ok) {
    closeLock(false);
    return c;
  }
  return code::ok;
}

Code LiveCursor::modifyRecord(const Record& rec, const std::vector<bool>& changed) {
  ctx().beginWork();
  forgetBatch();
  if (!lock_) return ctx().fail(code::notLocked, "");
  if (rec.size() != columns_.size() || changed.size() != columns_.size())
    return ctx().fail(code::internalError, "The record has the wrong number of fields.");
  // Only the fields the user changed are written: the others keep their stored values exactly,
  // even where reading them converted them (a large integer, text in a number column).
  std::vector<std::size_t> written;
  std::string sets;
  for (std::size_t i = 0; i < writable_.size(); ++i) {
    if (!changed[writable_[i]]) continue;
    written.push_back(writable_[i]);
    sets += (sets.empty() ? "" : ", ") + sql::quoteIdent(writableNames_[i]) + "=?" +
            std::to_string(written.size());
  }
  if (written.empty()) {
    closeLock(true);
    return code::ok;
  }
  const std::string sqlText = "UPDATE " + target("main") + " SET " + sets + " WHERE " + rowid_ +
                              "=?" + std::to_string(written.size() + 1);
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(lock_, sqlText.c_str(), -1, &raw, nullptr);
  StmtPtr s(raw);
  if (rc == SQLITE_OK) {
    for (std::size_t i = 0; i < written.size(); ++i)
      bindValue(s.get(), static_cast<int>(i + 1), rec[written[i]]);
    sqlite3_bind_int64(s.get(), static_cast<int>(written.size() + 1), lockedKey_);
    rc = sqlite3_step(s.get());
  }
  // A refused value keeps the lock: the record is still being edited.
  if (rc != SQLITE_DONE) return failOn(lock_, rc);
  const bool vanished = sqlite3_changes(lock_) == 0;
  s.reset();
  if (int rc2 = sqlite3_exec(lock_, "COMMIT", nullptr, nullptr, nullptr); rc2 != SQLITE_OK) {
    Code c = failOn(lock_, sqlite3_extended_errcode(lock_));
    // A reader elsewhere kept the commit out: the lock and the change stay, so writing the
    // record again can succeed. Any other failure ends the edit.
    if ((rc2 & 0xff) != SQLITE_BUSY) closeLock(false);
    return c;
  }
  closeLock(false);
  return vanished ? ctx().fail(code::recordVanished, fileName_) : code::ok;
}

Code LiveCursor::releaseLock() {
  ctx().beginWork();
  if (!lock_) return ctx().fail(code::notLocked, "");
  closeLock(false);
  return code::ok;
}

Code LiveCursor::initRecord(Record& blank) {
  ctx().beginWork();
  blank.assign(columns_.size(), std::monostate{});
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (defaults_[i].empty() || columns_[i].kind == FieldKind::AutoInc) continue;
    // The default is SQL kept in the table's own schema; it is evaluated as SQLite would.
    StmtPtr s;
    if (db_.prepareInternal("SELECT " + defaults_[i], s) != SQLITE_OK) continue;
    if (sqlite3_step(s.get()) == SQLITE_ROW) blank[i] = readValue(s.get(), 0, columns_[i].kind);
  }
  return code::ok;
}

Code LiveCursor::insertRecord(const Record& rec) {
  ctx().beginWork();
  forgetBatch();
  if (rec.size() != columns_.size())
    return ctx().fail(code::internalError, "The record has the wrong number of fields.");
  // The keyset is completed first, so the new rowid is never fetched a second time.
  if (Code c = fillAll(); c != code::ok) return c;
  std::string names, marks;
  for (std::size_t i = 0; i < writable_.size(); ++i) {
    if (i) names += ',';
    names += sql::quoteIdent(writableNames_[i]);
    marks += (i ? ",?" : "?") + std::to_string(i + 1);
  }
  const std::string text = writable_.empty() ? "INSERT INTO " + target(schema_) + " DEFAULT VALUES"
                                             : "INSERT INTO " + target(schema_) + "(" + names +
                                                   ") VALUES(" + marks + ")";
  StmtPtr s;
  int rc = db_.prepareInternal(text, s);
  if (rc == SQLITE_OK) {
    for (std::size_t i = 0; i < writable_.size(); ++i)
      bindValue(s.get(), static_cast<int>(i + 1), rec[writable_[i]]);
    rc = sqlite3_step(s.get());
  }
  if (rc != SQLITE_DONE) {
    Code c = failOn(db_.handle(), rc);
    db_.rollbackIfOpen();
    return c;
  }
  const std::int64_t key = sqlite3_last_insert_rowid(db_.handle());
  const std::int64_t index = pos_ > count_ ? count_ : std::max<std::int64_t>(pos_, 1) - 1;
  keys_.insert(keys_.begin() + index, key);
  count_ = static_cast<std::int64_t>(keys_.size());
  pos_ = index + 1;
  return code::ok;
}

Code LiveCursor::deleteRecord() {
  ctx().beginWork();
  forgetBatch();
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  if (Code c = reach(pos_); c != code::ok)
    return c == code::noSuchSeqNo ? ctx().fail(code::noCurrentRecord, "") : c;
  const std::int64_t key = keys_[static_cast<std::size_t>(pos_ - 1)];
  const bool locked = lock_ && lockedKey_ == key;
  sqlite3* conn = locked ? lock_ : db_.handle();
  const std::string text =
      "DELETE FROM " + target(locked ? "main" : schema_) + " WHERE " + rowid_ + "=?1";
  sqlite3_stmt* raw = nullptr;
  int rc = locked ? sqlite3_prepare_v2(lock_, text.c_str(), -1, &raw, nullptr) : SQLITE_OK;
  StmtPtr s(raw);
  if (!locked) rc = db_.prepareInternal(text, s);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(s.get(), 1, key);
    rc = sqlite3_step(s.get());
  }
  if (rc != SQLITE_DONE) return failOn(conn, rc);
  const bool vanished = sqlite3_changes(conn) == 0;
  s.reset();
  if (locked) closeLock(true);
  keys_.erase(keys_.begin() + (pos_ - 1));
  count_ = complete_ ? static_cast<std::int64_t>(keys_.size()) : count_ - 1;
  if (pos_ > count_) pos_ = count_;  // the next record, else the prior one, else before the first
  return vanished ? ctx().fail(code::recordVanished, fileName_) : code::ok;
}

}  // namespace

Code openLiveCursor(LocalDatabase& db, const sql::Plan& plan, const Bound& bound,
                    sqlite3_stmt* stmt, std::unique_ptr<Cursor>& out) {
  auto cursor = std::make_unique<LiveCursor>(db);
  bool possible = false;
  if (Code c = cursor->open(plan, bound, stmt, possible); c != code::ok) return c;
  if (possible) out = std::move(cursor);
  return code::ok;
}

}  // namespace engine
