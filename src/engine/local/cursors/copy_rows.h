// Records as the copy of a read-only result moves them: packed in chunks between the worker and
// the user-interface thread, and written into a table of records in a temporary database (the
// result's copy, the worker's spill) by runs bound straight from the chunks. No state of its
// own: each thread calls it on its own chunks, statements and connection.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace engine {

// Records in one buffer, as they pass between the threads: per value SQLite's type byte, then
// the 8 bytes of an integer or a float, or the length (8 bytes) and the bytes of text or a blob.
// One allocation for many records (SQLite's own allocator takes a lock of the whole process for
// every value it copies, which two busy threads would fight over).
struct RowChunk {
  std::string data;
  std::size_t rows = 0;
  void add(sqlite3_stmt* stmt, int columns);  // the current row of `stmt`
};

// The records of a chunk of one integer column (rowids), appended to `out` in their order.
void readIntegers(const RowChunk& chunk, std::vector<std::int64_t>& out);

// One value of a chunk, as insertChunks reads and binds it (pointing into the chunk).
struct Cell {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  const char* bytes = nullptr;
  std::size_t size = 0;
};

// A table of records in a temporary database (the result's copy, the worker's spill): its
// columns c0, c1, ... and inserts of one record or of a run of them.
struct TempRecords {
  std::string create;      // CREATE TEMP TABLE
  std::string insertOne;   // INSERT of one record
  std::string insertMany;  // INSERT of `manyRows` records, or empty when that is one or none
  std::size_t manyRows = 0;
  // `table` quoted as needed; runs of at most `most` records, within the connection's limit of
  // parameters.
  TempRecords(sqlite3* conn, const std::string& table, int columns, std::size_t most);
};

// Inserts the records of `chunks`, in their order, into a table of records: runs of `manyRows`
// by `many` while that many are left (when there is such an insert), the rest one by one by
// `one`. Each cell is bound where it lies in its chunk, so the bindings are cleared at the end;
// `seen`, when given, is shown each cell and its column as it is bound. Stops at the first
// insert that fails and gives its code (SQLITE_OK when every record went in), the statement
// reset; `written` counts the records inserted.
using CellSeen = std::function<void(int column, const Cell& cell)>;
int insertChunks(std::span<const RowChunk> chunks, int columns, sqlite3_stmt* one,
                 sqlite3_stmt* many, std::size_t manyRows, std::size_t& written,
                 const CellSeen& seen = {});

}  // namespace engine
