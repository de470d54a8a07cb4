// Records as the copy of a read-only result moves them: packed in chunks between the worker and
// the user-interface thread, and kept packed in a table of runs in a temporary database (the
// result's copy, the worker's spill), one row holding a whole run of records. No state of its
// own but a run read back: each thread calls it on its own chunks, statements and connection.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

// Records in one buffer, as they pass between the threads and as a run is stored: per value
// SQLite's type byte, then an integer in as few bytes as it needs, the 8 bytes of a float, or
// the length (as few bytes as it needs) and the bytes of text or a blob. One allocation for many
// records (SQLite's own allocator takes a lock of the whole process for every value it copies,
// which two busy threads would fight over).
struct RowChunk {
  std::string data;
  std::size_t rows = 0;
  void add(sqlite3_stmt* stmt, int columns);  // the current row of `stmt`
  // Full at `most` records, or at a megabyte whatever their count (records of large values).
  bool full(std::size_t most) const { return rows >= most || data.size() >= (1u << 20); }
};

// The records of a chunk of one integer column (rowids), appended to `out` in their order.
void readIntegers(const RowChunk& chunk, std::vector<std::int64_t>& out);

// One value of a chunk as it lies there (text and blobs point into the chunk).
struct Cell {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  const char* bytes = nullptr;
  std::size_t size = 0;
};

// Each value of a chunk's records in their order, with its column.
using CellSeen = std::function<void(int column, const Cell& cell)>;
void forEachCell(const RowChunk& chunk, int columns, const CellSeen& seen);

// A table of runs in a temporary database: the number of a run's first record (its rowid; a
// NULL bound there numbers it after the last), its count of records and its chunk's bytes.
struct RunTable {
  std::string create;  // CREATE TEMP TABLE
  std::string insert;  // ?1 the first record's number, ?2 the count, ?3 the bytes
  std::string find;    // the run holding record ?1: its first number, count and bytes
  std::string after;   // every run after the one numbered ?1, in their order: number, count, bytes
  explicit RunTable(const std::string& quotedTable);
};

// Stores `chunk` as one run by `insert` (a RunTable's), numbered `first` (0: after the last).
// SQLite's code: SQLITE_OK when it went in; the statement is left reset.
int insertRun(sqlite3_stmt* insert, std::int64_t first, const RowChunk& chunk);

// The run last read of a table of runs, so that moves through it read the table once.
class RunReader {
 public:
  explicit RunReader(int columns = 0) : columns_(columns) {}
  bool holds(std::int64_t seqNo) const {
    return seqNo >= first_ && seqNo < first_ + static_cast<std::int64_t>(starts_.size());
  }
  // Keeps the run of the current row of `find` (a RunTable's).
  void keep(sqlite3_stmt* find);
  // Binds the values of record `seqNo` (held) to parameters 1, 2, ... of `stmt`, pointing into
  // the run: it must stay kept while they are bound.
  void bind(sqlite3_stmt* stmt, std::int64_t seqNo) const;
  void clear() { *this = RunReader(columns_); }

 private:
  int columns_;
  std::int64_t first_ = 0;
  std::string data_;
  std::vector<std::size_t> starts_;  // where each record starts in data_
};

}  // namespace engine
