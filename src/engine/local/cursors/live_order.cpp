// Ordered live results (ORDER BY) walked along an index: the walk forward, the tail read from
// the end, a block's keys, a record's number, a deletion. When every ORDER BY term is a column of
// the table the result is ordered by those columns and then by rowid (in the direction of the
// last term, or of the index's walk), so that every record has one place; when SQLite can walk an
// index for that order (live_order_plan.cpp decides), the result is keyed like an unordered one:
// one anchor (the sort values and the rowid of a block's first record) per block of kBlock
// records, found by walking on from the last record walked in finished statements, and a block's
// keys read by a range between two anchors (the walk's statements: live_order_walk.cpp). Last
// reads the records at the end by the same walk in the reverse order (every term and the rowid
// flipped: SQLite's default place for no value flips with them), the tail of live_tail.cpp,
// bounded below by the last record walked; the forward walk stops at the tail's first record,
// its floor. Without such an index the result is sorted in the background (live_sorted.cpp);
// so is an ORDER BY of expressions (or NULLS FIRST), then as the user wrote it, reading the
// rowid alone where that cannot change what its names mean, else sorted once at open with the
// result's columns.
#include <sqlite3.h>

#include <algorithm>

#include "engine/local/cursors/live_order.h"

namespace engine {
namespace {

constexpr auto kSliceTime = std::chrono::milliseconds(4);  // one background piece

}  // namespace

// The open: the first blocks in order, and unless the result ends there, the estimate: the
// records the unordered walk finds in the first blocks of the table's rowids, scaled by the
// share of the rowids they covered.
Code LiveCursor::orderRestart() {
  OrderWalk& o = *order_;
  o.clearAnchors();
  o.fromLast = false;
  o.estimate = 0;
  o.floored = false;
  const std::int64_t want = kFirstBlocks * kBlock;
  if (Code c = orderWalk(want, std::chrono::steady_clock::time_point::max()); c != code::ok)
    return c;
  if (walkDone_) return code::ok;  // a short result, counted
  StmtPtr m;
  int rc = db_.prepareInternal(maxKeySql_, m);
  if (rc == SQLITE_OK) rc = sqlite3_step(m.get());
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  const std::int64_t maxKey = sqlite3_column_int64(m.get(), 0);
  std::vector<std::int64_t> firsts;
  sqlite3_stmt* s = limitWalk_.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, kVanished);
  sqlite3_bind_int64(s, 2, want);
  LocalDatabase::KeySink sink{&firsts, 0, kBlock, kVanished};
  db_.setKeySink(&sink);
  rc = sqlite3_step(s);
  db_.setKeySink(nullptr);
  sqlite3_reset(s);
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  o.estimate = sink.index;
  if (sink.index >= want) {
    const double seen = static_cast<double>(sink.last) - static_cast<double>(firsts.front()) + 1;
    const double rest = static_cast<double>(maxKey) - static_cast<double>(sink.last);
    if (seen > 0 && rest > 0)
      o.estimate += static_cast<std::int64_t>(static_cast<double>(sink.index) * rest / seen);
  }
  count_ = std::max(walked_ + 1, o.estimate);
  return code::ok;
}

// Walks on from the last record walked: `records` more at most, until `deadline`.
Code LiveCursor::orderWalk(std::int64_t records, std::chrono::steady_clock::time_point deadline) {
  OrderWalk& o = *order_;
  std::int64_t got = 0;
  bool stopped = false, met = false;
  const bool floored = tailOn_ && o.floored;  // the walk ends at the tail's floor
  OrderWalk::Key row;
  for (const std::string& cond :
       o.conditions(walked_ > 0 || o.fromLast ? &o.last : nullptr, o.fromLast, rowid_)) {
    sqlite3_stmt* st = nullptr;
    if (int rc = o.statement(db_, cond, o.last, records - got, st); rc != SQLITE_OK)
      return failOn(db_.handle(), rc);
    int rc = SQLITE_DONE;
    while (got < records && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      o.read(st, row);
      if (floored && o.compare(row, o.floor) >= 0) {
        met = true;
        break;
      }
      std::swap(o.last, row);
      o.fromLast = false;
      if (walked_ % kBlock == 0) o.addAnchor(o.last);
      ++walked_;
      ++got;
      if (got % 16 == 0 && std::chrono::steady_clock::now() >= deadline) {
        stopped = true;
        break;
      }
    }
    sqlite3_reset(st);
    if (!stopped && !met && got < records && rc != SQLITE_DONE) return failOn(db_.handle(), rc);
    if (stopped || met || got >= records) break;
  }
  // A block at the walk's frontier may hold the tail's keys after its own.
  if (tailOn_ && got > 0) forgetBlocks((walked_ - got) / kBlock);
  if (met || (!stopped && got < records)) {
    o.fromLast = false;
    if (tailOn_) {
      meet(tailFirst());
      return code::ok;
    }
    walkDone_ = exact_ = true;
    count_ = walked_;
  } else if (!exact_ && !tailOn_) {  // the tail's numbers hold still (keepGap)
    count_ = std::max(walked_ + 1, o.estimate);
  }
  return code::ok;
}

Code LiveCursor::orderWalkTo(std::int64_t seqNo) {
  const std::int64_t target =
      seqNo >= kNoEnd - kBlock ? kNoEnd : (seqNo + kBlock - 1) / kBlock * kBlock;
  while (!walkDone_ && walked_ < target) {
    if (Code c = orderWalk(std::min(target - walked_, kForegroundPiece),
                           std::chrono::steady_clock::time_point::max());
        c != code::ok)
      return c;
    if (Code c = keepGap(); c != code::ok) return c;
  }
  return code::ok;
}

Code LiveCursor::orderSlice() {
  if (Code c = orderWalk(kNoEnd, std::chrono::steady_clock::now() + kSliceTime); c != code::ok)
    return c;
  return keepGap();
}

// Up to `want` records before the tail's floor (the last records of the result at first), the
// nearest first, by the reverse walk; it stops at the last record walked forward.
Code LiveCursor::orderReadTail(std::int64_t want) {
  OrderWalk& o = *order_;
  OrderWalk& back = *o.reverse;
  const bool bounded = walked_ > 0 || o.fromLast;  // the forward walk has passed o.last
  OrderWalk::Key row;
  const OrderWalk::Key* from = tailOn_ && o.floored ? &o.floor : nullptr;
  std::int64_t got = 0;
  bool end = false;
  for (const std::string& cond : back.conditions(from, false, rowid_)) {
    sqlite3_stmt* st = nullptr;
    if (int rc = back.statement(db_, cond, from ? *from : row, want - got, st); rc != SQLITE_OK)
      return failOn(db_.handle(), rc);
    int rc = SQLITE_DONE;
    while (got < want && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      back.read(st, row);
      const int side = bounded ? o.compare(row, o.last) : 1;
      if (side < 0 || (side == 0 && !o.fromLast)) {
        end = true;
        break;
      }
      tail_.push_back(row.rowid);
      tailValues_.push_back(OrderWalk::packed(row));
      ++got;
    }
    sqlite3_reset(st);
    if (!end && got < want && rc != SQLITE_DONE) {
      tail_.resize(tail_.size() - static_cast<std::size_t>(got));
      tailValues_.resize(tail_.size());
      return failOn(db_.handle(), rc);
    }
    if (end || got >= want) break;
  }
  if (got > 0) {
    o.floor = o.unpacked(tailValues_.back(), 0, tail_.back());
    o.floored = true;
  }
  return code::ok;
}

// The walk has reached the tail: the tail's records take their places after the walk's, every
// kBlock-th of them an anchor, and the last of them is the last record walked.
void LiveCursor::orderMeet() {
  OrderWalk& o = *order_;
  const std::int64_t size = tailSize();
  for (std::int64_t i = 0; i < size; ++i) {
    const auto at = static_cast<std::size_t>(size - 1 - i);
    if ((walked_ + i) % kBlock == 0) o.addAnchor(tailValues_[at], tail_[at]);
  }
  if (size > 0) o.last = o.unpacked(tailValues_.front(), 0, tail_.front());
  o.fromLast = false;
  o.floored = false;
}

// A block's keys: the records from its anchor on, before the next anchor (or up to the last
// record walked). Records gone since the walk leave their places, reported as vanished.
Code LiveCursor::orderBlockKeys(std::int64_t block, const std::int64_t*& keys, std::int64_t& size) {
  OrderWalk& o = *order_;
  const auto index = static_cast<std::size_t>(block);
  KeyBlock& b = nextKeyBlock();
  if (index >= o.anchorRowids.size()) return keepBlock(b, block, false, keys, size);  // tail only
  const OrderWalk::Key from = o.anchor(index);
  const bool hasNext = index + 1 < o.anchorRowids.size();
  const OrderWalk::Key next = hasNext ? o.anchor(index + 1) : OrderWalk::Key{};
  OrderWalk::Key row;
  bool end = false;
  for (const std::string& cond : o.conditions(&from, true, rowid_)) {
    sqlite3_stmt* st = nullptr;
    if (int rc =
            o.statement(db_, cond, from, kBlock - static_cast<std::int64_t>(b.keys.size()), st);
        rc != SQLITE_OK)
      return failOn(db_.handle(), rc);
    int rc = SQLITE_DONE;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      o.read(st, row);
      if (hasNext ? o.compare(row, next) >= 0 : o.compare(row, o.last) > 0) {
        end = true;
        break;
      }
      b.keys.push_back(row.rowid);
    }
    sqlite3_reset(st);
    if (!end && rc != SQLITE_DONE) return failOn(db_.handle(), rc);
    if (end || static_cast<std::int64_t>(b.keys.size()) >= kBlock) break;
  }
  return keepBlock(b, block, true, keys, size);
}

// The record's number: its sort values as they stand now place it in a block.
Code LiveCursor::orderSeqOfKey(std::int64_t key, std::int64_t& seq) {
  seq = 0;
  if (tailOn_) {  // every key of the tail is kept
    auto it = std::find(tail_.begin(), tail_.end(), key);
    if (it != tail_.end()) {
      seq = count_ - (it - tail_.begin());
      return code::ok;
    }
  }
  OrderWalk& o = *order_;
  const int k = static_cast<int>(o.size());
  const std::string cond = rowid_ + "=?" + std::to_string(k + 1);
  OrderWalk::Key record;
  record.rowid = key;
  sqlite3_stmt* st = nullptr;
  if (int rc = o.statement(db_, cond, record, 1, st); rc != SQLITE_OK)
    return failOn(db_.handle(), rc);
  OrderWalk::Key target;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) o.read(st, target);
  sqlite3_reset(st);
  if (rc == SQLITE_DONE) return code::ok;  // not in the result
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  // Beyond the tail's floor but not in the tail: the record has moved there meanwhile.
  if (tailOn_ && o.floored && o.compare(target, o.floor) >= 0) return code::ok;
  // In pieces that double, so that the walk goes at most twice as far as the record.
  for (std::int64_t piece = kBlock; !walkDone_ && (walked_ == 0 || o.compare(o.last, target) < 0);
       piece = std::min(2 * piece, kForegroundPiece)) {
    if (Code c = orderWalk(piece, std::chrono::steady_clock::time_point::max()); c != code::ok)
      return c;
    if (Code c = keepGap(); c != code::ok) return c;
  }
  // The last anchor at or before the record.
  std::size_t lo = 0, hi = o.anchorRowids.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (o.compare(o.anchor(mid), target) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return code::ok;
  return seqInBlock(static_cast<std::int64_t>(lo - 1), key, seq);
}

// A deleted record: its block and those after it are walked again, from the block's anchor on
// (the anchor's values stand even when its record is the one deleted). The count stays exact
// when it was.
void LiveCursor::orderDeleted(std::int64_t seqNo) {
  if (tailOn_ && seqNo >= tailFirst()) return keyDeleted(seqNo);  // as for any tail
  OrderWalk& o = *order_;
  const auto block = static_cast<std::size_t>((seqNo - 1) / kBlock);
  forgetBlocks(static_cast<std::int64_t>(block));
  if (block < o.anchorRowids.size()) {
    o.last = o.anchor(block);
    o.fromLast = true;
    o.anchorBytes.resize(o.anchorAt[block]);
    o.anchorAt.resize(block);
    o.anchorRowids.resize(block);
  }
  walked_ = static_cast<std::int64_t>(block) * kBlock;
  walkDone_ = false;
  count_ = exact_ ? count_ - 1 : std::max(count_ - 1, walked_ + 1);
  o.estimate = std::max<std::int64_t>(0, o.estimate - 1);
}

}  // namespace engine
