// The SQL logic test runner over TQuery.
#include "support/Runner.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "data/Exceptions.h"
#include "data/TQuery.h"
#include "engine/sql/dialect.h"
#include "support/SqlLogicTest.h"

namespace slt {
namespace {

// How many failures and skips a file reports in full (SLT_REPORT_LIMIT overrides).
size_t reportLimit() {
  // The lambda runs once, on the first call. strtoul gives 0 for text that is not a number, which
  // stops all entries from being reported while the counts go on.
  static const size_t limit = [] {
    const char* env = std::getenv("SLT_REPORT_LIMIT");
    return env ? static_cast<size_t>(std::strtoul(env, nullptr, 10)) : size_t{20};
  }();
  return limit;
}

// Codes of documented engine limits: a record that meets one is skipped, not failed.
std::string limitReason(engine::Code code, const std::string& message) {
  // An empty result means no documented limit applies, so the caller treats the error as a failure
  // unless one was expected.
  if (code == engine::code::tooManyTables) return "more table files than the engine attaches";
  // The match on TRIGGER in the message keeps other notPermitted errors counted as failures.
  if (code == engine::code::notPermitted && message.find("TRIGGER") != std::string::npos)
    return "triggers are refused by the local dialect";
  return {};
}

// Bytes become a string of the same bytes, so they render as text. Any other alternative becomes
// monostate and renders as NULL.
Value toValue(const TValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<engine::Bytes>(&v)) return std::string(b->begin(), b->end());
  return std::monostate{};
}

// The text after the last line feed is always pushed, so "a\nb" gives {"a","b"}, "a\n" gives
// {"a",""} and "" gives {""}.
std::vector<std::string> splitLines(const std::string& sql) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = sql.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(sql.substr(start, nl - start));
  lines.push_back(sql.substr(start));
  return lines;
}

// The current record's values rendered by the type letters, appended to `out`.
void readRecord(const TQuery& q, const std::string& types, std::vector<std::string>& out) {
  // Columns beyond the record's type letters render as text ('T').
  const auto& fields = q.fields();
  for (size_t c = 0; c < fields.size(); ++c)
    out.push_back(render(toValue(fields[c]->value()), c < types.size() ? types[c] : 'T'));
}

std::vector<std::string> readForward(TQuery& q, const std::string& types) {
  std::vector<std::string> values;
  // First is needed because readForward runs right after Open, but also after other reads that may
  // have moved the cursor.
  q.First();
  while (!q.eof()) {
    readRecord(q, types, values);
    q.Next();
  }
  return values;
}

// Last, then Prior to the beginning; the rows come back in forward order.
std::vector<std::string> readBackward(TQuery& q, const std::string& types) {
  std::vector<std::vector<std::string>> rows;
  q.Last();
  // The loop ends once Prior moves off the first record, or at once when the result has no rows.
  while (!q.bof() && !q.isEmpty()) {
    rows.emplace_back();
    readRecord(q, types, rows.back());
    q.Prior();
  }
  std::vector<std::string> values;
  // The rows were gathered last to first. Reversing them gives forward order, so the vector
  // compares directly with readForward's.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    values.insert(values.end(), it->begin(), it->end());
  return values;
}

std::vector<std::string> readByNumber(TQuery& q, const std::string& types) {
  std::vector<std::string> values;
  // The count is read once, before the loop; record numbers start at 1.
  for (std::int64_t n = 1, count = q.recordCount(); n <= count; ++n) {
    q.setRecNo(n);
    // The runtime_error is caught in record and reported as a failure.
    if (q.recNo() != n) throw std::runtime_error("record number " + std::to_string(n) +
                                                 " not reached (at " +
                                                 std::to_string(q.recNo()) + ")");
    readRecord(q, types, values);
  }
  return values;
}

class Run {
 public:
  // Every record of a file goes through this one query on the alias. They also share the Labels,
  // so a label ties results across the whole file.
  Run(const std::string& databaseName) {
    query_.setDatabaseName(databaseName);
    query_.setRequestLive(true);
  }

  void record(const Record& r, FileResult& result) {
    std::string problem;
    std::string skip;
    try {
      // Closing first lets SQL be replaced whether the last record left the query open or stopped
      // on an error.
      query_.Close();
      const auto statements = engine::sql::splitStatements(r.sql);
      // For a statement record, every statement but the last runs here; an ENoResultSet counts as
      // success. An engine error in any of them leaves through the outer catch, so the remaining
      // statements do not run.
      for (size_t i = 0; r.kind == Record::Kind::Statement && i + 1 < statements.size(); ++i) {
        query_.SQL().assign(splitLines(statements[i]));
        try {
          query_.Open();
          query_.Close();
        } catch (const ENoResultSet&) {
        }
      }
      // A query runs as its whole text. A statement runs its last split statement, or its raw text
      // when splitting gave none.
      query_.SQL().assign(splitLines(r.kind == Record::Kind::Statement && !statements.empty()
                                         ? statements.back()
                                         : r.sql));
      try {
        query_.Open();
      } catch (const ENoResultSet&) {
        if (r.kind == Record::Kind::Query) problem = "the query gave no result";
        if (r.kind == Record::Kind::Statement && r.expectError) problem = "the statement succeeded";
        // An empty problem counts the record as passed.
        return finish(r, problem, skip, result);
      }
      if (r.kind == Record::Kind::Statement) {
        if (r.expectError) problem = "the statement succeeded";
        return finish(r, problem, skip, result);
      }
      problem = checkQuery(r);
    } catch (const EDBEngineError& e) {
      // A documented limit skips the record. Otherwise an engine error passes a "statement error"
      // record and fails every other record; for example, SELECT * FROM no_such_table passes under
      // statement error.
      skip = limitReason(e.errorCode(), e.message());
      if (skip.empty() && !(r.kind == Record::Kind::Statement && r.expectError))
        problem = "engine error: " + e.message();
    } catch (const std::exception& e) {
      // This also catches readByNumber's runtime_error and any other standard exception raised
      // while reading.
      problem = std::string("failure: ") + e.what();
    }
    finish(r, problem, skip, result);
  }

 private:
  // The first problem found is returned, in this order: column count, record count against the
  // values read forward, backward reading, reading by number, expected values, label. For example,
  // 2 records of 2 columns must give 4 values.
  std::string checkQuery(const Record& r) {
    const int columns = static_cast<int>(r.types.size());
    if (query_.fieldCount() != columns)
      return "expected " + std::to_string(columns) + " columns, got " +
             std::to_string(query_.fieldCount());
    auto forward = readForward(query_, r.types);
    if (query_.recordCount() * columns != static_cast<std::int64_t>(forward.size()))
      return "record count " + std::to_string(query_.recordCount()) + " but " +
             std::to_string(forward.size() / std::max(columns, 1)) + " records read";
    if (readBackward(query_, r.types) != forward) return "read backward differs from forward";
    if (readByNumber(query_, r.types) != forward) return "read by record number differs";
    // Only the expected-value and label checks see the sorted values; the three read orders were
    // compared unsorted.
    auto values = sorted(std::move(forward), columns, r.sortMode);
    if (auto diff = compare(r, values); !diff.empty()) return diff;
    return labels_.check(r.label, values);
  }

  void finish(const Record& r, const std::string& problem, const std::string& skip,
              FileResult& result) {
    // A skip wins over a problem. The report limit caps only the lists, never the counts.
    if (!skip.empty()) {
      ++result.skipped;
      if (result.skipReasons.size() < reportLimit())
        result.skipReasons.push_back("line " + std::to_string(r.line) + ": " + skip);
    } else if (!problem.empty()) {
      ++result.failed;
      if (result.failures.size() < reportLimit())
        result.failures.push_back("line " + std::to_string(r.line) + ": " + problem + "\n  " +
                                  r.sql);
    } else {
      ++result.passed;
    }
  }

  TQuery query_{"Query1"};
  Labels labels_;
};

}  // namespace

FileResult runFile(const std::string& path, const std::string& databaseName,
                   const std::map<int, std::string>& skips) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  FileResult result;
  Run run(databaseName);
  for (const Record& r : parse(in)) {
    // Hash-threshold records are neither run nor counted. compare takes a hash line wherever the
    // expected lines hold one.
    if (r.kind == Record::Kind::HashThreshold) continue;
    // A halt meant for another engine is no record of this run, and does not stop it.
    if (!appliesTo(r, "sqlite")) {
      // A record for another engine counts as skipped, except a halt, which counts nowhere.
      if (r.kind != Record::Kind::Halt) ++result.skipped;
      continue;
    }
    // A halt that applies ends the file; the records after it are not counted at all.
    if (r.kind == Record::Kind::Halt) break;
    // The key is the record's first line, which is its skipif or onlyif line when it has one.
    if (auto it = skips.find(r.line); it != skips.end()) {
      ++result.skipped;
      if (result.skipReasons.size() < reportLimit())
        result.skipReasons.push_back("line " + std::to_string(r.line) + ": " + it->second);
      continue;
    }
    run.record(r, result);
  }
  return result;
}

}  // namespace slt
