// The live result's class, shared by the files that implement it: live_cursor.cpp opens it
// and reads records, live_keyset.cpp counts and keys it, live_tail.cpp reads its last records
// from the end, live_order*.cpp keeps an ORDER BY (live_order.h), live_changes.cpp locks,
// writes back, inserts and deletes. Private to the engine.
// Single-threaded; a cursor must not outlive its database.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/local/columns.h"
#include "engine/local/cursors/copy_stream.h"
#include "engine/local/cursors/cursors.h"
#include "engine/sql/tokenizer.h"

namespace engine {

// Records are keyed and read in blocks of this many: the keyset keeps the first rowid of each
// block (an anchor), and each statement is one read transaction on the file (a lock and a
// header check), which costs far more than one record.
constexpr int kBlock = 64;
// Both walks, in rowid order and along an order's index, key this many blocks at open (the first
// screen) and take at most this many records in one statement of a long walk.
constexpr std::int64_t kFirstBlocks = 2;
constexpr std::int64_t kForegroundPiece = 1 << 22;
// While records read from the end are numbered back from an estimated count, at least this many
// numbers stand between them and the records walked from the start (or the two have met): more
// than a screen's rows, so a page or a record back from the end never jumps into the walk.
constexpr std::int64_t kGap = 2 * kBlock;

class LiveCursor : public CursorBase {
 public:
  LiveCursor(LocalDatabase& db) : CursorBase(db.ctx()), db_(db) {}
  ~LiveCursor() override {
    sorter_.reset();  // the worker stops before the cursor's statements go
    dropLock();
  }

  Code open(const sql::Plan& plan, const Bound& bound, sqlite3_stmt* stmt, bool& possible);

  bool isLive() const override { return canWrite_; }
  bool isTempCopy() const override { return false; }
  Code reread() override;
  bool isCountExact() const override { return exact_; }
  Code backgroundStep(bool& finished) override;
  Code lockRecord(Record& reread) override;
  Code modifyRecord(const Record& rec, const std::vector<bool>& changed) override;
  Code releaseLock() override;
  Code initRecord(Record& blank) override;
  Code insertRecord(const Record& rec) override;
  Code deleteRecord() override;

 protected:
  Code reach(std::int64_t& seqNo) override;
  Code load(std::int64_t seqNo, Record& out) override;
  Code finishCount() override { return walkTo(kNoEnd); }
  Code reachEnd() override;

 private:
  static constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t kVanished = std::numeric_limits<std::int64_t>::min();
  Code restart();  // starts the keyset afresh: the first records and the estimated count
  // Keying. An unordered result keeps a sparse keyset in rowid order: anchors_[b] is the rowid
  // of record b * kBlock + 1, found by walking the table in finished statements; an ordered
  // result walked along an index keeps its anchors in order_; one sorted (and any result
  // after an insert) keeps every key in keys_ instead.
  Code walkTo(std::int64_t seqNo);  // walks until record seqNo (and its block) is keyed
  Code walkSlice();                 // one background piece of the walk, a rowid range
  Code skipBlocks(std::int64_t blocks);  // walks up to `blocks` whole blocks by their anchors
  void walked(std::int64_t got, std::int64_t coveredTo, bool end);
  void estimate();
  // The tail (live_tail.cpp): the last records, read from the end by setToEnd while the walk
  // has not reached them, every key kept. tail_[i] is the key of record count_ - i. Unordered,
  // every record of the result with a rowid above tailCeiling_ is in it; ordered along an
  // index, every record from the tail's floor on (live_order.cpp), read by the same walk in the
  // reverse order, with its sort values kept in tailValues_. While a tail exists count_ holds
  // still (the estimate when it began), but kGap numbers at least stay free between the walk
  // and the tail (keepGap); when the walk and the tail meet the count is exact and the tail's
  // records take their true numbers.
  std::int64_t tailSize() const { return static_cast<std::int64_t>(tail_.size()); }
  std::int64_t tailFirst() const { return count_ - tailSize() + 1; }  // its first number
  std::int64_t walkCeiling() const { return tailOn_ ? tailCeiling_ : kNoEnd; }
  Code readTail(std::int64_t want);    // up to `want` more records, back from the tail's start
  void tailGrew(std::int64_t before, std::int64_t firstBefore, std::int64_t want);
  void dropTail();                     // forgets the tail (its records numbered by the caller)
  Code reachGap(std::int64_t& seqNo);  // a number between the walk and the tail
  Code keepGap();                      // after the walk or the tail grew, or a record was deleted
  void raise(std::int64_t from, std::int64_t least);  // count_ to `least`, the tail following
  // The walk and the tail meet: the count is exact, the tail joins the walk, and the records
  // numbered `from` on are renumbered.
  void meet(std::int64_t from);
  std::int64_t tailKey(std::int64_t seqNo) const {
    return tail_[static_cast<std::size_t>(count_ - seqNo)];
  }
  Code makeDense();  // every key in keys_, in result order
  Code keyAll();     // keys an ordered result completely
  // The keys of block b (records b * kBlock + 1 ...): from keys_, or read by a range between
  // two anchors and kept (two blocks at most). kVanished stands for a record gone meanwhile.
  Code blockKeys(std::int64_t block, const std::int64_t*& keys, std::int64_t& size);
  struct KeyBlock;
  KeyBlock& nextKeyBlock();  // the older of the two kept blocks, emptied for a block's keys
  // Block b, its keys read (`walked`: those the walk found, none for a block of the tail only),
  // completed and handed out as block `block`: the tail's keys follow.
  Code keepBlock(KeyBlock& b, std::int64_t block, bool walked, const std::int64_t*& keys,
                 std::int64_t& size);
  void tailOver(KeyBlock& b, std::int64_t block) const;  // the tail's keys in block b
  std::int64_t keyAt(std::int64_t seqNo);  // the key of a record already reached
  Code seqOfKey(std::int64_t key, std::int64_t& seq);  // 0 when the key is not in the result
  // The number of `key` when block `block` holds it; seq is left as it is otherwise.
  Code seqInBlock(std::int64_t block, std::int64_t key, std::int64_t& seq);
  Code prepareInsert() { return makeDense(); }  // the new key is then placed where it joins
  void keyInserted(std::int64_t index, std::int64_t key);  // the new key stands after `index` keys
  void keyDeleted(std::int64_t seqNo);
  Code readRow(sqlite3* conn, sqlite3_stmt* s, std::int64_t key, Record& out);
  // An ordered result whose ORDER BY names only columns of the table (live_order*.cpp): keyed
  // in pieces along the index that gives the order, or, without one, sorted in the background
  // by rowid alone. order_ stays null for any other ORDER BY, sorted once as the user wrote it.
  struct OrderWalk;
  struct OrderWalkDeleter {
    void operator()(OrderWalk* walk) const;
  };
  void openOrder(const std::string& orderText, const std::vector<Origin>& origins,
                 const std::string& from, const std::string& where);
  bool walksIndex() const;
  Code orderRestart();
  Code orderWalk(std::int64_t records, std::chrono::steady_clock::time_point deadline);
  Code orderWalkTo(std::int64_t seqNo);
  Code orderSlice();
  bool orderReadsFromEnd() const;         // the reverse walk needs no sort either
  Code orderReadTail(std::int64_t want);  // the tail's records, back from its floor
  void orderMeet();                       // the walk meets the tail: its records join the anchors
  Code orderBlockKeys(std::int64_t block, const std::int64_t*& keys, std::int64_t& size);
  Code orderSeqOfKey(std::int64_t key, std::int64_t& seq);
  Code orderKeyAll();  // every rowid, in the result's order
  void orderDeleted(std::int64_t seqNo);
  Code orderBeforeEdit(const std::vector<bool>& changed);  // keeps an edited sort key's place
  // An ordered result no index gives (live_sorted.cpp): the first records from SQLite's top-N
  // sort, the exact count from count(*), the last records from the reverse order's top-N, and
  // every key in order from a worker that sorts on a connection of its own (the copy's
  // CopyStream), taken in background pieces. While sorting_, keys_ holds the first keys in
  // order and endKeys_ the last (endKeys_[i] the key of record count_ - i).
  Code sortedRestart();
  Code sortedReach(std::int64_t seqNo);  // keys the block of record seqNo
  // Takes the sorter's keys until keys_ holds `want` (or it is done), or until `until`;
  // `watched`, a move the user waits on, which the call watch can stop.
  Code sortedTake(std::int64_t want, CopyStream::Clock::time_point until, bool watched);
  Code sortedEnd();                     // the sorter has handed over every key
  Code sortedReadEnd(std::int64_t want);  // the last `want` keys at least, by the reverse order
  bool sortedComplete();                  // the first and last keys make every key: dense
  void sortedBlock(KeyBlock& b, std::int64_t block) const;
  Code sortedSeqOfKey(std::int64_t key, std::int64_t& seq);
  void sortedDeleted(std::int64_t seqNo);
  void sortedStop();
  std::int64_t endFirst() const { return count_ - static_cast<std::int64_t>(endKeys_.size()) + 1; }
  Code readBatch(std::int64_t block);
  void forgetBatch() {
    batch_.clear();
    batchBlock_ = -1;
  }
  void forgetBlocks(std::int64_t from);  // key blocks from `from` on
  void dropLock();
  Code readLocked(Record& out);  // reads the record just locked, fresh from the table file
  const std::string& lockName();  // the table's name in the record locks
  Code failOn(sqlite3* conn, int rc) { return ctx().failSqlite(conn, rc, fileName_); }
  std::string target(const std::string& schema) const {
    return sql::quoteIdent(schema) + "." + sql::quoteIdent(table_);
  }

  LocalDatabase& db_;
  Pins pins_;
  std::string path_, fileName_, schema_, table_, rowid_;
  std::string keysetSql_, readLockSql_, limitWalkSql_, rangeWalkSql_, blockSql_;
  std::string maxKeySql_, tailSql_;
  std::vector<int> writable_;  // result columns written back, one per table column
  std::vector<std::string> writableNames_;
  std::vector<std::string> defaults_;
  bool ordered_ = false;  // ORDER BY
  bool dense_ = false;    // keys_ holds every key
  bool exact_ = false;    // count_ is exact
  std::vector<std::int64_t> keys_;
  // The sparse keyset's walk: every rowid up to covered_ has been seen, walked_ records found.
  std::vector<std::int64_t> anchors_;
  std::int64_t walked_ = 0;
  std::int64_t covered_ = kVanished;
  std::int64_t firstKey_ = 0, maxKey_ = 0;  // for the estimate
  bool walkDone_ = false;
  std::int64_t span_ = 1 << 14;  // rowids one background piece covers, tuned to its time
  StmtPtr limitWalk_, rangeWalk_, blockRead_, batchRead_, tailRead_, ceilingWalk_;
  StmtPtr skipWalk_;  // the anchors of whole blocks, for a long walk (null where not possible)
  bool tailOn_ = false;
  std::vector<std::int64_t> tail_;
  std::vector<std::string> tailValues_;  // an ordered tail's sort values, packed, as tail_
  std::int64_t tailCeiling_ = kNoEnd;
  struct KeyBlock {
    std::int64_t block = -1;
    std::vector<std::int64_t> keys;
  };
  KeyBlock blocks_[2];
  std::unique_ptr<OrderWalk, OrderWalkDeleter> order_;
  bool sorting_ = false;
  std::unique_ptr<CopyStream> sorter_;  // null while stopped (a move starts it again)
  std::int64_t handed_ = 0;             // keys the sorter has handed over
  std::vector<std::int64_t> endKeys_;
  std::vector<std::int64_t> dropped_;  // records deleted while sorting: the sorter still has them
  int nextBlock_ = 0;
  // The records of one block, nullopt for a record that vanished.
  std::vector<std::optional<Record>> batch_;
  std::int64_t batchBlock_ = -1;
  // The record lock this cursor holds (record_locks.h): none while lockToken_ is 0.
  std::string lockName_;
  std::uint64_t lockToken_ = 0;
  std::int64_t lockedKey_ = 0;
  bool canWrite_ = true;  // false for a file that cannot be written: a read-only result
};

}  // namespace engine
