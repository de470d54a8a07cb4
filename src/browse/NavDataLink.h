// The navigator's link to its data source: reads the data set's state for the enabling rules,
// runs the buttons' operations on the data set, and turns the data source's notices into
// updates of the navigator's buttons. Holds no records. User-interface thread only.
#pragma once

#include "browse/TDBNavigator.h"
#include "data/TDataSource.h"

class NavDataLink : public TDataLink {
 public:
  // What the enabling rules read; all false without an active data set.
  struct Snapshot {
    bool active = false;
    bool editing = false;
    bool bof = false;
    bool eof = false;
    bool canModify = false;
  };

  explicit NavDataLink(TDBNavigator* navigator) : navigator_(navigator) {}

  Snapshot snapshot() const;
  // Runs the operation of `which` on the data set (the caller has checked active()); failures
  // are thrown unchanged.
  void run(TNavigateBtn which);

 protected:
  void activeChanged() override;
  void editingChanged() override;
  void dataSetChanged() override;
  void dataSetScrolled(int distance) override;
  void layoutChanged() override;

 private:
  TDBNavigator* navigator_;
};
