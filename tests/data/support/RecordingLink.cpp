// The recording data link of the tests (see RecordingLink.h).
#include "support/RecordingLink.h"

std::vector<std::string> RecordingLink::rows(const std::string& fieldName) const {
  std::vector<std::string> out;
  TDataSet* ds = dataSet();
  TField* field = ds ? ds->findField(fieldName) : nullptr;
  if (!field) return out;
  for (int row = 0; row < recordCount(); ++row)
    out.push_back((row == activeRecord() ? ">" : "") + field->displayText(*this, row));
  return out;
}
