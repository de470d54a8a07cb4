// The live result's keyset and count. An unordered result is keyed sparsely in rowid order:
// one anchor (the rowid of the first record) per block of kBlock records, at most a byte per
// record, found by walking the table in finished statements (no read lock lingers between
// them). The open walks only the first blocks and estimates the count from the share of the
// rowids they covered; the rest of the walk comes in short background pieces, or at once as
// far as a move needs it, never past the records read from the end (live_tail.cpp). A block's
// keys are read by a range between its anchors when the block is shown. An ordered result is
// keyed the same way along an index (live_order*.cpp), or sorted in the background
// (live_sorted.cpp).
#include <algorithm>
#include <chrono>

#include "engine/local/cursors/live_cursor.h"

namespace engine {
namespace {

constexpr std::int64_t kSkipFrom = 4 * kBlock;         // a longer walk passes over whole blocks
constexpr double kSliceSeconds = 0.004;                // the time one background piece aims at
constexpr auto kSliceLimit = std::chrono::milliseconds(8);  // where any piece stops
constexpr std::int64_t kSmallestSpan = kBlock, kLargestSpan = std::int64_t{1} << 40;

std::int64_t plus(std::int64_t a, std::int64_t b) {  // a + b, held at the largest rowid
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max()
                                                          : a + b;
}

}  // namespace

Code LiveCursor::restart() {
  forgetBatch();
  forgetBlocks(0);
  keys_.clear();
  keys_.shrink_to_fit();
  anchors_.clear();
  anchors_.shrink_to_fit();
  walked_ = 0;
  covered_ = kVanished;
  walkDone_ = exact_ = dense_ = false;
  dropTail();
  if (ordered_) return walksIndex() ? orderRestart() : order_ ? sortedRestart() : keyAll();
  StmtPtr s;
  int rc = db_.prepareInternal(maxKeySql_, s);
  if (rc == SQLITE_OK) rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  maxKey_ = sqlite3_column_int64(s.get(), 0);
  return walkTo(kFirstBlocks * kBlock);
}

Code LiveCursor::keyAll() {
  if (order_) return orderKeyAll();
  StmtPtr s;
  if (int rc = db_.prepareInternal(keysetSql_, s); rc != SQLITE_OK)
    return failOn(db_.handle(), rc);
  int rc;
  const int keyColumn = static_cast<int>(columns_.size());
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
    keys_.push_back(sqlite3_column_int64(s.get(), keyColumn));
  if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
  dense_ = walkDone_ = exact_ = true;
  count_ = static_cast<std::int64_t>(keys_.size());
  return code::ok;
}

// Walks in statements of at most kForegroundPiece records until record seqNo's block is keyed
// (to the end for kNoEnd), or until it meets the tail.
Code LiveCursor::walkTo(std::int64_t seqNo) {
  if (dense_ || sorting_) return code::ok;
  if (order_) return orderWalkTo(seqNo);
  const std::int64_t target =
      seqNo >= kNoEnd - kBlock ? kNoEnd : (seqNo + kBlock - 1) / kBlock * kBlock;
  bool skipped = false;
  while (!walkDone_ && walked_ < target) {
    // A long walk passes over whole blocks once, from a block's start (walked to first).
    const bool far = skipWalk_ && !skipped && target - walked_ > kSkipFrom;
    if (far && walked_ % kBlock == 0) {
      skipped = true;
      if (Code c = skipBlocks((target - walked_) / kBlock - 1); c != code::ok) return c;
      continue;
    }
    const std::int64_t want =
        far ? kBlock - walked_ % kBlock : std::min(target - walked_, kForegroundPiece);
    sqlite3_stmt* s = tailOn_ ? ceilingWalk_.get() : limitWalk_.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, covered_);
    sqlite3_bind_int64(s, 2, want);
    if (tailOn_) sqlite3_bind_int64(s, 3, tailCeiling_);
    LocalDatabase::KeySink sink{&anchors_, walked_, kBlock, covered_};
    db_.setKeySink(&sink);
    const int rc = sqlite3_step(s);
    db_.setKeySink(nullptr);
    sqlite3_reset(s);
    if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
    const std::int64_t got = sink.index - walked_;
    walked(got, sink.last, got < want);
    if (Code c = keepGap(); c != code::ok) return c;
  }
  return code::ok;
}

// The anchors of the next blocks, each found kBlock records on from the one before by one
// statement: the walk passes over their records without keying them one by one. The last
// anchor found only bounds the blocks passed over; the plain walk goes on from it.
Code LiveCursor::skipBlocks(std::int64_t blocks) {
  sqlite3_stmt* s = skipWalk_.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, covered_);
  sqlite3_bind_int64(s, 2, plus(blocks, 1));
  sqlite3_bind_int64(s, 3, walkCeiling());
  std::vector<std::int64_t> found;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) found.push_back(sqlite3_column_int64(s, 0));
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
  if (found.size() < 2) return code::ok;
  const std::int64_t got = static_cast<std::int64_t>(found.size() - 1) * kBlock;
  anchors_.insert(anchors_.end(), found.begin(), found.end() - 1);
  walked(got, found.back() - 1, false);
  return keepGap();
}

// One background piece: the rowids of a range sized so that the piece takes a few
// milliseconds, whatever share of them the WHERE keeps.
Code LiveCursor::walkSlice() {
  if (order_) return orderSlice();
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t coveredBefore = covered_;
  const std::int64_t to = std::min(plus(covered_, span_), walkCeiling());
  sqlite3_stmt* s = rangeWalk_.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, covered_);
  sqlite3_bind_int64(s, 2, to);
  LocalDatabase::KeySink sink{&anchors_, walked_, kBlock, covered_, started + kSliceLimit};
  db_.setKeySink(&sink);
  int rc = sqlite3_step(s);
  db_.setKeySink(nullptr);
  sqlite3_reset(s);
  if (sink.stopped) {
    // A costly condition, cold pages or a busy machine: the piece ends at the last key it
    // kept, the next one goes on from there, and the range shrinks.
    walked(sink.index - walked_, sink.last, false);
    span_ = std::max(kSmallestSpan, (sink.last - coveredBefore) / 2);
    return keepGap();
  }
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  bool end = to == walkCeiling();  // the end, or the tail
  if (!end && !tailOn_ && to >= maxKey_) {  // the table may have grown since the open
    StmtPtr m;
    rc = db_.prepareInternal(maxKeySql_, m);
    if (rc == SQLITE_OK) rc = sqlite3_step(m.get());
    if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
    maxKey_ = sqlite3_column_int64(m.get(), 0);
    end = to >= maxKey_;
  }
  walked(sink.index - walked_, to, end);
  if (Code c = keepGap(); c != code::ok) return c;
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double scale = took > 0 ? std::clamp(kSliceSeconds / took, 0.25, 2.0) : 2.0;
  span_ = std::clamp(static_cast<std::int64_t>(static_cast<double>(span_) * scale), kSmallestSpan,
                     kLargestSpan);
  return code::ok;
}

void LiveCursor::walked(std::int64_t got, std::int64_t coveredTo, bool end) {
  if (walked_ == 0 && got > 0) firstKey_ = anchors_.front();
  // A block at the walk's frontier may hold the tail's keys after its own.
  if (tailOn_ && got > 0) forgetBlocks(walked_ / kBlock);
  walked_ += got;
  covered_ = std::max(covered_, coveredTo);
  if (end && tailOn_) {
    meet(tailFirst());
    return;
  }
  if (end) {
    walkDone_ = exact_ = true;
    count_ = walked_;
    return;
  }
  estimate();
}

// The records walked, scaled by the share of the rowids they covered: a WHERE keeps about the
// same share of the rest of the table. Never less than one record more than walked.
void LiveCursor::estimate() {
  if (exact_) return;
  if (tailOn_) return;  // the tail's numbers hold still (keepGap)
  const double seen = static_cast<double>(covered_) - static_cast<double>(firstKey_) + 1;
  const double rest = static_cast<double>(maxKey_) - static_cast<double>(covered_);
  const double more = seen > 0 && rest > 0 ? static_cast<double>(walked_) * rest / seen : 1;
  count_ = std::max(walked_ + 1, walked_ + static_cast<std::int64_t>(more));
}

Code LiveCursor::backgroundStep(bool& finished) {
  ctx().begin();
  if (sorting_) {
    const Code c = sortedTake(kNoEnd, std::chrono::steady_clock::now() + kSliceLimit / 2, false);
    finished = !sorting_;
    return c;
  }
  finished = walkDone_;
  if (finished) return code::ok;
  if (Code c = walkSlice(); c != code::ok) return c;
  finished = walkDone_;
  return code::ok;
}

Code LiveCursor::reach(std::int64_t& seqNo) {
  if (seqNo < 1) return code::noSuchSeqNo;
  if (sorting_) {
    if (seqNo > count_) return code::noSuchSeqNo;
    if (Code c = sortedReach(seqNo); c != code::ok) return c;
  }
  if (tailOn_) {
    if (seqNo > count_) return code::noSuchSeqNo;  // the tail ends the result
    if (seqNo > walked_ && seqNo < tailFirst())
      if (Code c = reachGap(seqNo); c != code::ok) return c;
    if (tailOn_ && seqNo >= tailFirst()) return code::ok;  // every key of the tail is kept
  }
  if (Code c = walkTo(seqNo); c != code::ok) return c;
  if (pos_ > count_ + 1) pos_ = count_ + 1;
  const std::int64_t have = dense_     ? static_cast<std::int64_t>(keys_.size())
                           : sorting_ ? count_
                                      : walked_;
  if (seqNo > have) return code::noSuchSeqNo;
  // The record's key is fixed from the move on: a record deleted elsewhere afterwards is then
  // reported as vanished, not replaced by its neighbour.
  const std::int64_t* keys = nullptr;
  std::int64_t size = 0;
  return dense_ ? code::ok : blockKeys((seqNo - 1) / kBlock, keys, size);
}

Code LiveCursor::blockKeys(std::int64_t block, const std::int64_t*& keys, std::int64_t& size) {
  const std::int64_t first = block * kBlock;
  if (dense_) {
    keys = keys_.data() + first;
    size = std::min<std::int64_t>(kBlock, static_cast<std::int64_t>(keys_.size()) - first);
    return code::ok;
  }
  for (const KeyBlock& b : blocks_)
    if (b.block == block) {
      keys = b.keys.data();
      size = static_cast<std::int64_t>(b.keys.size());
      return code::ok;
    }
  if (sorting_) {
    KeyBlock& b = nextKeyBlock();
    sortedBlock(b, block);
    keys = b.keys.data();
    size = static_cast<std::int64_t>(b.keys.size());
    return code::ok;
  }
  if (order_) return orderBlockKeys(block, keys, size);
  // The block's records lie between its anchor and the next one (or the end of the walk).
  const auto index = static_cast<std::size_t>(block);
  KeyBlock& b = nextKeyBlock();
  const bool walked = index < anchors_.size();
  if (walked) {
    const std::int64_t to = index + 1 < anchors_.size() ? anchors_[index + 1] - 1 : covered_;
    sqlite3_stmt* s = blockRead_.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, anchors_[index]);
    sqlite3_bind_int64(s, 2, to);
    sqlite3_bind_int64(s, 3, kBlock);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) b.keys.push_back(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
  }
  return keepBlock(b, block, walked, keys, size);
}

LiveCursor::KeyBlock& LiveCursor::nextKeyBlock() {
  KeyBlock& b = blocks_[nextBlock_];
  nextBlock_ ^= 1;
  b.block = -1;
  b.keys.clear();
  return b;
}

Code LiveCursor::keepBlock(KeyBlock& b, std::int64_t block, bool walked, const std::int64_t*& keys,
                           std::int64_t& size) {
  // Records deleted elsewhere since the walk leave their places, reported as vanished.
  if (walked)
    b.keys.resize(
        static_cast<std::size_t>(std::min<std::int64_t>(kBlock, walked_ - block * kBlock)),
        kVanished);
  tailOver(b, block);
  b.block = block;
  keys = b.keys.data();
  size = static_cast<std::int64_t>(b.keys.size());
  return code::ok;
}

// Numbers of the tail take its keys; those between the walk and the tail have none.
void LiveCursor::tailOver(KeyBlock& b, std::int64_t block) const {
  const std::int64_t first = block * kBlock;
  const std::int64_t tailFrom = std::max(first + 1, tailOn_ ? tailFirst() : kNoEnd);
  const std::int64_t last = std::min(first + kBlock, count_);
  if (tailOn_ && tailFrom <= last) {
    b.keys.resize(static_cast<std::size_t>(tailFrom - first - 1), kVanished);
    for (std::int64_t n = tailFrom; n <= last; ++n) b.keys.push_back(tailKey(n));
  }
}

std::int64_t LiveCursor::keyAt(std::int64_t seqNo) {
  const std::int64_t* keys = nullptr;
  std::int64_t size = 0;
  const std::int64_t offset = (seqNo - 1) % kBlock;
  if (blockKeys((seqNo - 1) / kBlock, keys, size) != code::ok || offset >= size) return kVanished;
  return keys[offset];
}

Code LiveCursor::seqOfKey(std::int64_t key, std::int64_t& seq) {
  seq = 0;
  if (dense_) {
    auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it != keys_.end()) seq = (it - keys_.begin()) + 1;
    return code::ok;
  }
  if (sorting_) return sortedSeqOfKey(key, seq);
  if (order_) return orderSeqOfKey(key, seq);
  if (tailOn_ && key > tailCeiling_) {
    auto it = std::find(tail_.begin(), tail_.end(), key);
    if (it != tail_.end()) seq = count_ - (it - tail_.begin());
    return code::ok;
  }
  // Walk on until the key's rowid is covered, then look in the block whose range holds it. In
  // pieces that double, so that the walk goes at most twice as far as the record.
  for (std::int64_t piece = kBlock; !walkDone_ && covered_ < key;
       piece = std::min(2 * piece, kForegroundPiece))
    if (Code c = walkTo(plus(walked_, piece)); c != code::ok) return c;
  auto it = std::upper_bound(anchors_.begin(), anchors_.end(), key);
  if (it == anchors_.begin()) return code::ok;
  const std::int64_t block = (it - anchors_.begin()) - 1;
  if (Code c = walkTo(block * kBlock + 1); c != code::ok) return c;
  return seqInBlock(block, key, seq);
}

Code LiveCursor::seqInBlock(std::int64_t block, std::int64_t key, std::int64_t& seq) {
  const std::int64_t* keys = nullptr;
  std::int64_t size = 0;
  if (Code c = blockKeys(block, keys, size); c != code::ok) return c;
  for (std::int64_t q = 0; q < size; ++q)
    if (keys[q] == key) seq = block * kBlock + q + 1;
  return code::ok;
}

void LiveCursor::forgetBlocks(std::int64_t from) {
  for (KeyBlock& b : blocks_)
    if (b.block >= from) b.block = -1;
  if (batchBlock_ >= from) forgetBatch();
}

// Every key, for a result that takes a record at a place of its own choosing (an insert).
Code LiveCursor::makeDense() {
  if (sorting_)
    if (Code c = sortedTake(kNoEnd, std::chrono::steady_clock::time_point::max(), true);
        c != code::ok)
      return c;
  if (dense_) return code::ok;
  if (ordered_) {
    const bool tail = tailOn_;
    const std::int64_t from = tailFirst(), before = count_;
    if (Code c = keyAll(); c != code::ok) return c;
    if (tail) {  // the tail's records, the last ones, take their true numbers
      renumber(from, count_ - before);
      dropTail();
    }
    return code::ok;
  }
  std::vector<std::int64_t> all;
  sqlite3_stmt* s = limitWalk_.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, kVanished);
  sqlite3_bind_int64(s, 2, -1);
  LocalDatabase::KeySink sink{&all, 0, 1, 0};
  db_.setKeySink(&sink);
  const int rc = sqlite3_step(s);
  db_.setKeySink(nullptr);
  sqlite3_reset(s);
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  keys_ = std::move(all);
  anchors_.clear();
  anchors_.shrink_to_fit();
  forgetBlocks(0);
  if (tailOn_) {  // the tail's records, the last ones, take their true numbers
    renumber(tailFirst(), static_cast<std::int64_t>(keys_.size()) - count_);
    dropTail();
  }
  dense_ = walkDone_ = exact_ = true;
  count_ = static_cast<std::int64_t>(keys_.size());
  return code::ok;
}

void LiveCursor::keyInserted(std::int64_t index, std::int64_t key) {
  forgetBlocks(index / kBlock);
  keys_.insert(keys_.begin() + index, key);
  count_ = static_cast<std::int64_t>(keys_.size());
}

// The records after a deleted one move up a number. A dense keyset drops the key. A sparse one
// drops it from its block's keys (kept since the move to the record, so records deleted
// elsewhere keep their places), takes the next record into the block, and walks the later
// blocks again.
void LiveCursor::keyDeleted(std::int64_t seqNo) {
  const std::int64_t block = (seqNo - 1) / kBlock;
  forgetBatch();
  if (tailOn_ && seqNo >= tailFirst()) {
    // A record of the tail: the records after it keep their places from the end, so they move
    // up a number as the count falls by one.
    forgetBlocks(block);
    tail_.erase(tail_.begin() + (count_ - seqNo));
    if (!tailValues_.empty()) tailValues_.erase(tailValues_.begin() + (count_ - seqNo));
    --count_;
    return;
  }
  if (dense_) {
    forgetBlocks(block);
    keys_.erase(keys_.begin() + (seqNo - 1));
    count_ = static_cast<std::int64_t>(keys_.size());
    return;
  }
  KeyBlock* kb = nullptr;
  for (KeyBlock& b : blocks_) {
    if (b.block == block) kb = &b;
    if (b.block > block) b.block = -1;
  }
  count_ = exact_ ? count_ - 1 : std::max(count_ - 1, walked_ - 1);
  walkDone_ = false;
  std::vector<std::int64_t> keys;
  if (kb) keys = std::move(kb->keys);
  if (kb) kb->block = -1;
  const auto at = static_cast<std::size_t>((seqNo - 1) % kBlock);
  if (at < keys.size()) keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
  while (!keys.empty() && keys.back() == kVanished) keys.pop_back();
  std::int64_t next = kVanished;
  if (!keys.empty()) {
    sqlite3_stmt* s = blockRead_.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, keys.back() + 1);
    sqlite3_bind_int64(s, 2, walkCeiling());  // never a record of the tail
    sqlite3_bind_int64(s, 3, 1);
    if (keys.back() < std::numeric_limits<std::int64_t>::max() && sqlite3_step(s) == SQLITE_ROW)
      next = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
  }
  if (keys.empty() || keys.front() == kVanished) {
    // Nothing to keep: the walk goes again from the block before.
    anchors_.resize(std::min(anchors_.size(), static_cast<std::size_t>(block)));
    walked_ = anchors_.empty() ? 0 : (static_cast<std::int64_t>(anchors_.size()) - 1) * kBlock + 1;
    covered_ = anchors_.empty() ? kVanished : anchors_.back();
    return;
  }
  if (next == kVanished && tailOn_) {
    // Nothing is left between this block and the tail: they meet.
    anchors_.resize(static_cast<std::size_t>(block) + 1);
    anchors_.back() = keys.front();
    walked_ = block * kBlock + static_cast<std::int64_t>(keys.size());
    covered_ = tailCeiling_;
    meet(tailFirst());
    return;
  }
  if (next != kVanished) keys.push_back(next);
  anchors_.resize(static_cast<std::size_t>(block) + 1);
  anchors_.back() = keys.front();
  walked_ = block * kBlock + static_cast<std::int64_t>(keys.size());
  covered_ = keys.back();
  if (next == kVanished) {  // the result ends in this block
    walkDone_ = exact_ = true;
    count_ = walked_;
  } else if (static_cast<std::int64_t>(keys.size()) < kBlock) {
    return;  // short of records gone elsewhere: the walk fills it, then it is read again
  }
  KeyBlock& slot = blocks_[nextBlock_];
  nextBlock_ ^= 1;
  slot.block = block;
  slot.keys = std::move(keys);
}

}  // namespace engine
