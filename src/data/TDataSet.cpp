// TDataSet: its lifetime and state (see TDataSet.h): open and close, the fields found by name,
// the state changes passed to the data sources, the settling of an edit before an operation,
// Refresh, and the notices sent to the links. The moves and the runs of the bound controls are
// in DataSetMoves.cpp, the record edits in DataSetEdits.cpp, the count finished later in
// DataSetCounting.cpp. The current record's values live in Impl::cur; each link's run holds
// copies of the records it shows, read one at a time by number, so the whole result is never held.
#include "data/TDataSet.h"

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
