// The private state of TDataSet shared by the data set, its fields and its links: the engine
// result, the current record's values and the run placement. Internal to the data layer.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "data/TDataSet.h"
#include "data/TDataSource.h"
#include "engine/engine.h"

struct TDataSet::Impl {
  explicit Impl(TDataSet* owner) : ds(owner) {}
  TDataSet* ds;
  std::unique_ptr<engine::Cursor> cursor;
  std::vector<std::unique_ptr<TField>> fields;  // owned, in column order
  std::vector<TDataSource*> sources;
  bool live = false;
  bool numbered = false;

  std::int64_t count = 0;  // records in the result (the engine's estimate until it is exact)
  // Browse and edit: the current record's number (0 with no record). Insert: the number of
  // the record the blank record stands before (count + 1 after the last).
  std::int64_t curSeq = 0;
  std::int64_t seqBeforeInsert = 0;  // the current record when the insert began
  bool appending = false;
  // The engine renumbered records since the links last got a data change notice.
  bool renumbered = false;
  engine::Record cur;  // the current record's values, with unsaved changes
  std::vector<bool> changed;  // per field: written since the edit began (Post writes only these)

  // Every link of every data source, in attach order.
  void forEachLink(const std::function<void(TDataLink&)>& fn) const;
  // Every link whose data source passes notices on (its state is not inactive).
  void notify(const std::function<void(TDataLink&)>& fn) const;

  // Records. The virtual numbering counts the blank record while inserting: it has number
  // curSeq, and the records from curSeq on move one number down.
  std::int64_t virtualCount() const;
  std::int64_t seqOf(std::int64_t virtualNo) const;  // 0 for the blank record
  void loadCurrent();  // reads record curSeq into cur (a blank one with no record)
  // As loadCurrent, but leaves the read to the first run that shows the record (load), so the
  // engine reads the records in order; settleCurrent reads it when no run did. Only once the
  // count is exact: before, a read may renumber records and is done at once.
  void positionCurrent();
  void settleCurrent();
  bool curPending = false;  // cur is still to be read for record curSeq
  void refreshCount();
  // While the count is an estimate: lets the engine reach record seq (or find that the result
  // ends before it), so that moves and runs up to it see a count they can rely on.
  void reachAhead(std::int64_t seq);
  // Records read from the end take their true numbers once the count is exact (see
  // engine::Cursor::takeRenumbering): the current record and every link's run follow their
  // records, and `renumbered` asks for a data change notice. Returns the shift (0: none).
  std::int64_t settle();
  bool countExact() const { return !cursor || cursor->isCountExact(); }
  int longestRun() const;  // the most rows any link shows
  void positionFromEngine();  // curSeq from the engine's position, kept within the result
  // Places a link's run with the current record on `desiredRow` as far as the result allows,
  // filling below and then any rows still free above.
  void place(TDataLink& link, int desiredRow);
  // After a move: shifts the run as little as possible to hold the current record, reusing
  // the rows it already has; sends scroll or data change to the link.
  void shift(TDataLink& link);
  void load(TDataLink& link, std::int64_t vtop, std::int64_t vbottom, bool reuse);

  // The notices, sent to the links that receive them.
  void sendDataSetChanged();
  void sendLayoutChanged() const;
  void sendRecordChanged(TField* field) const;
  void sendUpdateData() const;
  void sendFocusControl(TField* field) const;
};
