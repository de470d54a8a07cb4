// Changes on a live result: the record lock (a row in the directory's lock file, see
// record_locks.h), write-back of the changed fields, blank records, insert and delete.
#include <algorithm>

#include "engine/local/cursors/live_cursor.h"
#include "engine/local/record_locks.h"
#include "engine/sql/decimals.h"
#include "engine/sql/text_rules.h"

namespace engine {

// Record locks are rows in the directory's lock file (record_locks.h): editing holds no
// transaction on the table file, so other copies of the program read, edit other records and
// run statements meanwhile; a write checks the lock in a short transaction on the lock file.
const std::string& LiveCursor::lockName() {
  if (lockName_.empty()) lockName_ = db_.lockName(path_, table_);
  return lockName_;
}

void LiveCursor::dropLock() {
  if (lockToken_ == 0) return;
  db_.recordLocks().release(lockName(), lockedKey_, lockToken_);
  lockToken_ = 0;
}

Code LiveCursor::lockRecord(Record& reread) {
  ctx().beginWork();
  forgetBatch();
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  std::int64_t at = pos_;
  if (Code c = reach(at); c != code::ok)
    return c == code::noSuchSeqNo ? ctx().fail(code::noCurrentRecord, "") : c;
  pos_ = at;
  dropLock();
  // A file that cannot be written is refused before its lock is taken: nothing is written for
  // an edit that cannot be posted, not even a lock row.
  if (!canWrite_ || !db_.canWrite(schema_, path_))
    return ctx().fail(code::tableReadOnly, fileName_);
  // Another run replaced the file this result reads (set, changed or dropped its password, or
  // made the table anew): the record shown is not the one on disk, and the file now there may
  // need another password.
  if (db_.hasMoved(schema_)) return ctx().fail(code::recordChanged, fileName_);
  const std::int64_t key = keyAt(pos_);
  if (Code c = db_.recordLocks().acquire(lockName(), key, lockToken_); c != code::ok) {
    if (c != code::recordLocked) return c;
    ctx().begin();
    return ctx().fail(code::recordLocked, fileName_);
  }
  lockedKey_ = key;
  if (Code c = readLocked(reread); c != code::ok) {
    dropLock();
    return c;
  }
  return code::ok;
}

// Reads the locked record in a moment's write transaction on the table file of a connection of
// its own: a file that cannot be written refuses the edit before anything is typed, and a
// statement still writing the table (one that began before the lock) is waited for, so the
// record read is the one the edit will change.
Code LiveCursor::readLocked(Record& out) {
  sqlite3* conn = nullptr;
  // A table file is never opened through a link (it may have become one since it was bound);
  // the database file of a SQLITE alias is the user's own, opened as the alias names it.
  const int noLinks = db_.isDatabaseFile() ? 0 : SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(path_.c_str(), &conn, SQLITE_OPEN_READWRITE | noLinks, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(conn, 1);
    ctx().watch(conn);
    sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    rc = registerTextRules(conn);
    if (rc == SQLITE_OK) rc = decimals::registerFunctions(conn);
    if (rc == SQLITE_OK) rc = sqlite3_exec(conn, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  Code c = code::ok;
  if (rc == SQLITE_OK) {
    sqlite3_stmt* raw = nullptr;
    rc = sqlite3_prepare_v2(conn, readLockSql_.c_str(), -1, &raw, nullptr);
    StmtPtr s(raw);
    c = rc == SQLITE_OK ? readRow(conn, s.get(), lockedKey_, out) : failOn(conn, rc);
  } else {
    c = failOn(conn, rc);
  }
  sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(conn);
  return c;
}

Code LiveCursor::modifyRecord(const Record& rec, const std::vector<bool>& changed) {
  ctx().beginWork();
  forgetBatch();
  // A result copied meanwhile no longer reads the table file.
  if (Code c = db_.settleCopies(); c != code::ok) return c;
  if (lockToken_ == 0) return ctx().fail(code::notLocked, "");
  if (rec.size() != columns_.size() || changed.size() != columns_.size())
    return ctx().fail(code::internalError, "The record has the wrong number of fields.");
  if (Code c = orderBeforeEdit(changed); c != code::ok) return c;
  // Only the fields the user changed are written: the others keep their stored values exactly,
  // even where reading them converted them (a large integer, text in a number column).
  std::vector<std::size_t> written;
  std::string sets;
  for (std::size_t i = 0; i < writable_.size(); ++i) {
    // A table column named twice in the result takes the value of its last flagged copy.
    int source = -1;
    for (std::size_t j = 0; j < columns_.size(); ++j)
      if (changed[j] && (static_cast<int>(j) == writable_[i] || columns_[j].copyOf == writable_[i]))
        source = static_cast<int>(j);
    if (source < 0) continue;
    written.push_back(static_cast<std::size_t>(source));
    sets += (sets.empty() ? "" : ", ") + sql::quoteIdent(writableNames_[i]) + "=?" +
            std::to_string(written.size());
  }
  RecordLocks::Hold hold;
  if (Code c = db_.recordLocks().hold(hold); c != code::ok) return c;
  bool lost = false;
  if (Code c = hold.heldByOther(lockName(), lockedKey_, lockToken_, lost); c != code::ok) return c;
  if (lost) return ctx().fail(code::recordLocked, fileName_);
  bool vanished = false;
  if (!written.empty()) {
    StmtPtr s;
    int rc = db_.prepareInternal("UPDATE " + target(schema_) + " SET " + sets + " WHERE " +
                                     rowid_ + "=?" + std::to_string(written.size() + 1),
                                 s);
    if (rc == SQLITE_OK) {
      for (std::size_t i = 0; i < written.size(); ++i)
        bindValue(s.get(), static_cast<int>(i + 1), rec[written[i]]);
      sqlite3_bind_int64(s.get(), static_cast<int>(written.size() + 1), lockedKey_);
      rc = sqlite3_step(s.get());
    }
    // A refused value, or a reader elsewhere that kept the write out, keeps the lock: the
    // record is still being edited and writing it again can succeed.
    if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
    vanished = sqlite3_changes(db_.handle()) == 0;
  }
  if (hold.drop(lockName(), lockedKey_, lockToken_) == code::ok && hold.commit() == code::ok) {
    lockToken_ = 0;
  } else {
    hold.rollback();
    dropLock();  // tried once more on its own
  }
  return vanished ? ctx().fail(code::recordVanished, fileName_) : code::ok;
}

Code LiveCursor::releaseLock() {
  ctx().beginWork();
  if (lockToken_ == 0) return ctx().fail(code::notLocked, "");
  dropLock();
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
  // A result copied meanwhile no longer reads the table file.
  if (Code c = db_.settleCopies(); c != code::ok) return c;
  if (rec.size() != columns_.size())
    return ctx().fail(code::internalError, "The record has the wrong number of fields.");
  if (Code c = prepareInsert(); c != code::ok) return c;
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
  keyInserted(index, key);
  pos_ = index + 1;
  return code::ok;
}

Code LiveCursor::deleteRecord() {
  ctx().beginWork();
  forgetBatch();
  // A result copied meanwhile no longer reads the table file.
  if (Code c = db_.settleCopies(); c != code::ok) return c;
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  std::int64_t at = pos_;
  if (Code c = reach(at); c != code::ok)
    return c == code::noSuchSeqNo ? ctx().fail(code::noCurrentRecord, "") : c;
  pos_ = at;
  const std::int64_t key = keyAt(pos_);
  // A record locked by someone else stays; one this cursor locked goes with its lock.
  const std::uint64_t mine = lockToken_ != 0 && lockedKey_ == key ? lockToken_ : 0;
  RecordLocks::Hold hold;
  if (Code c = db_.recordLocks().hold(hold); c != code::ok) return c;
  bool held = false;
  if (Code c = hold.heldByOther(lockName(), key, mine, held); c != code::ok) return c;
  if (held) return ctx().fail(code::recordLocked, fileName_);
  StmtPtr s;
  int rc = db_.prepareInternal("DELETE FROM " + target(schema_) + " WHERE " + rowid_ + "=?1", s);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(s.get(), 1, key);
    rc = sqlite3_step(s.get());
  }
  if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
  const bool vanished = sqlite3_changes(db_.handle()) == 0;
  s.reset();
  if (mine) {
    if (hold.drop(lockName(), key, mine) == code::ok && hold.commit() == code::ok) {
      lockToken_ = 0;
    } else {
      hold.rollback();
      dropLock();  // tried once more on its own
    }
  }
  if (sorting_)
    sortedDeleted(pos_);
  else if (walksIndex() && !dense_)
    orderDeleted(pos_);
  else
    keyDeleted(pos_);
  if (pos_ > count_) pos_ = count_;  // the next record, else the prior one, else before the first
  if (Code c = keepGap(); c != code::ok) return c;
  return vanished ? ctx().fail(code::recordVanished, fileName_) : code::ok;
}

}  // namespace engine
