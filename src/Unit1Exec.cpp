// The Exec handler: runs the query box's statement through Query1. Catches nothing: a failure
// goes to the application object and leaves the query closed; once its box is closed, the
// query box selects where the statement failed. User-interface thread only.
#include <algorithm>
#include <string>
#include <vector>

#include "Unit1.h"
#include "data/Exceptions.h"
#include "data/TQuery.h"
#include "forms/TMemo.h"

namespace {

int characters(const std::string& utf8) {
  int n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) == 0x80 ? 0 : 1;
  return n;
}

// The line and column (from 0) of a place given in characters of lines ended by CR LF; a
// place in a line break is the end of its line.
void lineAndColumn(const std::vector<std::string>& lines, int offset, int& line, int& column) {
  line = 0;
  for (const std::string& text : lines) {
    const int length = characters(text);
    if (offset <= length + 1) {
      column = std::min(offset, length);
      return;
    }
    offset -= length + 2;
    ++line;
  }
  column = 0;
}

// Where a failure lies in the statement text, in characters; false when it names no place.
bool failurePlace(const Exception& failure, int& offset, int& length) {
  if (const auto* param = dynamic_cast<const EParameterError*>(&failure)) {
    offset = param->offset();
    length = param->length();
    return offset >= 0;
  }
  const auto* engineFailure = dynamic_cast<const EDBEngineError*>(&failure);
  if (!engineFailure) return false;
  for (const TDBError& entry : engineFailure->errors()) {
    if (entry.offset < 0) continue;
    offset = entry.offset;
    length = entry.length;
    return true;
  }
  return false;
}

}  // namespace

void TForm1::showFailurePlace(const Exception& failure) {
  int offset, length;
  if (!failurePlace(failure, offset, length)) return;
  // The place is in the statement Query1 was given: only while the box still holds it.
  const std::vector<std::string>& lines = Query1->SQL().lines();
  const QStringList typed = Memo1->hardLines();
  if (typed.size() != static_cast<int>(lines.size())) return;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (typed[static_cast<int>(i)].toStdString() != lines[i]) return;
  int line, column, endLine, endColumn;
  lineAndColumn(lines, offset, line, column);
  lineAndColumn(lines, offset + length, endLine, endColumn);
  Memo1->selectPlace(line, column, endLine, endColumn);
}

void TForm1::BitBtn12Click(QObject*) {
  Query1->Close();
  Query1->SQL().clear();
  // The lines as typed, split at line breaks only: a piece that the box merely wraps stays part
  // of its line, so a long string literal or word reaches the engine unbroken.
  std::vector<std::string> lines;
  for (const QString& line : Memo1->hardLines()) lines.push_back(line.toStdString());
  Query1->SQL().assign(lines);  // one change
  Query1->Open();
}
