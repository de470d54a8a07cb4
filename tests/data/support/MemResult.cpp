// The in-memory result of the data set's tests (see MemResult.h).
#include "support/MemResult.h"

#include "data/Exceptions.h"

using engine::Code;
namespace code = engine::code;

// Position 0 stands before the first record, so a following next() reads record 1.
Code MemCursor::setToBegin() {
  pos_ = 0;
  return code::ok;
}

// Position size()+1 stands after the last record; with 3 records it becomes 4, and a following
// prior() steps to 3 and reads records[2].
Code MemCursor::setToEnd() {
  pos_ = size() + 1;
  return code::ok;
}

// At or past the last record the cursor parks at size()+1 and reports endOfData, so repeated calls
// stay there; otherwise it advances and reads the 1-based position from index pos_-1, counting a
// read only when a record is asked for.
Code MemCursor::next(engine::Record* out) {
  if (pos_ >= size()) {
    pos_ = size() + 1;
    return code::endOfData;
  }
  ++pos_;
  if (out) *out = t_.records[static_cast<size_t>(pos_ - 1)], ++reads;
  return code::ok;
}

// From 0 or 1 the cursor parks at 0 with beginningOfData; otherwise it steps back one and reads
// that record, e.g. 4 with 3 records goes to 3 and reads records[2].
Code MemCursor::prior(engine::Record* out) {
  if (pos_ <= 1) {
    pos_ = 0;
    return code::beginningOfData;
  }
  --pos_;
  if (out) *out = t_.records[static_cast<size_t>(pos_ - 1)], ++reads;
  return code::ok;
}

// Both parking positions count as no current record, and that check comes before the vanished one.
Code MemCursor::current(engine::Record& out) {
  if (pos_ < 1 || pos_ > size()) return code::noCurrentRecord;
  if (pos_ == t_.vanished) return code::recordVanished;
  out = t_.records[static_cast<size_t>(pos_ - 1)];
  ++reads;
  return code::ok;
}

// Reads by number without moving pos_, so seqNo() afterwards still gives the old position.
Code MemCursor::readAt(std::int64_t seqNo, engine::Record& out) {
  if (seqNo < 1 || seqNo > size()) return code::noSuchSeqNo;
  if (seqNo == t_.vanished) return code::recordVanished;
  out = t_.records[static_cast<size_t>(seqNo - 1)];
  ++reads;
  return code::ok;
}

Code MemCursor::recordCount(std::int64_t& count) {
  count = size();
  return code::ok;
}

Code MemCursor::seqNo(std::int64_t& out) {
  out = pos_;
  return code::ok;
}

// Only 1..size() is accepted; the parking positions 0 and size()+1 are reached only through
// setToBegin, setToEnd, next and prior.
Code MemCursor::setToSeqNo(std::int64_t seqNo) {
  if (seqNo < 1 || seqNo > size()) return code::noSuchSeqNo;
  pos_ = seqNo;
  return code::ok;
}

// Refused on a read-only table or at a parking position; the stored values come back so the caller
// edits what is current.
Code MemCursor::lockRecord(engine::Record& reread) {
  if (!t_.live) return code::readOnlyResult;
  if (pos_ < 1 || pos_ > size()) return code::noCurrentRecord;
  locked_ = true;
  reread = t_.records[static_cast<size_t>(pos_ - 1)];
  return code::ok;
}

// Only flagged columns are written, up to the shorter of rec and changed; a refused write keeps
// the lock, a successful one releases it.
Code MemCursor::modifyRecord(const engine::Record& rec, const std::vector<bool>& changed) {
  if (!locked_) return code::notLocked;
  if (t_.refuseWrites != code::ok) return t_.refuseWrites;
  auto& stored = t_.records[static_cast<size_t>(pos_ - 1)];
  for (size_t i = 0; i < rec.size() && i < changed.size(); ++i)
    if (changed[i]) stored[i] = rec[i];
  locked_ = false;
  return code::ok;
}

Code MemCursor::releaseLock() {
  locked_ = false;
  return code::ok;
}

// One default Value per column.
Code MemCursor::initRecord(engine::Record& blank) {
  if (!t_.live) return code::readOnlyResult;
  blank.assign(t_.columns.size(), engine::Value());
  return code::ok;
}

// The new record goes before the current one and takes its number, with pos_ left on it: with 3
// records at position 2 it becomes record 2 and the old 2 becomes 3; at a parking position pos_
// becomes 4 and it is appended.
Code MemCursor::insertRecord(const engine::Record& rec) {
  if (!t_.live) return code::readOnlyResult;
  if (t_.refuseWrites != code::ok) return t_.refuseWrites;
  if (pos_ < 1 || pos_ > size()) pos_ = size() + 1;
  t_.records.insert(t_.records.begin() + (pos_ - 1), rec);
  return code::ok;
}

// Erasing shifts the next record into pos_; deleting the last record moves pos_ back by one, to 0
// once the table is empty.
Code MemCursor::deleteRecord() {
  if (!t_.live) return code::readOnlyResult;
  if (pos_ < 1 || pos_ > size()) return code::noCurrentRecord;
  locked_ = false;
  t_.records.erase(t_.records.begin() + (pos_ - 1));
  if (pos_ > size()) pos_ = size();  // the prior one, or before the first when none is left
  return code::ok;
}

// The data set owns the cursor; the raw pointer kept for the tests is cleared again by
// closeCursor().
std::unique_ptr<engine::Cursor> MemDataSet::openCursor() {
  auto cursor = std::make_unique<MemCursor>(t_);
  cursor_ = cursor.get();
  return cursor;
}

// Any code other than ok throws, with the code's number in the message.
void MemDataSet::check(Code code) {
  if (code != code::ok) throw EDBEngineError("engine code " + std::to_string(code), code, {});
}

// For n of 0 or less the table has both columns and no records.
MemTable numberedTable(int n) {
  MemTable t;
  engine::ColumnDesc key;
  key.name = "Keyyy";
  key.kind = engine::FieldKind::AutoInc;
  key.readOnly = true;
  engine::ColumnDesc model;
  model.name = "Model";
  model.kind = engine::FieldKind::String;
  model.size = 20;
  t.columns = {key, model};
  for (int i = 1; i <= n; ++i)
    t.records.push_back({engine::Value(std::int64_t(i)), engine::Value("m" + std::to_string(i))});
  return t;
}
