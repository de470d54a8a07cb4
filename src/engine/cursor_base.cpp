// Moves and numbering common to every result: live and copied local ones, and the server's.
#include "engine/cursor_base.h"

#include <algorithm>
#include <utility>

namespace engine {

Code CursorBase::setToBegin() {
  beginCall();
  pos_ = 0;
  return code::ok;
}

Code CursorBase::setToEnd() {
  beginCall();
  if (Code c = reachEnd(); c != code::ok) return c;
  pos_ = count_ + 1;
  return code::ok;
}

// The position stays where the move starts until the record is reached: a live result reached
// from the end goes on from the side it stands on.
Code CursorBase::moveTo(std::int64_t seqNo, Record* out) {
  const Code c = reach(seqNo);
  if (c == code::noSuchSeqNo) {  // the result was shorter than counted
    pos_ = count_ + 1;
    return ctx().fail(code::endOfData, "");
  }
  pos_ = seqNo;
  if (c != code::ok) return c;
  if (!out) return code::ok;
  return load(pos_, *out);
}

Code CursorBase::next(Record* out) {
  beginCall();
  if (pos_ >= count_ && countFinal()) {
    pos_ = count_ + 1;
    return ctx().fail(code::endOfData, "");
  }
  return moveTo(pos_ + 1, out);
}

Code CursorBase::prior(Record* out) {
  beginCall();
  if (pos_ <= 1) {
    pos_ = 0;
    return ctx().fail(code::beginningOfData, "");
  }
  return moveTo(std::min(pos_, count_ + 1) - 1, out);
}

Code CursorBase::current(Record& out) {
  beginCall();
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  return moveTo(pos_, &out);
}

Code CursorBase::reachNumber(std::int64_t& seqNo) {
  if (beyond(seqNo)) return ctx().fail(code::noSuchSeqNo, std::to_string(seqNo));
  if (Code c = reach(seqNo); c != code::ok)
    return c == code::noSuchSeqNo ? ctx().fail(c, std::to_string(seqNo)) : c;
  return code::ok;
}

Code CursorBase::readAt(std::int64_t seqNo, Record& out) {
  beginCall();
  if (Code c = reachNumber(seqNo); c != code::ok) return c;
  return load(seqNo, out);
}

void CursorBase::renumber(std::int64_t from, std::int64_t by) {
  if (by == 0) return;
  if (pos_ >= from) pos_ = std::max<std::int64_t>(0, pos_ + by);
  if (shiftBy_ == 0) shiftFrom_ = from;
  shiftBy_ += by;
}

std::int64_t CursorBase::takeRenumbering(std::int64_t& from) {
  from = shiftFrom_;
  return std::exchange(shiftBy_, 0);
}

Code CursorBase::recordCount(std::int64_t& count) {
  ctx().begin();
  count = count_;
  return code::ok;
}

Code CursorBase::seqNo(std::int64_t& out) {
  ctx().begin();
  out = pos_;
  return code::ok;
}

Code CursorBase::setToSeqNo(std::int64_t seqNo) {
  beginCall();
  if (Code c = reachNumber(seqNo); c != code::ok) return c;
  pos_ = seqNo;
  return code::ok;
}

}  // namespace engine
