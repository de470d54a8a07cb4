// TDataSet's moves (First, Last, moveBy, setRecNo) and the record window behind them: the
// virtual numbering that counts the blank record while inserting, the reading of the current
// record, and the runs of records each link shows, placed around the current record and
// shifted after a move so that rows already read are kept.
#include <algorithm>

#include "data/DataSetImpl.h"
#include "data/TDataSet.h"
#include "data/TDataSource.h"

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
        link.rows_[static_cast<size_t>(v - oldTop)] =
            std::move(rows[static_cast<size_t>(v - vtop)]);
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
// ---- TDataSet: moves ----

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
