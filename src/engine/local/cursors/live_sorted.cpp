// Ordered live results that no index gives, sorted without making the user wait for the whole
// sort. The open reads the first records by SQLite's own top-N sort (ORDER BY ... LIMIT: one
// pass over the records, about one comparison each) and the exact count by count(*) with the
// same WHERE; Last reads the last records the same way in the reverse order, numbered exactly
// from that count. Meanwhile a worker (CopyStream, on a connection of its own) sorts every rowid
// in the order, text under the engine's collations by sort keys made once per value, and hands
// the rowids over; the idle work takes them in short pieces. A move to records neither read
// from the start nor from the end takes them as far as it needs (the call watch can stop it,
// and the next such move starts the worker again); one near the end reads further back from
// the end instead. Every order is SQLite's, ties by rowid, so the three agree record for record.
#include <algorithm>

#include "engine/local/cursors/live_order.h"

namespace engine {
namespace {

using Clock = CopyStream::Clock;
constexpr auto kSliceTime = std::chrono::milliseconds(4);    // one background piece
constexpr auto kWatchEvery = std::chrono::milliseconds(20);  // a waiting move asks the watch
constexpr std::size_t kTakeRows = std::size_t{1} << 16;
// A move near the end reads back from the end (the reverse order's top-N) while it needs at
// most this many records, or twice those read from the end already; further ones wait for the
// sorter.
constexpr std::int64_t kEndRead = 8 * kBlock;

}  // namespace

void LiveCursor::sortedStop() {
  sorter_.reset();
  sorting_ = false;
  handed_ = 0;
  endKeys_.clear();
  endKeys_.shrink_to_fit();
  dropped_.clear();
}

Code LiveCursor::sortedRestart() {
  sortedStop();
  const OrderWalk& o = *order_;
  const std::int64_t want = kFirstBlocks * kBlock;
  StmtPtr s;
  int rc = db_.prepareInternal(o.denseSql + "\nLIMIT ?1", s);
  if (rc != SQLITE_OK) return failOn(db_.handle(), rc);
  sqlite3_bind_int64(s.get(), 1, want);
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
    keys_.push_back(sqlite3_column_int64(s.get(), 0));
  if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
  count_ = static_cast<std::int64_t>(keys_.size());
  if (count_ == want) {
    rc = db_.prepareInternal(o.countSql, s);
    if (rc == SQLITE_OK) rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
    count_ = std::max<std::int64_t>(count_, sqlite3_column_int64(s.get(), 0));
  }
  exact_ = true;
  sorting_ = count_ > static_cast<std::int64_t>(keys_.size());
  dense_ = walkDone_ = !sorting_;
  return code::ok;  // the worker starts at the first move or idle piece that needs it
}

// Keys from the start as far as record `want`, or (kNoEnd) every key.
Code LiveCursor::sortedTake(std::int64_t want, Clock::time_point until, bool watched) {
  std::vector<RowChunk> batch;
  std::vector<std::int64_t> got;
  bool took = false;
  while (sorting_ && static_cast<std::int64_t>(keys_.size()) < std::min(want, count_)) {
    if (!sorter_) {
      StmtPtr s;
      if (db_.prepareInternal(order_->sortSql, s) == SQLITE_OK)
        sorter_ = CopyStream::start(db_, s.get());
      if (!sorter_) {  // no second connection like the first: sorted here, at once
        sortedStop();
        return orderKeyAll();
      }
      handed_ = 0;
      // Room for every key at once: growing by doubling copies the whole keyset inside one
      // piece (8 MB at a million records, more than a piece's time).
      keys_.reserve(static_cast<std::size_t>(count_));
    }
    // A background piece waits for the worker only until it has keys: every wait may end
    // late on a busy machine, and the worker hands its keys over a chunk at a time.
    const Clock::time_point wait = watched ? std::min(until, Clock::now() + kWatchEvery)
                                   : took  ? Clock::now()
                                           : until;
    const CopyStream::Taken taken = sorter_->take(batch, kTakeRows, wait);
    got.clear();
    for (const RowChunk& chunk : batch) readIntegers(chunk, got);
    batch.clear();
    const auto before = static_cast<std::int64_t>(keys_.size());
    for (std::int64_t key : got) {
      if (std::find(dropped_.begin(), dropped_.end(), key) != dropped_.end()) continue;
      const auto at = static_cast<std::size_t>(handed_++);
      if (at >= keys_.size()) {
        keys_.push_back(key);
      } else if (keys_[at] != key) {  // another program changed the table meanwhile
        keys_[at] = key;
        forgetBlocks(static_cast<std::int64_t>(at) / kBlock);
      }
    }
    // A block shown before at the frontier had numbers without keys.
    if (static_cast<std::int64_t>(keys_.size()) > before) forgetBlocks(before / kBlock);
    if (taken == CopyStream::Taken::end) return sortedEnd();
    if (sortedComplete()) return code::ok;
    if (watched && ctx().shouldStop()) {
      sorter_.reset();
      return ctx().failStopped(SQLITE_INTERRUPT);
    }
    if (Clock::now() >= until || (took && got.empty() && !watched)) break;
    took = took || !got.empty();
  }
  return code::ok;
}

// The worker is done: its keys are the result's, however many there are now.
Code LiveCursor::sortedEnd() {
  sorter_->join();
  const int rc = sorter_->outcome();
  if (rc != SQLITE_DONE) {
    const bool diskLow = sorter_->diskLow();
    const std::string message = sorter_->message();
    sorter_.reset();
    return diskLow ? ctx().failStopped(rc, true) : ctx().failSqlite(rc, message);
  }
  keys_.resize(static_cast<std::size_t>(handed_));
  sortedStop();
  forgetBlocks(0);
  dense_ = walkDone_ = exact_ = true;
  count_ = static_cast<std::int64_t>(keys_.size());
  if (pos_ > count_ + 1) pos_ = count_ + 1;
  return code::ok;
}

bool LiveCursor::sortedComplete() {
  const auto first = static_cast<std::int64_t>(keys_.size());
  if (first + 1 < endFirst()) return false;
  for (std::int64_t n = first + 1; n <= count_; ++n) keys_.push_back(endKeys_[count_ - n]);
  sortedStop();
  forgetBlocks(0);
  dense_ = walkDone_ = true;
  return true;
}

// The last keys, back from the end: at least `want`, and twice as many as before, so that
// paging back from the end reads the order again only now and then.
Code LiveCursor::sortedReadEnd(std::int64_t want) {
  const auto first = static_cast<std::int64_t>(keys_.size());
  want = std::min(std::max(want, 2 * static_cast<std::int64_t>(endKeys_.size())), count_ - first);
  StmtPtr s;
  int rc = db_.prepareInternal(order_->reverseSql + "\nLIMIT ?1", s);
  if (rc != SQLITE_OK) return failOn(db_.handle(), rc);
  sqlite3_bind_int64(s.get(), 1, want);
  std::vector<std::int64_t> keys;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
    keys.push_back(sqlite3_column_int64(s.get(), 0));
  if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
  forgetBlocks(std::max<std::int64_t>(0, count_ - static_cast<std::int64_t>(keys.size())) / kBlock);
  endKeys_ = std::move(keys);
  sortedComplete();
  return code::ok;
}

// Every number of the block of record seqNo gets its key: from the start, or from the end when
// that is nearer and the order reads backwards.
Code LiveCursor::sortedReach(std::int64_t seqNo) {
  const std::int64_t first = (seqNo - 1) / kBlock * kBlock + 1;
  const std::int64_t last = std::min(first + kBlock - 1, count_);
  const auto known = static_cast<std::int64_t>(keys_.size());
  if (last <= known || first >= endFirst()) return code::ok;
  const std::int64_t fromEnd = count_ - first + 1;
  if (!order_->reverseSql.empty() && endFirst() - first < first - known &&
      fromEnd <= std::max(kEndRead, 2 * static_cast<std::int64_t>(endKeys_.size())))
    return sortedReadEnd(count_ - first + 1);
  return sortedTake(std::min(last, endFirst() - 1), Clock::time_point::max(), true);
}

void LiveCursor::sortedBlock(KeyBlock& b, std::int64_t block) const {
  const auto known = static_cast<std::int64_t>(keys_.size());
  const std::int64_t first = block * kBlock + 1, last = std::min(first + kBlock - 1, count_);
  for (std::int64_t n = first; n <= last; ++n)
    b.keys.push_back(n <= known        ? keys_[static_cast<std::size_t>(n - 1)]
                     : n >= endFirst() ? endKeys_[static_cast<std::size_t>(count_ - n)]
                                       : kVanished);
  b.block = block;
}

Code LiveCursor::sortedSeqOfKey(std::int64_t key, std::int64_t& seq) {
  seq = 0;
  if (auto it = std::find(keys_.begin(), keys_.end(), key); it != keys_.end()) {
    seq = (it - keys_.begin()) + 1;
    return code::ok;
  }
  if (auto it = std::find(endKeys_.begin(), endKeys_.end(), key); it != endKeys_.end()) {
    seq = count_ - (it - endKeys_.begin());
    return code::ok;
  }
  // Elsewhere in the order: every key is needed to find it.
  if (Code c = sortedTake(kNoEnd, Clock::time_point::max(), true); c != code::ok) return c;
  return seqOfKey(key, seq);
}

// The record deleted, at either end of what is keyed; the sorter, which read the table before,
// will still hand its key over, and it is passed by.
void LiveCursor::sortedDeleted(std::int64_t seqNo) {
  forgetBatch();
  forgetBlocks((seqNo - 1) / kBlock);
  const bool fromStart = seqNo <= static_cast<std::int64_t>(keys_.size());
  const auto at = static_cast<std::size_t>(fromStart ? seqNo - 1 : count_ - seqNo);
  std::vector<std::int64_t>& keys = fromStart ? keys_ : endKeys_;
  dropped_.push_back(keys[at]);
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
  --count_;
  // Keys handed over after the deleted one move down a place.
  if (fromStart && static_cast<std::int64_t>(at) < handed_) --handed_;
}

}  // namespace engine
