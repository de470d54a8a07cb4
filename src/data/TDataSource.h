// TDataSource and TDataLink: how bound controls see a data set. The data source mirrors the
// data set's state and passes its notices to every link; a control owns a TDataLink subclass,
// overrides the notices it needs and reads the records of its run (the consecutive records it
// shows, sized by bufferCount) without moving the current record. No control logic here.
// User-interface thread only.
#pragma once

#include <vector>

#include "data/TDataSet.h"

class TDataLink;

class TDataSource {
 public:
  TDataSource() = default;
  ~TDataSource();  // detaches its links and leaves its data set
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* dataSet() const { return dataSet_; }
  // Binds to a data set (or none); links get activeChanged/editingChanged as the state changes.
  void setDataSet(TDataSet* dataSet);
  bool autoEdit() const { return autoEdit_; }
  void setAutoEdit(bool on) { autoEdit_ = on; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  // The data set's state; dsInactive with no data set or while disabled.
  TDataSetState state() const;
  // A control's request to edit: Edit when AutoEdit is on and the state is browse. Failures of
  // Edit are thrown. The control then checks whether the state is edit or insert.
  void edit();

 private:
  friend class TDataSet;
  friend class TDataLink;
  void addLink(TDataLink* link);
  void removeLink(TDataLink* link);
  void notifyState(TDataSetState old);

  TDataSet* dataSet_ = nullptr;
  bool autoEdit_ = true;
  bool enabled_ = true;
  std::vector<TDataLink*> links_;
};

// A control's connection to a data source. Subclass it and override the notices; the defaults
// do nothing. The run: rows 0 .. recordCount() - 1 hold consecutive records of the result (the
// blank record too while inserting); activeRecord() is the current record's row. Read a row's
// field with field->displayText(link, row) / isNull(link, row) / value(link, row).
class TDataLink {
 public:
  TDataLink();
  virtual ~TDataLink();  // leaves its data source
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* dataSource() const { return dataSource_; }
  void setDataSource(TDataSource* source);  // sends activeChanged when active changes
  TDataSet* dataSet() const;                // the data source's data set, or null

  bool active() const { return active_; }    // the data source's state is not inactive
  bool editing() const { return editing_; }  // the data source's state is edit or insert

  // The number of rows the control shows (at least 1; the grid's visible rows, 1 for a
  // navigator). Changing it re-places the run keeping the current record on it, shifted as
  // little as possible; no notice is sent (the control repaints itself).
  int bufferCount() const { return bufferCount_; }
  void setBufferCount(int rows);
  int activeRecord() const { return activeRecord_; }  // row of the current record, from 0
  int recordCount() const;  // rows of the run that hold a record; 0 while inactive or empty

  // Asks the data source to edit (AutoEdit) and returns whether the state is now editing.
  bool edit();

 protected:
  friend class TDataSource;
  friend class TDataSet;
  friend class TField;
  virtual void activeChanged() {}                    // active() changed
  virtual void editingChanged() {}                   // editing() changed
  virtual void dataSetChanged() {}                   // every row may differ
  virtual void dataSetScrolled(int /*distance*/) {}  // rows moved by distance
  virtual void layoutChanged() {}                    // field order or display settings changed
  virtual void recordChanged(TField* /*field*/) {}   // null: the whole record
  virtual void updateData() {}                       // write pending typed text into the fields
  virtual void focusControl(TField* /*field*/) {}    // give this field's control focus

 private:
  void updateState();  // recomputes active/editing and sends their notices

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  int bufferCount_ = 1;
  int activeRecord_ = 0;
  // The run: the result number of row 0 and the rows' records; kept by the data set.
  std::int64_t top_ = 0;
  std::vector<engine::Record> rows_;
  int insertRow_ = -1;  // the blank record's row while inserting, else -1
};
