// Other processes for tests: a forked body whose exit code is its result (a second running copy
// of the program), and the plain sqlite3 tool on a file (what any other program sees in it).
#pragma once

#include <functional>
#include <string>

namespace testing_support {

// The body of a forked second process: its exit code is what `body` returns, 4 for any failure
// it throws; it never returns into the test program's own code.
[[noreturn]] void inChild(const std::function<int()>& body);

// Runs the sqlite3 command-line tool in batch mode on `file` with `sql` (passed as arguments,
// no shell between); what it printed on standard output and error, or "no tool" when it is
// not installed.
std::string sqliteTool(const std::string& file, const std::string& sql);

}  // namespace testing_support
