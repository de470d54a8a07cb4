// Reading and checking SQL logic test scripts: records (statements, queries, control records),
// the rendering of result values by type letter, the sort modes, the MD5 hashing of large
// results and labels. Knows nothing of the data layer: the runner feeds it results.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace slt {

struct Record {
  enum class Kind { Statement, Query, Halt, HashThreshold };
  Kind kind = Kind::Statement;
  int line = 0;                // line of the record's first non-comment line
  bool expectError = false;    // "statement error"
  std::string sql;             // lines joined with "\n"
  std::string types;           // query: one letter per column (I, R, T)
  std::string sortMode = "nosort";
  std::string label;
  std::vector<std::string> expected;  // the lines after "----"
  std::vector<std::string> skipif, onlyif;
  int hashThreshold = 0;
};

// Reads every record of a script; comment lines are dropped.
std::vector<Record> parse(std::istream& in);

// Whether the record runs for the engine of this name (skipif / onlyif).
bool appliesTo(const Record& record, std::string_view engine);

// A value as read from a result: no value, whole number, float or text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// Renders a value by its column's type letter as the reference harness does: I as a 32-bit
// integer ("%d"), R with three decimals and at most 16 significant digits, T as text (a real as
// SQLite writes it, "(empty)" for an empty text, every byte outside printable ASCII as "@"),
// and no value as "NULL".
std::string render(const Value& value, char type);

// Orders rendered values by the sort mode (nosort, rowsort, valuesort) for `columns` columns.
std::vector<std::string> sorted(std::vector<std::string> values, int columns,
                                std::string_view mode);

// "N values hashing to <md5>": the MD5 of every value followed by a line feed.
std::string hashLine(const std::vector<std::string>& values);

// Compares sorted rendered values with a record's expected lines, which hold either the
// values themselves or their hash line. Returns an empty string when they agree, else a
// short description of the difference.
std::string compare(const Record& record, const std::vector<std::string>& values);

// Labels: results of queries with the same label must agree; remembers the first.
class Labels {
 public:
  // Empty when the label is new or the hash agrees; otherwise a description.
  std::string check(const std::string& label, const std::vector<std::string>& values);

 private:
  std::map<std::string, std::string> hashes_;
};

}  // namespace slt
