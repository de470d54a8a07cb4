// The record grid's data link: passes the data source's notices on to its grid. Holds no state
// of its own beyond the link's run. User-interface thread only.
#pragma once

#include "browse/TDBGrid.h"
#include "data/TDataSource.h"

class GridLink : public TDataLink {
 public:
  explicit GridLink(TDBGrid* grid) : grid_(grid) {}

 protected:
  void activeChanged() override { grid_->linkActiveChanged(); }
  void editingChanged() override { grid_->linkEditingChanged(); }
  void dataSetChanged() override { grid_->linkDataSetChanged(); }
  void dataSetScrolled(int distance) override { grid_->linkScrolled(distance); }
  void layoutChanged() override { grid_->rebuildColumns(); }
  void recordChanged(TField* field) override { grid_->linkRecordChanged(field); }
  void updateData() override { grid_->linkUpdateData(); }
  void focusControl(TField* field) override { grid_->linkFocusControl(field); }

 private:
  TDBGrid* grid_;
};
