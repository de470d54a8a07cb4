// TStrings: the line list and its change notice (see TStrings.h).
#include "data/TStrings.h"

#include <stdexcept>

// Round trip with setText: lines {"a", ""} give "a\r\n\r\n", which splits back into "a" and ""
// because each break ends exactly one line.
std::string TStrings::text() const {
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

void TStrings::setText(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF is one break. For "x\r\ny" the '\n' is skipped and start moves to 3, giving "x" and
    // "y". "\n\r" counts as two breaks.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // start equals the size when the text ended in a break, so no empty last line is added.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  assign(lines);
}

void TStrings::add(std::string line) {
  lines_.push_back(std::move(line));
  changed();
}

void TStrings::insert(int index, std::string line) {
  if (index < 0 || index > count()) throw std::out_of_range("TStrings::insert");
  lines_.insert(lines_.begin() + index, std::move(line));
  changed();
}

void TStrings::remove(int index) {
  if (index < 0 || index >= count()) throw std::out_of_range("TStrings::remove");
  lines_.erase(lines_.begin() + index);
  changed();
}

void TStrings::setLine(int index, std::string line) {
  // at() throws std::out_of_range for a bad index (a negative one becomes huge after the cast)
  // before changed() runs, so a failed call sends no notice.
  lines_.at(static_cast<size_t>(index)) = std::move(line);
  changed();
}

void TStrings::clear() {
  if (lines_.empty()) return;
  lines_.clear();
  changed();
}

void TStrings::assign(const std::vector<std::string>& lines) {
  // Copy first: `lines` may be this list's own vector.
  std::vector<std::string> copy = lines;
  lines_ = std::move(copy);
  changed();
}

void TStrings::beginUpdate() {
  ++updateDepth_;
}

void TStrings::endUpdate() {
  // An endUpdate without a matching beginUpdate is ignored.
  if (updateDepth_ == 0) return;
  if (--updateDepth_ == 0 && pending_) {
    pending_ = false;
    if (onChange_) onChange_();
  }
}

void TStrings::changed() {
  if (updateDepth_ > 0) {
    pending_ = true;
    return;
  }
  if (onChange_) onChange_();
}
