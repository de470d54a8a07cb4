// TDataSet's count and numbering while a large result opens with an estimate: the count read
// from the engine, reaching ahead to a record so moves see a count they can rely on, the
// renumbering of records read from the end once the count is exact, and the count's completion
// at once or piece by piece in idle time.
#include <algorithm>

#include "data/DataSetImpl.h"
#include "data/Prompts.h"
#include "data/TDataSet.h"
#include "data/TDataSource.h"

// ---- Impl: the count and renumbering ----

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
// ---- TDataSet: finishing the count ----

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
