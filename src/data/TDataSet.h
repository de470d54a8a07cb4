// TDataSet: an open result as records with fields, a current record and a state, with the
// record operations (move, edit, insert, post, cancel, delete, refresh) and the notices that
// reach bound controls through data sources. It holds only the records its links show, read
// from the engine one at a time; never the whole result. TQuery supplies the result.
// User-interface thread only; every engine call blocks it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/TField.h"
#include "engine/engine.h"

class TDataSource;
class TDataLink;
class TIdleWork;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TDataSet {
 public:
  explicit TDataSet(std::string name = {});
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // The component name ("Query1"): messages about the data set read "<name>: <text>".
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // --- Reading (cheap; no engine call) ---
  TDataSetState state() const { return state_; }
  bool active() const { return state_ != dsInactive; }
  bool editing() const { return state_ == dsEdit || state_ == dsInsert; }
  bool bof() const { return bof_; }
  bool eof() const { return eof_; }
  bool isEmpty() const;    // open with no record (also while inserting into none)
  bool canModify() const;  // the engine opened the result live
  bool modified() const { return modified_; }
  bool isSequenced() const;  // the engine numbers the records
  // The engine's exact count, failing that its estimate (-1 when it gives none). Fails with
  // "<name>: Cannot perform this operation on a closed dataset" when inactive. A large result
  // opens with an estimate; the exact count is finished in idle time (TSession::idleWork), and
  // links get dataSetChanged when it is known.
  std::int64_t recordCount() const;
  bool recordCountExact() const;  // true while inactive
  // The current record's number from 1; -1 while inserting, with no record, or unnumbered.
  // Fails like recordCount() when inactive.
  std::int64_t recNo() const;

  // Every field in field order (empty while inactive); a control shows the visible ones.
  const std::vector<TField*>& fields() const { return fieldOrder_; }
  int fieldCount() const { return static_cast<int>(fieldOrder_.size()); }
  TField* findField(std::string_view name) const;  // ignoring case; null when none
  // Fails with "<name>: Field '<field>' not found".
  TField* fieldByName(std::string_view name) const;

  // --- Operations. Failures are thrown (Exceptions.h); see each for the state it leaves. ---
  // Runs the result's opening; does nothing when already open. A failure leaves the data set
  // inactive and sends no notice.
  void Open();
  // Drops pending changes (never posts), removes the fields, releases the result; links get
  // activeChanged (and editingChanged when editing). Does nothing when inactive.
  void Close();
  void setActive(bool on) { on ? Open() : Close(); }

  // The moves settle the current record first: links collect their edits (updateData), then
  // the record is posted when modified, else cancelled; a refused post ends the operation
  // with the state unchanged. On an inactive data set they fail with "<name>: Cannot perform
  // this operation on a closed dataset".
  void First();  // first record current on the links' top row; dataSetChanged
  void Last();   // last record current on the bottom filled row; dataSetChanged
  // Moves by n records (n < 0 backwards) as far as the result goes and returns how many were
  // moved (negative backwards). At the end in the direction of the move nothing happens and
  // nothing is sent; otherwise links get dataSetScrolled(distance) (distance = how many rows
  // their picture moved forward, negative backwards; may be 0) or dataSetChanged.
  int moveBy(int n);
  void Next() { moveBy(1); }
  void Prior() { moveBy(-1); }
  // Settles, then makes record n current on row (rows - 1) / 2 of each link when the engine
  // numbers the records and n differs from the current number; a number the engine cannot
  // move to changes nothing and is no failure.
  void setRecNo(std::int64_t n);

  // Edit: nothing in edit or insert; Insert on an empty result; else settle, "<name>: Cannot
  // modify a read-only dataset" unless canModify(), lock and re-read the current record (a
  // refused lock fails and stays in browse), state edit, recordChanged(nullptr).
  void Edit();
  // Settle; "<name>: Cannot modify a read-only dataset" unless canModify(); a blank record
  // from the engine before the current record (Insert) or after the last (Append); state insert.
  void Insert();
  void Append();
  // "<name>: Dataset not in edit or insert mode" outside edit and insert; links collect edits;
  // "Field '<f>' must have a value" for the first required writable field without a value
  // (its control gets focusControl first); the engine writes the record. A refusal keeps the
  // state and every value. On success: browse, records read again around the engine's record.
  void Post();
  // Nothing in browse; drops the pending values (and the lock), browse, records read again.
  void Cancel();
  // "<name>: Cannot perform this operation on a closed dataset" when inactive; as Cancel in
  // insert; "<name>: Cannot perform this operation on an empty dataset" with no record; else
  // the engine deletes the current record (unsaved edits are dropped; a record that vanished is
  // no failure), browse, records read again.
  void Delete();
  // Settle; the engine runs the query again; records read again around the engine's record.
  void Refresh();
  // Asks the links to write their pending typed values into the fields (updateData).
  void updateRecord();

 protected:
  // The result of an open, given by the subclass. The cursor is positioned before its first
  // record. Throws on failure, having released whatever it opened.
  virtual std::unique_ptr<engine::Cursor> openCursor() = 0;
  // Called after the cursor is released at close: release statement and database.
  virtual void closeCursor() {}
  // Where the count is finished after the open; null finishes it within the open.
  virtual TIdleWork* idleWork() const { return nullptr; }
  // Turns an engine result code into an engine error (EDBEngineError); ok returns.
  virtual void check(engine::Code code) = 0;
  // Whether a code means "the record is no longer there" (no failure on Delete).
  static bool isRecordVanished(engine::Code code) { return code == engine::code::recordVanished; }
  // Throws EDatabaseError "<name>: <text>".
  [[noreturn]] void databaseError(const std::string& text) const;

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;
  void checkActive() const;
  void checkBrowseMode();
  void setState(TDataSetState state);
  void beginInsert(bool append);
  void backToBrowse(bool fromEngine);
  void finishCountNow();
  void finishCountLater();
  bool finishCountPiece();

  struct Impl;
  std::unique_ptr<Impl> d_;

  std::string name_;
  TDataSetState state_ = dsInactive;
  bool bof_ = false;
  bool eof_ = false;
  bool modified_ = false;
  std::vector<TField*> fieldOrder_;
};
