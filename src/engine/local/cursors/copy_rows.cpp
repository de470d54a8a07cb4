// Records packed in chunks, and stored and read back as runs of a table (copy_rows.h).
#include "engine/local/cursors/copy_rows.h"

#include <cstring>

namespace engine {
namespace {

// Whole numbers and lengths as 7 bits a byte, low bits first, the top bit saying more follow:
// a copy's numbers and short texts take a few bytes each instead of eight.
void putVarint(std::string& out, std::uint64_t v) {
  char raw[10];
  int n = 0;
  for (; v >= 0x80; v >>= 7) raw[n++] = static_cast<char>((v & 0x7f) | 0x80);
  raw[n++] = static_cast<char>(v);
  out.append(raw, static_cast<std::size_t>(n));
}

const char* getVarint(const char* p, std::uint64_t& v) {
  v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return p;
  }
}

// The value at `p` in a chunk; gives where the next one starts.
const char* readCell(const char* p, Cell& out) {
  out.type = static_cast<unsigned char>(*p++);
  out.size = 0;
  std::uint64_t v = 0;
  switch (out.type) {
    case SQLITE_INTEGER:  // zigzag: small negative numbers stay short too
      p = getVarint(p, v);
      out.integer = static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
      return p;
    case SQLITE_FLOAT:
      std::memcpy(&out.real, p, 8);
      return p + 8;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      p = getVarint(p, v);
      out.size = static_cast<std::size_t>(v);
      out.bytes = p;
      return p + v;
    default:
      return p;
  }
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

void forEachCell(const RowChunk& chunk, int columns, const CellSeen& seen) {
  const char* p = chunk.data.data();
  Cell cell;
  for (std::size_t r = 0; r < chunk.rows; ++r)
    for (int i = 0; i < columns; ++i) {
      p = readCell(p, cell);
      seen(i, cell);
    }
}

void RowChunk::add(sqlite3_stmt* stmt, int columns) {
  for (int i = 0; i < columns; ++i) {
    const int type = sqlite3_column_type(stmt, i);
    data.push_back(static_cast<char>(type));
    if (type == SQLITE_INTEGER) {
      const auto v = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, i));
      putVarint(data, (v << 1) ^ (0 - (v >> 63)));
    } else if (type == SQLITE_FLOAT) {
      const double v = sqlite3_column_double(stmt, i);
      char raw[8];
      std::memcpy(raw, &v, 8);
      data.append(raw, 8);
    } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
      const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt, i))
                                          : sqlite3_column_blob(stmt, i);
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      putVarint(data, n);
      if (n) data.append(static_cast<const char*>(p), n);
    }
  }
  ++rows;
}

RunTable::RunTable(const std::string& table)
    : create("CREATE TEMP TABLE " + table + "(first INTEGER PRIMARY KEY, n INTEGER, data BLOB)"),
      insert("INSERT INTO temp." + table + " VALUES(?1,?2,?3)"),
      find("SELECT first, n, data FROM temp." + table +
           " WHERE first<=?1 ORDER BY first DESC LIMIT 1"),
      after("SELECT first, n, data FROM temp." + table + " WHERE first>?1 ORDER BY first") {}

int insertRun(sqlite3_stmt* insert, std::int64_t first, const RowChunk& chunk) {
  if (first > 0) {
    sqlite3_bind_int64(insert, 1, first);
  } else {
    sqlite3_bind_null(insert, 1);
  }
  sqlite3_bind_int64(insert, 2, static_cast<std::int64_t>(chunk.rows));
  sqlite3_bind_blob64(insert, 3, chunk.data.data(), chunk.data.size(), SQLITE_STATIC);
  const int rc = sqlite3_step(insert);
  sqlite3_reset(insert);
  sqlite3_clear_bindings(insert);  // the bytes are the chunk's
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void RunReader::keep(sqlite3_stmt* find) {
  first_ = sqlite3_column_int64(find, 0);
  const std::int64_t n = sqlite3_column_int64(find, 1);
  const auto* p = static_cast<const char*>(sqlite3_column_blob(find, 2));
  data_.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(find, 2)));
  starts_.clear();
  const char* at = data_.data();
  Cell cell;
  for (std::int64_t r = 0; r < n; ++r) {
    starts_.push_back(static_cast<std::size_t>(at - data_.data()));
    for (int i = 0; i < columns_; ++i) at = readCell(at, cell);
  }
}

void RunReader::bind(sqlite3_stmt* stmt, std::int64_t seqNo) const {
  const char* p = data_.data() + starts_[static_cast<std::size_t>(seqNo - first_)];
  Cell cell;
  for (int i = 0; i < columns_; ++i) {
    p = readCell(p, cell);
    bindCell(stmt, i + 1, cell);
  }
}

}  // namespace engine
