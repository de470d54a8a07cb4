// The live result's class, shared by the files that implement it: live_cursor.cpp opens it,
// keeps its keyset and reads records; live_changes.cpp locks, writes back, inserts and deletes.
// Private to the engine. Single-threaded; a cursor must not outlive its database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursors.h"
#include "engine/tokenizer.h"

namespace engine {

// Records are read in batches of this many keys: each statement is one read transaction on
// the file (a lock and a header check), which costs far more than one record.
constexpr int kBatch = 64;

class LiveCursor : public CursorBase {
 public:
  LiveCursor(LocalDatabase& db) : CursorBase(db) {}
  ~LiveCursor() override { dropLock(); }

  Code open(const sql::Plan& plan, const Bound& bound, sqlite3_stmt* stmt, bool& possible);

  bool isLive() const override { return canWrite_; }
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
  // The keyset as the changes see it. keyAt reads the key of a record already reached.
  std::int64_t keyAt(std::int64_t seqNo) const { return keys_[static_cast<std::size_t>(seqNo - 1)]; }
  Code prepareInsert();  // before an insert: the new rowid must never be fetched a second time
  void keyInserted(std::int64_t index, std::int64_t key);  // the new key stands after `index` keys
  void keyDeleted(std::int64_t seqNo);
  Code readRow(sqlite3* conn, sqlite3_stmt* s, std::int64_t key, Record& out);
  Code readBatch(std::int64_t seqNo);
  void forgetBatch() { batch_.clear(); }
  void dropLock();
  Code readLocked(Record& out);  // reads the record just locked, fresh from the table file
  const std::string& lockName();  // the table's name in the record locks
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
  // The record lock this cursor holds (record_locks.h): none while lockToken_ is 0.
  std::string lockName_;
  std::uint64_t lockToken_ = 0;
  std::int64_t lockedKey_ = 0;
  bool canWrite_ = true;  // false for a file that cannot be written: a read-only result
};

}  // namespace engine
