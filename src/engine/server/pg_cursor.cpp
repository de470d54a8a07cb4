// The server cursor: opening a result, its moves (CursorBase's, reading on as far as each
// needs) and reading it again. Each record the user sees is a server row read into the scratch
// file or a record inserted here (pg_runs.cpp); the reading itself is pg_pieces.cpp's.
#include "engine/server/pg_cursor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/server/pg_result.h"
#include "engine/server/pg_values.h"

namespace engine::pg {

Code PgCursor::open(const Rewritten& st, std::string_view original, const PGresult* desc,
                    bool live) {
  const int n = PQnfields(desc);
  Oid table = InvalidOid;
  // Read first, the table's facts also describe its columns below.
  const TableFacts* facts = live && st.plain ? db_.tableNamed(st.table, table) : nullptr;
  // A table of that name made anew by another session since, or given a column: its facts
  // are read again.
  for (int i = 0; facts && i < n; ++i)
    if (const Oid t = PQftable(desc, i);
        t != InvalidOid && (t != table || !facts->columns.count(PQftablecol(desc, i)))) {
      db_.forgetTables();
      facts = db_.tableNamed(st.table, table);
      break;
    }
  for (int i = 0; i < n; ++i) {
    const TableColumn* column = nullptr;
    columns_.push_back(describeColumn(db_, desc, i, &column));
    types_.push_back(PQftype(desc, i));
  }
  sql_ = st.text;
  if (facts) prepareLive(st, desc, table, *facts);
  if (!live_)
    for (ColumnDesc& d : columns_) d.readOnly = true;
  if (st.query) {
    const Code c = start();
    if (c == code::ok) return code::ok;
    if (live_) {  // an aggregate over the table, say: read-only after all
      ctx().begin();
      live_ = false;
      for (ColumnDesc& d : columns_) d.readOnly = true;
      sql_ = st.text;
      if (start() == code::ok) return code::ok;
    }
    if (ctx().entries.empty() || ctx().entries[0].code != code::notPermitted) return c;
    ctx().begin();  // WITH ... INSERT ... RETURNING and the like: read at once below
  }
  if (Code c = db_.exec(st.text, {}, whole_, &st, original); c != code::ok) return c;
  once_ = true;
  count_ = read_ = PQntuples(whole_.get());
  runs_ = {{1, count_, nullptr}};
  settleWidths(whole_.get());
  return code::ok;
}

// A plain SELECT of a table with a primary key: the key's columns are added to the select list
// (named so that no column of the user's can shadow them), and records are read back by key.
void PgCursor::prepareLive(const Rewritten& st, const PGresult* desc, Oid table,
                           const TableFacts& facts) {
  if (!facts.plain || facts.key.empty()) return;
  keyNames_ = facts.key;
  const auto* columns = &facts.columns;
  for (int i = 0; i < PQnfields(desc); ++i) {
    std::string att;
    bool writable = false;
    if (PQftable(desc, i) == table)
      if (auto it = columns->find(PQftablecol(desc, i)); it != columns->end()) {
        att = it->second.name;
        writable = !it->second.autoInc && !it->second.generated;
      }
    attNames_.push_back(att);
    writable_.push_back(writable);
    columns_[static_cast<std::size_t>(i)].readOnly = !writable;
  }
  const std::string list = st.text.substr(st.listBegin, st.fromBegin - st.listBegin);
  std::string keys;
  for (std::size_t k = 0; k < keyNames_.size(); ++k)
    keys += ", " + quoted(keyNames_[k]) + " AS tarvelin_k" + std::to_string(k + 1);
  sql_ = "SELECT " + list + keys + " " + st.text.substr(st.fromBegin);
  readSql_ = "SELECT " + list + keys + " " +
             st.text.substr(st.fromBegin, st.fromEnd - st.fromBegin) + " WHERE " + keyWhere(1);
  table_ = st.table;
  live_ = true;
}

// A text column of no declared length is shown as wide as its first values need.
void PgCursor::settleWidths(const PGresult* page) {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    ColumnDesc& d = columns_[c];
    if (d.kind != FieldKind::String || d.size != 0) continue;
    int widest = 0;
    for (int i = 0; i < PQntuples(page); ++i) {
      const char* v = PQgetvalue(page, i, static_cast<int>(c));
      widest = std::max(widest, charOfByte(v, std::strlen(v)));
    }
    d.width = std::clamp(widest, 1, kWidestText);
  }
}

// ---- moves ----

// Reads on as far as record `seq`. A read that fails leaves a move where it started (a local
// copy stands after its records instead): a move stands at the number reach leaves in `seq`.
Code PgCursor::reach(std::int64_t& seq) {
  if (Code c = readUpTo(seq); c != code::ok) {
    seq = pos_;
    return c;
  }
  return seq <= count_ ? code::ok : code::noSuchSeqNo;
}

Code PgCursor::load(std::int64_t seq, Record& out) {
  Row row;
  if (Code c = rowAt(seq, row); c != code::ok) return c;
  out = std::move(row.rec);
  return code::ok;
}

Code PgCursor::recordCount(std::int64_t& count) {
  ctx().begin();
  count = reading_ ? count_ + std::max<std::int64_t>(0, estimate_ - read_) : count_;
  return code::ok;
}

// Runs the query again; the record with the same key is looked for near its old number.
Code PgCursor::reread() {
  ctx().beginServerWork();
  if (once_) return code::ok;  // a statement that changed data is not run twice
  Row was;
  const bool had = live_ && pos_ >= 1 && pos_ <= count_ && rowAt(pos_, was) == code::ok;
  ctx().begin();
  closeServer();
  locked_ = false;
  if (Code c = start(); c != code::ok) return c;
  const std::int64_t old = pos_;
  if (Code c = readUpTo(old + kFirst); c != code::ok) return c;
  pos_ = std::min(pos_, count_ + 1);
  if (had)
    for (std::int64_t s = std::max<std::int64_t>(1, old - kFirst);
         s <= std::min(count_, old + kFirst); ++s) {
      Row row;
      if (rowAt(s, row) != code::ok) break;
      if (row.keys == was.keys) {
        pos_ = s;
        break;
      }
    }
  if (pos_ > count_ && old <= count_ + 1) pos_ = count_;
  return code::ok;
}

Code openCursor(PgDatabase& db, const Rewritten& statement, std::string_view original,
                const PGresult* description, bool live, std::unique_ptr<Cursor>& out) {
  auto cursor = std::make_unique<PgCursor>(db);
  if (Code c = cursor->open(statement, original, description, live); c != code::ok) return c;
  out = std::move(cursor);
  return code::ok;
}

}  // namespace engine::pg
