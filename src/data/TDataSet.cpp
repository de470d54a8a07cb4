// TDataSet: states, flags, record operations and the runs of the bound controls (see
// TDataSet.h). The current record's values live in Impl::cur; each link's run holds copies of
// the records it shows, read one at a time by number, so the whole result is never held.
#include "data/TDataSet.h"

#include <algorithm>

#include "data/DataSetImpl.h"
#include "data/Exceptions.h"
#include "data/FieldKinds.h"
#include "data/Prompts.h"
#include "data/TDataSource.h"

namespace {
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

// ---- Impl: links and notices ----

void TDataSet::Impl::forEachLink(const std::function<void(TDataLink&)>& fn) const {
  for (TDataSource* source : std::vector<TDataSource*>(sources))
    for (TDataLink* link : std::vector<TDataLink*>(source->links_)) fn(*link);
}

void TDataSet::Impl::notify(const std::function<void(TDataLink&)>& fn) const {
  for (TDataSource* source : std::vector<TDataSource*>(sources)) {
    if (source->state() == dsInactive) continue;
    for (TDataLink* link : std::vector<TDataLink*>(source->links_)) fn(*link);
  }
}

void TDataSet::Impl::sendDataSetChanged() {
  renumbered = false;
  notify([](TDataLink& l) { l.dataSetChanged(); });
}
void TDataSet::Impl::sendLayoutChanged() const {
  notify([](TDataLink& l) { l.layoutChanged(); });
}
void TDataSet::Impl::sendRecordChanged(TField* field) const {
  notify([field](TDataLink& l) { l.recordChanged(field); });
}
void TDataSet::Impl::sendUpdateData() const {
  notify([](TDataLink& l) { l.updateData(); });
}
void TDataSet::Impl::sendFocusControl(TField* field) const {
  notify([field](TDataLink& l) { l.focusControl(field); });
}

// ---- Impl: records and runs ----

std::int64_t TDataSet::Impl::virtualCount() const {
  return count + (ds->state_ == dsInsert ? 1 : 0);
}

std::int64_t TDataSet::Impl::seqOf(std::int64_t v) const {
  if (ds->state_ != dsInsert || v < curSeq) return v;
  return v == curSeq ? 0 : v - 1;
}

void TDataSet::Impl::loadCurrent() {
  curPending = false;
  if (curSeq >= 1 && curSeq <= count) {
    ds->check(cursor->setToSeqNo(curSeq));
    ds->check(cursor->current(cur));
    if (settle() != 0) ds->check(cursor->seqNo(curSeq));  // the engine's number for it
  } else {
    cur.assign(cursor ? cursor->columns().size() : 0, engine::Value());
  }
}

void TDataSet::Impl::refreshCount() {
  std::int64_t n = 0;
  ds->check(cursor->recordCount(n));
  count = std::max<std::int64_t>(n, 0);
}

void TDataSet::Impl::reachAhead(std::int64_t seq) {
  if (countExact() || seq <= 0) return;
  const engine::Code rc = cursor->setToSeqNo(seq);
  if (rc != engine::code::noSuchSeqNo) ds->check(rc);
  refreshCount();
  settle();
}

std::int64_t TDataSet::Impl::settle() {
  std::int64_t from = 0;
  const std::int64_t by = cursor ? cursor->takeRenumbering(from) : 0;
  if (by == 0) return 0;
  const auto follow = [from, by](std::int64_t& seq) {
    if (seq >= from) seq = std::max<std::int64_t>(1, seq + by);
  };
  follow(curSeq);
  follow(seqBeforeInsert);
  forEachLink([&](TDataLink& l) {
    if (!l.rows_.empty()) follow(l.top_);
  });
  refreshCount();
  renumbered = true;
  return by;
}

int TDataSet::Impl::longestRun() const {
  int rows = 1;
  forEachLink([&rows](TDataLink& l) { rows = std::max(rows, l.bufferCount_); });
  return rows;
}

void TDataSet::Impl::positionFromEngine() {
  settle();
  std::int64_t s = 0;
  ds->check(cursor->seqNo(s));
  curSeq = std::clamp<std::int64_t>(s, count > 0 ? 1 : 0, count);
}

void TDataSet::Impl::positionCurrent() {
  // Before the count is exact a read may renumber records: the record is read at once, as
  // loadCurrent does, so its number settles before any run is placed.
  if (curSeq >= 1 && curSeq <= count && countExact()) {
    ds->check(cursor->setToSeqNo(curSeq));
    if (settle() != 0) ds->check(cursor->seqNo(curSeq));  // the engine's number for it
    curPending = true;
  } else {
    loadCurrent();
  }
}

void TDataSet::Impl::settleCurrent() {
  if (!curPending) return;
  curPending = false;
  ds->check(cursor->readAt(curSeq, cur));
}

void TDataSet::Impl::load(TDataLink& link, std::int64_t vtop, std::int64_t vbottom, bool reuse) {
  const std::int64_t oldTop = link.top_;
  const auto oldSize = static_cast<std::int64_t>(link.rows_.size());
  const auto reused = [&](std::int64_t v) {
    return reuse && v != curSeq && v >= oldTop && v < oldTop + oldSize;
  };
  std::vector<engine::Record> rows;
  rows.reserve(static_cast<size_t>(std::max<std::int64_t>(0, vbottom - vtop + 1)));
  try {
    // In number order, so the engine reads each of its blocks once, the current record's too.
    for (std::int64_t v = vtop; v <= vbottom; ++v) {
      if (v == curSeq) {
        if (curPending) {
          ds->check(cursor->readAt(curSeq, cur));
          curPending = false;
        }
        rows.push_back(cur);
      } else if (reused(v)) {
        rows.push_back(std::move(link.rows_[static_cast<size_t>(v - oldTop)]));
      } else {
        engine::Record rec;
        ds->check(cursor->readAt(seqOf(v), rec));
        rows.push_back(std::move(rec));
      }
    }
  } catch (...) {
    // A failed read leaves the run as it was.
    for (std::int64_t v = vtop; v < vtop + static_cast<std::int64_t>(rows.size()); ++v)
      if (reused(v))
        link.rows_[static_cast<size_t>(v - oldTop)] = std::move(rows[static_cast<size_t>(v - vtop)]);
    throw;
  }
  link.rows_ = std::move(rows);
  link.top_ = vtop;
  link.activeRecord_ = link.rows_.empty() ? 0 : static_cast<int>(curSeq - vtop);
  link.insertRow_ = ds->state_ == dsInsert ? link.activeRecord_ : -1;
}

void TDataSet::Impl::place(TDataLink& link, int desiredRow) {
  const std::int64_t rows = link.bufferCount_;
  reachAhead(curSeq + rows);
  reachAhead(curSeq - rows + 1);  // records read from the end are read back as far as shown
  const std::int64_t total = virtualCount();
  if (total == 0 || curSeq < 1) {
    link.rows_.clear();
    link.top_ = 1;
    link.activeRecord_ = 0;
    link.insertRow_ = -1;
    return;
  }
  const std::int64_t above =
      std::max<std::int64_t>(0, std::min<std::int64_t>({desiredRow, curSeq - 1, rows - 1}));
  std::int64_t vtop = curSeq - above;
  const std::int64_t vbottom = std::min(total, vtop + rows - 1);
  if (vbottom - vtop + 1 < rows) vtop = std::max<std::int64_t>(1, vbottom - rows + 1);
  load(link, vtop, vbottom, false);
}

void TDataSet::Impl::shift(TDataLink& link) {
  const std::int64_t rows = link.bufferCount_;
  reachAhead(curSeq + rows);
  reachAhead(curSeq - rows + 1);
  const std::int64_t total = virtualCount();
  const std::int64_t oldTop = link.top_;
  const size_t oldSize = link.rows_.size();
  std::int64_t vtop = oldSize == 0 ? curSeq : oldTop;
  if (curSeq < vtop) vtop = curSeq;
  if (curSeq > vtop + rows - 1) vtop = curSeq - rows + 1;
  const std::int64_t vbottom = std::min(total, vtop + rows - 1);
  if (vbottom - vtop + 1 < rows) vtop = std::max<std::int64_t>(1, vbottom - rows + 1);
  load(link, vtop, vbottom, true);
  if (!link.dataSource_ || link.dataSource_->state() == dsInactive) return;
  if (link.rows_.size() == oldSize) {
    link.dataSetScrolled(static_cast<int>(vtop - oldTop));
  } else {
    link.dataSetChanged();
  }
}

// ---- TDataSet ----

TDataSet::TDataSet(std::string name) : d_(std::make_unique<Impl>(this)), name_(std::move(name)) {}

TDataSet::~TDataSet() {
  // A subclass closes in its own destructor; this only lets go of what may be left.
  fieldOrder_.clear();
  d_->cursor.reset();
  for (TDataSource* source : std::vector<TDataSource*>(d_->sources)) source->setDataSet(nullptr);
}

void TDataSet::databaseError(const std::string& text) const {
  throw EDatabaseError(name_.empty() ? text : name_ + ": " + text);
}

bool TDataSet::isEmpty() const {
  return active() && d_->count == 0;
}
bool TDataSet::canModify() const {
  return active() && d_->live;
}
bool TDataSet::isSequenced() const {
  return active() && d_->numbered;
}

std::int64_t TDataSet::recordCount() const {
  if (!active()) databaseError("Cannot perform this operation on a closed dataset");
  return d_->count;
}

bool TDataSet::recordCountExact() const {
  return d_->countExact();
}

std::int64_t TDataSet::recNo() const {
  if (!active()) databaseError("Cannot perform this operation on a closed dataset");
  if (state_ == dsInsert || !d_->numbered || d_->curSeq < 1) return -1;
  return d_->curSeq;
}

TField* TDataSet::findField(std::string_view name) const {
  for (TField* f : fieldOrder_)
    if (equalNoCase(f->fieldName(), name)) return f;
  return nullptr;
}

TField* TDataSet::fieldByName(std::string_view name) const {
  TField* f = findField(name);
  if (!f) databaseError("Field '" + std::string(name) + "' not found");
  return f;
}

void TDataSet::setState(TDataSetState state) {
  const TDataSetState old = state_;
  state_ = state;
  if (old == state) return;
  for (TDataSource* source : std::vector<TDataSource*>(d_->sources)) source->notifyState(old);
}

void TDataSet::Open() {
  if (active()) return;
  std::unique_ptr<engine::Cursor> cursor = openCursor();
  try {
    d_->live = cursor->isLive() && !cursor->isTempCopy();
    d_->numbered = cursor->isNumbered();
    const auto& columns = cursor->columns();
    for (size_t i = 0; i < columns.size(); ++i) {
      std::unique_ptr<TField> field = makeField(this, columns[i], static_cast<int>(i + 1));
      if (!field) continue;
      // A name already in the list (ignoring case) gets the first free "_n".
      if (findField(field->fieldName())) {
        for (int n = 1;; ++n) {
          std::string candidate = columns[i].name + "_" + std::to_string(n);
          if (!findField(candidate)) {
            field->setName(std::move(candidate));
            break;
          }
        }
      }
      fieldOrder_.push_back(field.get());
      d_->fields.push_back(std::move(field));
    }
    d_->cursor = std::move(cursor);
    if (!idleWork()) finishCountNow();
    d_->refreshCount();
    d_->curSeq = d_->count > 0 ? 1 : 0;
    d_->loadCurrent();
  } catch (...) {
    fieldOrder_.clear();
    d_->fields.clear();
    d_->cursor.reset();
    d_->cur.clear();
    d_->count = d_->curSeq = 0;
    closeCursor();
    throw;
  }
  bof_ = true;
  eof_ = d_->count == 0;
  modified_ = false;
  state_ = dsBrowse;
  d_->forEachLink([this](TDataLink& l) { d_->place(l, 0); });
  for (TDataSource* source : std::vector<TDataSource*>(d_->sources))
    source->notifyState(dsInactive);
  finishCountLater();
}

// Without idle time to finish it in, a count is finished at once.
void TDataSet::finishCountNow() {
  for (bool finished = false; !finished;) check(d_->cursor->backgroundStep(finished));
}

// Asks for the rest of an estimated count to be finished in idle time.
void TDataSet::finishCountLater() {
  TIdleWork* work = idleWork();
  if (work && !d_->countExact()) work->request(this, [this] { return finishCountPiece(); });
}

// One piece of the count's completion; true while more is left. Once the count is exact the
// links get dataSetChanged (a record being edited gets it when it is posted or cancelled).
bool TDataSet::finishCountPiece() {
  if (!d_->cursor) return false;
  bool finished = false;
  check(d_->cursor->backgroundStep(finished));
  if (active()) d_->settle();
  if (!finished) {
    if (active() && d_->renumbered && !editing()) d_->sendDataSetChanged();
    return true;
  }
  if (active()) {
    d_->refreshCount();
    if (!editing()) d_->sendDataSetChanged();
  }
  return false;
}

void TDataSet::Close() {
  if (!active()) return;
  const TDataSetState old = state_;
  state_ = dsInactive;
  bof_ = eof_ = modified_ = false;
  // The fields outlive the notice, so controls can let go of them while it runs.
  std::vector<std::unique_ptr<TField>> fields = std::move(d_->fields);
  d_->fields.clear();
  fieldOrder_.clear();
  d_->cur.clear();
  d_->count = d_->curSeq = d_->seqBeforeInsert = 0;
  d_->appending = false;
  if (TIdleWork* work = idleWork()) work->cancel(this);
  d_->cursor.reset();
  closeCursor();
  d_->forEachLink([](TDataLink& l) {
    l.rows_.clear();
    l.top_ = 0;
    l.activeRecord_ = 0;
    l.insertRow_ = -1;
  });
  for (TDataSource* source : std::vector<TDataSource*>(d_->sources)) source->notifyState(old);
}

void TDataSet::checkActive() const {
  if (!active()) databaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::checkBrowseMode() {
  checkActive();
  if (!editing()) return;
  updateRecord();
  if (modified_) {
    Post();
  } else {
    Cancel();
  }
}

void TDataSet::updateRecord() {
  if (active()) d_->sendUpdateData();
}

void TDataSet::First() {
  checkBrowseMode();
  d_->curSeq = d_->count > 0 ? 1 : 0;
  d_->loadCurrent();
  bof_ = true;
  eof_ = d_->count == 0;
  d_->forEachLink([this](TDataLink& l) { d_->place(l, 0); });
  d_->sendDataSetChanged();
}

void TDataSet::Last() {
  checkBrowseMode();
  if (!d_->countExact()) {
    check(d_->cursor->setToEnd());
    d_->refreshCount();
    d_->settle();
  }
  d_->curSeq = d_->count;
  d_->positionCurrent();
  eof_ = true;
  bof_ = d_->count == 0;
  d_->forEachLink([this](TDataLink& l) { d_->place(l, l.bufferCount_ - 1); });
  d_->settleCurrent();
  d_->sendDataSetChanged();
}

int TDataSet::moveBy(int n) {
  checkBrowseMode();
  if (n == 0 || (n > 0 && eof_) || (n < 0 && bof_)) return 0;
  const bool wasBof = bof_, wasEof = eof_;
  bof_ = eof_ = false;
  std::int64_t target = d_->curSeq + n;
  if (n > 0 && !d_->countExact()) {
    const engine::Code rc = d_->cursor->setToSeqNo(target);
    if (rc != engine::code::noSuchSeqNo) check(rc);
    d_->refreshCount();
    // Reaching it may renumber records read from the end: the target follows its record.
    if (d_->settle() != 0 && rc == engine::code::ok) check(d_->cursor->seqNo(target));
  }
  if (target > d_->count) {
    target = d_->count;
    eof_ = true;
  }
  if (target < 1) {
    target = std::min<std::int64_t>(1, d_->count);
    bof_ = true;
  }
  const std::int64_t was = d_->curSeq;
  const int moved = static_cast<int>(target - was);
  d_->curSeq = target;
  try {
    // The current record is read with the runs' records, in their order.
    d_->positionCurrent();
    d_->forEachLink([this](TDataLink& l) { d_->shift(l); });
    d_->settleCurrent();
  } catch (...) {
    // A record that cannot be read (gone meanwhile) stops the move where it began: the runs
    // kept their rows, and the current record stays the one they show as current.
    d_->curSeq = was;
    bof_ = wasBof;
    eof_ = wasEof;
    d_->curPending = false;
    if (d_->cursor->setToSeqNo(was) != engine::code::ok ||
        d_->cursor->current(d_->cur) != engine::code::ok)
      d_->cur.assign(d_->cursor->columns().size(), engine::Value());
    throw;
  }
  if (d_->renumbered) d_->sendDataSetChanged();
  return moved;
}

void TDataSet::setRecNo(std::int64_t n) {
  checkBrowseMode();
  if (d_->numbered && n > d_->count) d_->reachAhead(n);
  if (!d_->numbered || n == d_->curSeq || n < 1 || n > d_->count) return;
  const engine::Code rc = d_->cursor->setToSeqNo(n);
  if (rc == engine::code::noSuchSeqNo) return;
  check(rc);
  if (d_->settle() != 0) check(d_->cursor->seqNo(n));  // the record asked for, renumbered
  d_->curSeq = n;
  d_->positionCurrent();
  bof_ = eof_ = false;
  d_->forEachLink([this](TDataLink& l) { d_->place(l, (l.bufferCount_ - 1) / 2); });
  d_->settleCurrent();
  d_->sendDataSetChanged();
}

void TDataSet::Edit() {
  if (editing()) return;
  checkActive();
  if (d_->count == 0) {
    Insert();
    return;
  }
  if (!canModify()) databaseError("Cannot modify a read-only dataset");
  check(d_->cursor->setToSeqNo(d_->curSeq));
  engine::Record reread;
  check(d_->cursor->lockRecord(reread));
  d_->cur = std::move(reread);
  d_->changed.assign(d_->cur.size(), false);
  modified_ = false;
  setState(dsEdit);
  d_->sendRecordChanged(nullptr);
}

void TDataSet::Insert() {
  beginInsert(false);
}
void TDataSet::Append() {
  beginInsert(true);
}

void TDataSet::beginInsert(bool append) {
  checkBrowseMode();
  if (!canModify()) databaseError("Cannot modify a read-only dataset");
  engine::Record blank;
  check(d_->cursor->initRecord(blank));
  blank.resize(d_->cursor->columns().size());
  // Where the blank row goes: on the current record's row, or at the bottom after the last.
  std::vector<int> rows;
  d_->forEachLink(
      [&](TDataLink& l) { rows.push_back(append ? l.bufferCount_ - 1 : l.activeRecord_); });
  d_->seqBeforeInsert = d_->curSeq;
  d_->appending = append;
  d_->curSeq = append ? d_->count + 1 : std::max<std::int64_t>(d_->curSeq, 1);
  d_->cur = std::move(blank);
  modified_ = false;
  if (append) {
    eof_ = true;
    bof_ = false;
  }
  state_ = dsInsert;
  size_t i = 0;
  d_->forEachLink([&](TDataLink& l) { d_->place(l, rows[i++]); });
  for (TDataSource* source : std::vector<TDataSource*>(d_->sources)) source->notifyState(dsBrowse);
  d_->sendDataSetChanged();
}

void TDataSet::Post() {
  if (!editing()) databaseError("Dataset not in edit or insert mode");
  updateRecord();
  for (TField* f : fieldOrder_) {
    if (f->required() && !f->readOnly() && f->isNull()) {
      f->focusControl();
      throw EDatabaseError("Field '" + f->fieldName() + "' must have a value");
    }
  }
  if (state_ == dsEdit) {
    d_->changed.resize(d_->cur.size());
    check(d_->cursor->modifyRecord(d_->cur, d_->changed));
  } else {
    if (d_->curSeq > d_->count) {
      check(d_->cursor->setToEnd());
    } else {
      check(d_->cursor->setToSeqNo(d_->curSeq));
    }
    check(d_->cursor->insertRecord(d_->cur));
  }
  backToBrowse(true);
}

void TDataSet::Cancel() {
  if (!editing()) return;
  engine::Code rc = engine::code::ok;
  if (state_ == dsEdit) rc = d_->cursor->releaseLock();
  backToBrowse(false);
  check(rc);
}

// Leaves edit or insert after a write (fromEngine: the engine's position is the new current
// record) or a cancel, and reads the runs again around the current record.
void TDataSet::backToBrowse(bool fromEngine) {
  const TDataSetState old = state_;
  if (fromEngine) {
    d_->refreshCount();
    d_->positionFromEngine();
  } else if (old == dsInsert) {
    d_->curSeq = d_->appending ? d_->count : std::min(d_->seqBeforeInsert, d_->count);
  }
  state_ = dsBrowse;
  modified_ = false;
  d_->appending = false;
  d_->loadCurrent();
  bof_ = eof_ = d_->count == 0;
  d_->forEachLink([this](TDataLink& l) { d_->place(l, l.activeRecord_); });
  for (TDataSource* source : std::vector<TDataSource*>(d_->sources)) source->notifyState(old);
  d_->sendDataSetChanged();
}

void TDataSet::Delete() {
  checkActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (d_->count == 0 || d_->curSeq < 1)
    databaseError("Cannot perform this operation on an empty dataset");
  // In edit the engine deletes the locked record under its lock and ends the lock; a refusal
  // keeps both the record and the state (with the typed values).
  if (state_ != dsEdit) check(d_->cursor->setToSeqNo(d_->curSeq));
  const engine::Code rc = d_->cursor->deleteRecord();
  if (rc != engine::code::ok && !isRecordVanished(rc)) check(rc);
  backToBrowse(true);
}

void TDataSet::Refresh() {
  checkBrowseMode();
  // The engine finds again the record it stands on, which must be the current one: reading the
  // rows shown before the count is exact moves it.
  if (d_->curSeq >= 1 && d_->curSeq <= d_->count) {
    const engine::Code rc = d_->cursor->setToSeqNo(d_->curSeq);
    if (rc != engine::code::noSuchSeqNo) check(rc);
  }
  check(d_->cursor->reread());
  if (!idleWork()) finishCountNow();
  d_->refreshCount();
  d_->positionFromEngine();
  d_->loadCurrent();
  bof_ = eof_ = d_->count == 0;
  d_->forEachLink([this](TDataLink& l) { d_->place(l, l.activeRecord_); });
  d_->sendDataSetChanged();
  finishCountLater();
}
