// Records packed in chunks, and written from them into a table of records (copy_rows.h).
#include "engine/local/cursors/copy_rows.h"

#include <algorithm>
#include <cstring>

namespace engine {
namespace {

// The value at `p` in a chunk; gives where the next one starts.
const char* readCell(const char* p, Cell& out) {
  out.type = static_cast<unsigned char>(*p++);
  out.size = 0;
  if (out.type == SQLITE_INTEGER) {
    std::memcpy(&out.integer, p, 8);
    return p + 8;
  }
  if (out.type == SQLITE_FLOAT) {
    std::memcpy(&out.real, p, 8);
    return p + 8;
  }
  if (out.type == SQLITE_TEXT || out.type == SQLITE_BLOB) {
    std::uint64_t n = 0;
    std::memcpy(&n, p, 8);
    out.size = static_cast<std::size_t>(n);
    out.bytes = p + 8;
    return p + 8 + n;
  }
  return p;
}

// Binds a cell where it lies in its chunk: the chunk must outlive the binding.
int bindCell(sqlite3_stmt* stmt, int index, const Cell& c) {
  switch (c.type) {
    case SQLITE_INTEGER:
      return sqlite3_bind_int64(stmt, index, c.integer);
    case SQLITE_FLOAT:
      return sqlite3_bind_double(stmt, index, c.real);
    case SQLITE_TEXT:
      return sqlite3_bind_text64(stmt, index, c.size ? c.bytes : "", c.size, SQLITE_STATIC,
                                 SQLITE_UTF8);
    case SQLITE_BLOB:  // an empty blob is still a blob, not NULL
      return c.size ? sqlite3_bind_blob64(stmt, index, c.bytes, c.size, SQLITE_STATIC)
                    : sqlite3_bind_zeroblob(stmt, index, 0);
    default:
      return sqlite3_bind_null(stmt, index);
  }
}

}  // namespace

void readIntegers(const RowChunk& chunk, std::vector<std::int64_t>& out) {
  const char* p = chunk.data.data();
  Cell cell;
  for (std::size_t i = 0; i < chunk.rows; ++i) {
    p = readCell(p, cell);
    out.push_back(cell.integer);
  }
}

void RowChunk::add(sqlite3_stmt* stmt, int columns) {
  for (int i = 0; i < columns; ++i) {
    const int type = sqlite3_column_type(stmt, i);
    data.push_back(static_cast<char>(type));
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      char raw[8];
      if (type == SQLITE_INTEGER) {
        const std::int64_t v = sqlite3_column_int64(stmt, i);
        std::memcpy(raw, &v, 8);
      } else {
        const double v = sqlite3_column_double(stmt, i);
        std::memcpy(raw, &v, 8);
      }
      data.append(raw, 8);
    } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
      const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt, i))
                                          : sqlite3_column_blob(stmt, i);
      const std::uint64_t n = static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, i));
      char raw[8];
      std::memcpy(raw, &n, 8);
      data.append(raw, 8);
      if (n) data.append(static_cast<const char*>(p), n);
    }
  }
  ++rows;
}

TempRecords::TempRecords(sqlite3* conn, const std::string& table, int columns, std::size_t most) {
  std::string values = "(";
  create = "CREATE TEMP TABLE " + table + "(";
  for (int i = 0; i < columns; ++i) {
    create += (i ? ",c" : "c") + std::to_string(i);
    values += i ? ",?" : "?";
  }
  create += ")";
  values += ")";
  insertOne = "INSERT INTO temp." + table + " VALUES" + values;
  const int limit = sqlite3_limit(conn, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  manyRows = columns > 0 ? std::min(most, static_cast<std::size_t>(limit / columns)) : 0;
  if (manyRows > 1) {
    insertMany = "INSERT INTO temp." + table + " VALUES" + values;
    for (std::size_t r = 1; r < manyRows; ++r) insertMany += "," + values;
  }
}

int insertChunks(std::span<const RowChunk> chunks, int columns, sqlite3_stmt* one,
                 sqlite3_stmt* many, std::size_t manyRows, std::size_t& written,
                 const CellSeen& seen) {
  std::size_t total = 0;
  for (const RowChunk& chunk : chunks) total += chunk.rows;
  // The next row to bind: its chunk, its place there, and the rows left in that chunk.
  std::size_t chunk = 0, leftInChunk = chunks.empty() ? 0 : chunks[0].rows;
  const char* p = chunks.empty() ? nullptr : chunks[0].data.data();
  int rc = SQLITE_OK;
  written = 0;
  while (written < total && rc == SQLITE_OK) {
    const bool runs = many && total - written >= manyRows;
    sqlite3_stmt* ins = runs ? many : one;
    const std::size_t take = runs ? manyRows : 1;
    for (std::size_t r = 0; r < take; ++r, --leftInChunk) {
      while (leftInChunk == 0) {
        ++chunk;
        p = chunks[chunk].data.data();
        leftInChunk = chunks[chunk].rows;
      }
      Cell c;
      for (int i = 0; i < columns; ++i) {
        p = readCell(p, c);
        bindCell(ins, static_cast<int>(r) * columns + i + 1, c);
        if (seen) seen(i, c);
      }
    }
    rc = sqlite3_step(ins);
    sqlite3_reset(ins);
    if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
      written += take;
    }
  }
  // The bindings point into the chunks.
  if (one) sqlite3_clear_bindings(one);
  if (many) sqlite3_clear_bindings(many);
  return rc;
}

}  // namespace engine
