// The live result's tail: Last (setToEnd) before the count is exact reads the last records back
// from the end, a block at a time, instead of walking the whole result to them: an unordered
// result by its rowids descending, one ordered along an index by the same walk in the reverse
// order (live_order.cpp reads those records and keys them). The tail's
// records are numbered back from the count as it stands (the estimate), which holds still while
// the tail exists; when the walk and the tail meet, the count is exact and the tail's records
// take their true numbers all at once (CursorBase::renumber reports it). Every statement is
// finished before the call returns, like the walk's.
#include <algorithm>

#include "engine/local/cursors/live_cursor.h"

namespace engine {

Code LiveCursor::reachEnd() {
  if (exact_ || dense_ || tailOn_) return code::ok;
  if (order_ && !orderReadsFromEnd()) return finishCount();
  tailOn_ = true;
  tail_.clear();
  tailCeiling_ = kNoEnd;
  if (Code c = readTail(kBlock); c != code::ok) {
    tailOn_ = false;
    return c;
  }
  return keepGap();
}

// Reads up to `want` records below the tail, the nearest first. Fewer than asked means none is
// left between the walk and the tail: they meet.
Code LiveCursor::readTail(std::int64_t want) {
  const std::int64_t before = tailSize(), firstBefore = tailFirst();
  if (order_) {
    if (Code c = orderReadTail(want); c != code::ok) return c;
    tailGrew(before, firstBefore, want);
    return code::ok;
  }
  sqlite3_stmt* s = tailRead_.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, covered_);
  sqlite3_bind_int64(s, 2, tailCeiling_);
  sqlite3_bind_int64(s, 3, want);
  LocalDatabase::KeySink sink{&tail_, before, 1, 0};
  db_.setKeySink(&sink);
  const int rc = sqlite3_step(s);
  db_.setKeySink(nullptr);
  sqlite3_reset(s);
  if (rc != SQLITE_ROW) {
    tail_.resize(static_cast<std::size_t>(before));
    return failOn(db_.handle(), rc);
  }
  if (tailSize() > before) tailCeiling_ = tail_.back() - 1;
  tailGrew(before, firstBefore, want);
  return code::ok;
}

// The tail grew from `before` records (its first number was `firstBefore`) when `want` more
// were asked for: the same rules for either kind of key.
void LiveCursor::tailGrew(std::int64_t before, std::int64_t firstBefore, std::int64_t want) {
  const std::int64_t got = tailSize() - before;
  // The blocks that now hold the tail's new records are read again when shown.
  forgetBlocks(std::max<std::int64_t>(0, firstBefore - got - 1) / kBlock);
  // Renumbered from the first number asked for, so that the record a move asked for follows;
  // the walk's numbers stay.
  const std::int64_t from = std::min(firstBefore, std::max(walked_ + 1, firstBefore - want));
  if (got < want) {
    meet(from);
  } else {
    raise(from, walked_ + tailSize() + 1);
  }
}

// Keeps kGap numbers at least between the walk and the tail, or makes them meet: when fewer
// are left, the records there are read from the end, and either they are all there are, or
// the count rises. A move shorter than kGap from either side therefore never lands on a
// number of the other side while records lie between them unread.
Code LiveCursor::keepGap() {
  if (!tailOn_ || count_ - tailSize() - walked_ >= kGap) return code::ok;
  const std::int64_t from = std::min(tailFirst(), std::max(walked_ + 1, tailFirst() - kGap));
  if (Code c = readTail(kGap); c != code::ok) return c;
  raise(from, walked_ + tailSize() + kGap);
  return code::ok;
}

// A number between the walk and the tail. A short move (less than kGap) goes on from the side
// it starts on: from the tail (a Prior or PgUp after Last) it reads further back, from the walk
// it walks on, so it never skips the records between the two that the numbers have no room
// for. Any other move goes from the nearer side. Read back from the tail, the number stays the
// same place from the end whatever numbers the tail takes on the way.
Code LiveCursor::reachGap(std::int64_t& seqNo) {
  const std::int64_t first = tailFirst();
  const bool back = pos_ >= first && first - seqNo <= kGap ? true
                    : pos_ >= 0 && pos_ <= walked_ && seqNo - walked_ <= kGap
                        ? false
                        : first - seqNo < seqNo - walked_;
  if (!back) return walkTo(seqNo);
  const std::int64_t fromEnd = count_ - seqNo;
  if (Code c = readTail((first - seqNo + kBlock - 1) / kBlock * kBlock); c != code::ok) return c;
  if (Code c = keepGap(); c != code::ok) return c;
  seqNo = std::max<std::int64_t>(1, count_ - fromEnd);
  return code::ok;
}

// The count rises to `least` when it is below it; the tail's records, numbered `from` on,
// follow.
void LiveCursor::raise(std::int64_t from, std::int64_t least) {
  if (!tailOn_ || count_ >= least) return;
  forgetBlocks(std::max<std::int64_t>(0, std::min(walked_, from - 1)) / kBlock);
  renumber(from, least - count_);
  count_ = least;
}

// Nothing is left between the walk and the tail: the count is walked_ plus the tail, and the
// tail's keys become the walk's anchors (every kBlock-th record from the start, as the walk
// keeps them), so the tail's memory goes.
void LiveCursor::meet(std::int64_t from) {
  const std::int64_t size = tailSize(), exact = walked_ + size;
  forgetBlocks(walked_ / kBlock);
  if (order_) {
    orderMeet();
  } else {
    for (std::int64_t i = 0; i < size; ++i)
      if ((walked_ + i) % kBlock == 0)
        anchors_.push_back(tail_[static_cast<std::size_t>(size - 1 - i)]);
    if (walked_ == 0 && size > 0) firstKey_ = tail_.back();
    covered_ = std::max(covered_, size > 0 ? tail_.front() : tailCeiling_);
  }
  walked_ = exact;
  dropTail();
  walkDone_ = exact_ = true;
  renumber(from, exact - count_);
  count_ = exact;
}

void LiveCursor::dropTail() {
  tail_.clear();
  tail_.shrink_to_fit();
  tailValues_.clear();
  tailValues_.shrink_to_fit();
  tailOn_ = false;
  tailCeiling_ = kNoEnd;
}

}  // namespace engine
