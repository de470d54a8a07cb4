// Runs SQL logic test scripts through the query data set: every statement and query is put
// into a live-requesting TQuery as its statement lines and opened, and every query's result is
// read forward, backward and by record number. Counts passed, failed and skipped records.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace slt {

struct FileResult {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<std::string> failures;      // "line N: what differed", the first few
  std::vector<std::string> skipReasons;   // "line N: why", the first few
};

// Runs every record of the script at `path` against the database `databaseName` (an alias of
// a local database whose directory starts empty). The engine name for skipif/onlyif is "sqlite".
// A statement record of several statements runs them one by one, as the reference harness
// does. `skips` maps the line of a record to the documented reason it is skipped.
FileResult runFile(const std::string& path, const std::string& databaseName,
                   const std::map<int, std::string>& skips = {});

}  // namespace slt
