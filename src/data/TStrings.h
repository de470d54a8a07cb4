// TStrings: an ordered list of UTF-8 text lines with one change notice per change, used as the
// statement lines (SQL) of a query. A whole-list copy (assign) is one change, told once at its
// end. Holds no locks: user-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TStrings {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  int count() const { return static_cast<int>(lines_.size()); }
  bool isEmpty() const { return lines_.empty(); }
  const std::string& operator[](int i) const { return lines_.at(static_cast<size_t>(i)); }
  const std::vector<std::string>& lines() const { return lines_; }

  // Every line followed by CR LF, concatenated in order; empty with no lines.
  std::string text() const;
  // Replaces the lines by those of a text split at CR LF, LF or CR (one change). A final line
  // break ends the last line and adds no empty line.
  void setText(std::string_view text);

  void add(std::string line);                 // one change
  void insert(int index, std::string line);   // one change; index in 0..count()
  void remove(int index);                     // one change
  void setLine(int index, std::string line);  // one change
  // Empties the list: one change when it held lines, nothing when it was already empty.
  void clear();
  // Whole-list copy: the lines become `lines`, one for one; one change even when equal.
  void assign(const std::vector<std::string>& lines);
  void assign(const TStrings& other) { assign(other.lines_); }

  // Batches changes: the notice is told once at the outermost endUpdate() when anything
  // changed in between.
  void beginUpdate();
  void endUpdate();

  // The change notice; the owner (the query) sets it. Called after the change is made.
  void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

 private:
  void changed();

  std::vector<std::string> lines_;
  std::function<void()> onChange_;
  int updateDepth_ = 0;
  bool pending_ = false;
};
