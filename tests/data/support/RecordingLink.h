// A data link that records every notice it receives as text ("active", "scrolled 1",
// "record Model", ...) and shows its run as the texts of one field, for asserting exact
// notice sequences and row placement. Test thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "data/TDataSource.h"

class RecordingLink : public TDataLink {
 public:
  explicit RecordingLink(TDataSource* source = nullptr, int rows = 1) {
    setBufferCount(rows);
    setDataSource(source);
    events.clear();
  }
  // The notices since the last take(), then forgets them.
  std::vector<std::string> take() { return std::exchange(events, {}); }
  // The display text of `fieldName` on every filled row, the current row marked with '>'.
  std::vector<std::string> rows(const std::string& fieldName) const;

  std::vector<std::string> events;

 protected:
  void activeChanged() override { events.push_back(active() ? "active" : "inactive"); }
  void editingChanged() override { events.push_back(editing() ? "editing" : "not editing"); }
  void dataSetChanged() override { events.push_back("changed"); }
  void dataSetScrolled(int distance) override {
    events.push_back("scrolled " + std::to_string(distance));
  }
  void layoutChanged() override { events.push_back("layout"); }
  void recordChanged(TField* field) override {
    events.push_back("record " + (field ? field->fieldName() : std::string("*")));
  }
  void updateData() override { events.push_back("update"); }
  void focusControl(TField* field) override { events.push_back("focus " + field->fieldName()); }
};
