// Changes on a live result: the record lock (a write transaction on the table file, held by a
// connection of its own), write-back of the changed fields, blank records, insert and delete.
#include <algorithm>

#include "engine/live_cursor.h"
#include "engine/text_rules.h"

namespace engine {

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
    rc = registerTextRules(lock_);
    if (rc == SQLITE_OK) rc = sqlite3_exec(lock_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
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
  lockedKey_ = keyAt(pos_);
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
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  if (Code c = reach(pos_); c != code::ok)
    return c == code::noSuchSeqNo ? ctx().fail(code::noCurrentRecord, "") : c;
  const std::int64_t key = keyAt(pos_);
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
  keyDeleted(pos_);
  if (pos_ > count_) pos_ = count_;  // the next record, else the prior one, else before the first
  return vanished ? ctx().fail(code::recordVanished, fileName_) : code::ok;
}

}  // namespace engine
