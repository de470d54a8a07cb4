// TDataSet's record edits: Edit (lock and re-read), Insert and Append (a blank record from the
// engine), Post, Cancel and Delete, and the way back to browse after each, which reads the runs
// again around the record the engine stands on.
#include <algorithm>

#include "data/DataSetImpl.h"
#include "data/Exceptions.h"
#include "data/TDataSet.h"
#include "data/TDataSource.h"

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
