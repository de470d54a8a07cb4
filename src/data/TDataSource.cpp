// TDataSource and TDataLink: binding, state mirroring and the link's run bookkeeping (see
// TDataSource.h). The notices themselves are sent by the data set.
#include "data/TDataSource.h"

#include <algorithm>

#include "data/DataSetImpl.h"

// ---- TDataSource ----

TDataSource::~TDataSource() {
  // Leaving the data set first takes this source off the set's list, so no notice reaches links
  // while they are being detached.
  setDataSet(nullptr);
  // Iterates a copy because each link's setDataSource(nullptr) calls removeLink, which erases from
  // links_ during the loop.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->setDataSource(nullptr);
}

// Order matters: unregister from the old set, register with the new one, refill each link's run
// with the current record on row 0 when the new set is open, and only then let the links recompute
// their state.
void TDataSource::setDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) {
    auto& sources = dataSet_->d_->sources;
    sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
  }
  dataSet_ = dataSet;
  if (dataSet_) {
    dataSet_->d_->sources.push_back(this);
    if (dataSet_->active())
      for (TDataLink* link : links_) dataSet_->d_->place(*link, 0);
  }
  // The old state passed here is ignored; every link recomputes active and editing from state()
  // and is notified only where a flag changed.
  notifyState(dsInactive);
}

void TDataSource::setEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  notifyState(dsInactive);
}

// A disabled source reports inactive, so disabling it sends activeChanged to the links even though
// the data set stays open.
TDataSetState TDataSource::state() const {
  return dataSet_ && enabled_ ? dataSet_->state() : dsInactive;
}

void TDataSource::edit() {
  // With AutoEdit off or outside browse nothing happens; Edit() may throw, and the caller learns
  // the outcome from the state.
  if (autoEdit_ && state() == dsBrowse) dataSet_->Edit();
}

void TDataSource::addLink(TDataLink* link) {
  links_.push_back(link);
  // A link added to an open data set gets its run filled at once.
  if (dataSet_ && dataSet_->active()) dataSet_->d_->place(*link, 0);
}

void TDataSource::removeLink(TDataLink* link) {
  // Erase-remove drops every occurrence; a link not in the list is a no-op.
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

void TDataSource::notifyState(TDataSetState /*old*/) {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->updateState();
}

// ---- TDataLink ----

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  if (dataSource_) dataSource_->removeLink(this);
}

// The run is emptied before joining the new source, so rows of the old data set are never read
// through the new one.
void TDataLink::setDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_) dataSource_->removeLink(this);
  dataSource_ = source;
  rows_.clear();
  activeRecord_ = 0;
  if (dataSource_) dataSource_->addLink(this);
  updateState();
}

TDataSet* TDataLink::dataSet() const {
  return dataSource_ ? dataSource_->dataSet() : nullptr;
}

void TDataLink::setBufferCount(int rows) {
  // Example: 0 becomes 1. With activeRecord_ 7 and a new count of 5, the run is re-placed asking
  // for the current record on row 4.
  rows = std::max(1, rows);
  if (rows == bufferCount_) return;
  bufferCount_ = rows;
  TDataSet* ds = dataSet();
  if (ds && ds->active()) ds->d_->place(*this, std::min(activeRecord_, rows - 1));
}

int TDataLink::recordCount() const {
  return active_ ? static_cast<int>(rows_.size()) : 0;
}

bool TDataLink::edit() {
  if (dataSource_) dataSource_->edit();
  return editing_;
}

void TDataLink::updateState() {
  const TDataSetState state = dataSource_ ? dataSource_->state() : dsInactive;
  const bool active = state != dsInactive;
  const bool editing = state == dsEdit || state == dsInsert;
  if (active != active_) {
    active_ = active;
    activeChanged();
  }
  if (editing != editing_) {
    editing_ = editing;
    editingChanged();
  }
}
