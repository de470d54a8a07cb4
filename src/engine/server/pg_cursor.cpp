// The server cursor: reading the result, numbering, moves and the changes of a live result.
//
// Reading: the statement runs under a server cursor in a transaction of its own, and its first
// records are read at once. A result that ends there is kept as it came; a longer one is read
// on in pieces (in idle time, or as far as a move needs) into a table of the database's private
// SQLite file, numbered by server row, and the transaction ends with the last piece: no lock
// stays on the tables once the result is read, and the process keeps no record in its heap.
// Until then the count is an estimate (the planner's); any other call on the connection first
// reads the rest, since a call of its own must not run inside the reading transaction.
//
// Numbering: the records as the user sees them are runs of the server rows (numbered from 1)
// and records this cursor inserted; a deleted record splits its run. A record changed here is
// kept beside the run (by its server row) until the result is read again. All of this grows
// with the user's edits, not with the result.
#include "engine/server/pg_cursor.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/server/pg_values.h"
#include "engine/sql/tokenizer.h"

namespace engine::pg {
namespace {

constexpr int kFirst = 200;       // records read at open: a first screen and some to spare
constexpr int kPiece = 2000;      // records read in one idle-time piece
constexpr int kFinish = 20000;    // records read at a time when the rest is needed at once
constexpr int kWidestText = 50;   // the widest a text column of no declared length is shown

using Raw = std::vector<std::optional<std::string>>;

struct Row {
  Record rec;
  Raw raw;                        // the visible columns as the server sent them
  std::vector<std::string> keys;  // the primary key's values (live results)
};

struct Run {
  std::int64_t first = 0, count = 0;  // server rows first..first+count-1
  std::shared_ptr<Row> inserted;      // or one record inserted here
};

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

class PgCursor : public Cursor, public Reader {
 public:
  explicit PgCursor(PgDatabase& db) : db_(db) {}
  ~PgCursor() override { closeServer(); }

  Code open(const Rewritten& st, std::string_view original, const PGresult* desc, bool live);

  const std::vector<ColumnDesc>& columns() const override { return columns_; }
  bool isLive() const override { return live_; }
  bool isTempCopy() const override { return !live_; }
  bool isNumbered() const override { return true; }

  Code setToBegin() override;
  Code setToEnd() override;
  Code next(Record* out) override;
  Code prior(Record* out) override;
  Code current(Record& out) override;
  Code readAt(std::int64_t seqNo, Record& out) override;
  Code recordCount(std::int64_t& count) override;
  bool isCountExact() const override { return !reading_; }
  Code backgroundStep(bool& finished) override;
  Code seqNo(std::int64_t& out) override;
  Code setToSeqNo(std::int64_t seqNo) override;
  Code reread() override;

  Code lockRecord(Record& reread) override;
  Code modifyRecord(const Record& rec, const std::vector<bool>& changed) override;
  Code releaseLock() override;
  Code initRecord(Record& blank) override;
  Code insertRecord(const Record& rec) override;
  Code deleteRecord() override;

  Code finishReading() override;

 private:
  Context& ctx() { return db_.ctx(); }
  Code prepareLive(const Rewritten& st, const PGresult* desc);
  Code start();
  Code readPiece(int records);
  Code readUpTo(std::int64_t seq);
  Code keep(const PGresult* page);
  Code failReading(Code c);
  void endReading();
  void closeServer();
  void settleWidths(const PGresult* page);
  Row rowOf(const PGresult* r, int i) const;
  Code serverRow(std::int64_t serverPos, Row& out);
  Code rowAt(std::int64_t seq, Row& out);
  bool locate(std::int64_t seq, std::size_t& run, std::int64_t& offset) const;
  void removeAt(std::int64_t seq);
  void insertAt(std::int64_t seq, std::shared_ptr<Row> row);
  void replaceAt(std::int64_t seq, const Row& row);
  Code readByKey(const std::vector<std::string>& keys, Row& out, bool& found);
  std::string keyWhere(std::size_t firstParam) const;
  Params keyParams(const std::vector<std::string>& keys) const;
  Code load(std::int64_t seq, Record* out);

  PgDatabase& db_;
  std::vector<ColumnDesc> columns_;
  std::string sql_;   // the query the server cursor runs
  std::string name_;  // the server cursor, empty while none is open
  Result whole_;      // a result read whole: a short one, or one of INSERT ... RETURNING
  bool once_ = false;  // the statement changed data: it is not run again by reread
  std::int64_t count_ = 0, pos_ = 0;
  std::vector<Run> runs_;
  std::map<std::int64_t, Row> changed_;  // by server row

  // A result read on into the scratch table.
  bool reading_ = false;      // rows are still to come
  std::int64_t read_ = 0;     // server rows read so far
  std::int64_t estimate_ = 0;  // the planner's count of the whole result
  std::string table_copy_;    // the scratch table, empty for none
  Stmt insert_, select_;
  Code failed_ = code::ok;  // reading broke off: the rest cannot be read
  std::vector<ErrorEntry> failure_;

  bool live_ = false;
  std::string table_, readSql_;
  std::vector<std::string> keyNames_;
  std::vector<std::string> attNames_;  // per visible column: its table column, or empty
  std::vector<bool> writable_;
  std::vector<Oid> types_;
  bool locked_ = false;
  Row lockRow_;
};

std::string quoted(const std::string& name) {
  return sql::quoteIdent(name);
}

Code PgCursor::open(const Rewritten& st, std::string_view original, const PGresult* desc,
                    bool live) {
  const int n = PQnfields(desc);
  for (int i = 0; i < n; ++i) {
    const TableColumn* column = nullptr;
    columns_.push_back(describeColumn(db_, desc, i, &column));
    types_.push_back(PQftype(desc, i));
  }
  sql_ = st.text;
  if (live && st.plain) {
    if (Code c = prepareLive(st, desc); c != code::ok) return c;
  }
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
Code PgCursor::prepareLive(const Rewritten& st, const PGresult* desc) {
  Result r;
  if (Code c = db_.exec("SELECT c.oid FROM pg_catalog.pg_class c WHERE c.oid = "
                        "to_regclass($1) AND c.relkind IN ('r', 'p')",
                        {st.table}, r);
      c != code::ok)
    return c;
  if (PQntuples(r.get()) != 1) return code::ok;
  const Oid table = static_cast<Oid>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
  if (Code c = db_.primaryKey(table, keyNames_); c != code::ok) return c;
  const auto* columns = db_.tableColumns(table);
  if (keyNames_.empty() || !columns) return code::ok;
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
  return code::ok;
}

std::string PgCursor::keyWhere(std::size_t firstParam) const {
  std::string out;
  for (std::size_t k = 0; k < keyNames_.size(); ++k)
    out += (k ? " AND " : "") + quoted(keyNames_[k]) + " = $" + std::to_string(firstParam + k);
  return out;
}

Params PgCursor::keyParams(const std::vector<std::string>& keys) const {
  return Params(keys.begin(), keys.end());
}

// Runs the query under a cursor (not held past its transaction, so the server keeps no copy of
// the result) and reads its first records. A result that ends there is kept whole and the
// transaction ends at once; a longer one goes on being read into the scratch table.
Code PgCursor::start() {
  runs_.clear();
  changed_.clear();
  whole_.reset();
  count_ = read_ = 0;
  failed_ = code::ok;
  const std::string name = db_.nextCursorName();
  Result first;
  if (Code c = db_.execScript("BEGIN; DECLARE " + name + " NO SCROLL CURSOR FOR " + sql_ +
                                  "; FETCH FORWARD " + std::to_string(kFirst) + " FROM " + name,
                              first);
      c != code::ok) {
    auto saved = std::move(ctx().entries);
    Result r;
    if (db_.isConnected()) db_.execScript("ROLLBACK", r);
    ctx().entries = std::move(saved);
    return c;
  }
  name_ = name;
  settleWidths(first.get());
  if (PQntuples(first.get()) < kFirst) {
    Result r;
    if (Code c = db_.execScript("CLOSE " + name_ + "; COMMIT", r); c != code::ok) return c;
    name_.clear();
    whole_ = std::move(first);
    count_ = read_ = PQntuples(whole_.get());
    if (count_ > 0) runs_.push_back({1, count_, nullptr});
    return code::ok;
  }
  // More to come: the planner's count stands in until the last record is read.
  reading_ = true;
  db_.setReader(this);
  PgDatabase::ReaderCall mine(db_);
  Result plan, r;
  estimate_ = 0;
  // Behind a savepoint: a plan that fails must not end the reading transaction.
  const bool planned = db_.execScript("SAVEPOINT tarvelin_plan; EXPLAIN " + sql_, plan) == code::ok;
  if (planned && PQntuples(plan.get()) > 0)
    if (const char* rows = std::strstr(PQgetvalue(plan.get(), 0, 0), "rows="))
      estimate_ = std::atoll(rows + 5);
  ctx().begin();
  if (Code c = db_.execScript(planned ? "RELEASE tarvelin_plan" : "ROLLBACK TO tarvelin_plan", r);
      c != code::ok)
    return failReading(c);
  return keep(first.get());
}

// Adds a page of server rows to the scratch table and to the numbering.
Code PgCursor::keep(const PGresult* page) {
  sqlite3* db = db_.scratch();
  if (!db) return failReading(ctx().entries.empty() ? code::ioError : ctx().entries[0].code);
  const int width = PQnfields(page);
  if (table_copy_.empty()) {
    table_copy_ = "r" + name_;
    std::string create = "CREATE TABLE " + table_copy_ + "(", insert =
        "INSERT INTO " + table_copy_ + " VALUES(", select = "SELECT * FROM " + table_copy_ +
        " WHERE rowid = ?1";
    for (int c = 0; c < width; ++c) {
      create += (c ? ", c" : "c") + std::to_string(c);
      insert += c ? ", ?" : "?";
    }
    create += ")";
    insert += ")";
    sqlite3_stmt *ins = nullptr, *sel = nullptr;
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, insert.c_str(), -1, &ins, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, select.c_str(), -1, &sel, nullptr) != SQLITE_OK) {
      sqlite3_finalize(ins);
      sqlite3_finalize(sel);
      ctx().failSqlite(db, sqlite3_errcode(db));
      return failReading(ctx().entries[0].code);
    }
    insert_.reset(ins);
    select_.reset(sel);
  }
  const int rows = PQntuples(page);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < rows; ++i) {
    sqlite3_stmt* s = insert_.get();
    for (int c = 0; c < width; ++c) {
      if (PQgetisnull(page, i, c))
        sqlite3_bind_null(s, c + 1);
      else
        sqlite3_bind_text(s, c + 1, PQgetvalue(page, i, c), PQgetlength(page, i, c),
                          SQLITE_STATIC);
    }
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
      const Code c = ctx().failSqlite(db, rc);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return failReading(c);
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // The new rows follow every record known so far.
  if (rows > 0) {
    if (!runs_.empty() && !runs_.back().inserted &&
        runs_.back().first + runs_.back().count - 1 == read_)
      runs_.back().count += rows;
    else
      runs_.push_back({read_ + 1, rows, nullptr});
    read_ += rows;
    count_ += rows;
  }
  return code::ok;
}

// Reads the next `records` of the result; the last piece ends the transaction.
Code PgCursor::readPiece(int records) {
  if (!reading_) return failed_ == code::ok ? code::ok : ctx().fail(failed_, "");
  PgDatabase::ReaderCall mine(db_);
  Result page;
  if (Code c = db_.execScript("FETCH FORWARD " + std::to_string(records) + " FROM " + name_, page);
      c != code::ok)
    return failReading(c);
  if (Code c = keep(page.get()); c != code::ok) return c;
  if (PQntuples(page.get()) < records) {
    Result r;
    if (Code c = db_.execScript("CLOSE " + name_ + "; COMMIT", r); c != code::ok)
      return failReading(c);
    name_.clear();
    endReading();
  }
  return code::ok;
}

Code PgCursor::readUpTo(std::int64_t seq) {
  // As far as the record and a screen beyond it, in pieces of a bounded size.
  while (reading_ && count_ < seq) {
    const std::int64_t ahead = seq - count_;  // > 0; may be huge for "all of it"
    const std::int64_t wanted =
        ahead >= kFinish ? kFinish : std::clamp<std::int64_t>(ahead + kFirst, kPiece, kFinish);
    if (Code c = readPiece(static_cast<int>(wanted)); c != code::ok) return c;
  }
  if (!reading_ && failed_ != code::ok && count_ < seq) {
    ctx().entries = failure_;
    return failed_;
  }
  return code::ok;
}

// Reading broke off (cancelled, connection lost, disk nearly full): the records read stay, the
// rest fails with the same message each time it is needed.
Code PgCursor::failReading(Code c) {
  failure_ = ctx().entries;
  failed_ = c;
  if (db_.isConnected() && !name_.empty()) {
    PgDatabase::ReaderCall mine(db_);
    Result r;
    db_.execScript("ROLLBACK", r);
  }
  ctx().entries = failure_;
  name_.clear();
  endReading();
  return c;
}

void PgCursor::endReading() {
  reading_ = false;
  if (db_.reader() == this) db_.setReader(nullptr);
}

Code PgCursor::finishReading() {
  return readUpTo(INT64_MAX);
}

Code PgCursor::backgroundStep(bool& finished) {
  ctx().begin();  // not a call the user waits on: no wait cursor
  finished = true;
  if (!reading_) return code::ok;
  const Code c = readPiece(kPiece);
  finished = !reading_;
  return c;
}

void PgCursor::closeServer() {
  auto saved = std::move(ctx().entries);
  if (!name_.empty() && db_.isConnected()) {
    PgDatabase::ReaderCall mine(db_);
    Result r;
    db_.execScript("CLOSE " + name_ + "; COMMIT", r);
  }
  name_.clear();
  endReading();
  insert_.reset();
  select_.reset();
  if (!table_copy_.empty())
    if (sqlite3* db = db_.scratch())
      sqlite3_exec(db, ("DROP TABLE " + table_copy_).c_str(), nullptr, nullptr, nullptr);
  table_copy_.clear();
  ctx().entries = std::move(saved);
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

Row PgCursor::rowOf(const PGresult* r, int i) const {
  Row row;
  const int n = static_cast<int>(columns_.size());
  for (int c = 0; c < n; ++c) {
    row.rec.push_back(readValue(r, i, c, columns_[static_cast<std::size_t>(c)].kind));
    if (live_) row.raw.push_back(rawValue(r, i, c));
  }
  if (live_)
    for (std::size_t k = 0; k < keyNames_.size(); ++k)
      row.keys.emplace_back(PQgetvalue(r, i, n + static_cast<int>(k)));
  return row;
}

Code PgCursor::serverRow(std::int64_t p, Row& out) {
  if (auto it = changed_.find(p); it != changed_.end()) {
    out = it->second;
    return code::ok;
  }
  if (whole_) {
    out = rowOf(whole_.get(), static_cast<int>(p - 1));
    return code::ok;
  }
  sqlite3_stmt* s = select_.get();
  if (!s) return ctx().fail(code::recordVanished, "");
  sqlite3_bind_int64(s, 1, p);
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? ctx().fail(code::recordVanished, "")
                             : ctx().failSqlite(db_.scratch(), rc);
  }
  out = Row{};
  const int n = static_cast<int>(columns_.size());
  for (int c = 0; c < n; ++c) {
    const bool null = sqlite3_column_type(s, c) == SQLITE_NULL;
    const char* v = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(s, c));
    out.rec.push_back(null ? Value{} : readText(v, length, columns_[static_cast<std::size_t>(c)].kind));
    if (live_) out.raw.push_back(null ? std::nullopt : std::optional<std::string>(std::string(v, length)));
  }
  if (live_)
    for (std::size_t k = 0; k < keyNames_.size(); ++k)
      out.keys.emplace_back(
          reinterpret_cast<const char*>(sqlite3_column_text(s, n + static_cast<int>(k))));
  sqlite3_reset(s);
  return code::ok;
}

bool PgCursor::locate(std::int64_t seq, std::size_t& run, std::int64_t& offset) const {
  std::int64_t before = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (seq <= before + runs_[i].count) {
      run = i;
      offset = seq - before - 1;
      return true;
    }
    before += runs_[i].count;
  }
  return false;
}

Code PgCursor::rowAt(std::int64_t seq, Row& out) {
  if (Code c = readUpTo(seq); c != code::ok) return c;
  std::size_t r;
  std::int64_t o;
  if (!locate(seq, r, o)) return ctx().fail(code::noSuchSeqNo, std::to_string(seq));
  if (runs_[r].inserted) {
    out = *runs_[r].inserted;
    return code::ok;
  }
  return serverRow(runs_[r].first + o, out);
}

void PgCursor::removeAt(std::int64_t seq) {
  std::size_t r;
  std::int64_t o;
  if (!locate(seq, r, o)) return;
  const Run run = runs_[r];
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(r));
  if (!run.inserted) {
    changed_.erase(run.first + o);
    std::vector<Run> parts;
    if (o > 0) parts.push_back({run.first, o, nullptr});
    if (run.count - o - 1 > 0) parts.push_back({run.first + o + 1, run.count - o - 1, nullptr});
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r), parts.begin(), parts.end());
  }
  --count_;
}

void PgCursor::insertAt(std::int64_t seq, std::shared_ptr<Row> row) {
  std::size_t r;
  std::int64_t o;
  Run added{0, 1, std::move(row)};
  if (!locate(seq, r, o)) {
    runs_.push_back(added);
  } else if (o == 0) {
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r), added);
  } else {
    const Run run = runs_[r];
    runs_[r] = {run.first, o, nullptr};
    const Run rest{run.first + o, run.count - o, nullptr};
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r) + 1, {added, rest});
  }
  ++count_;
}

void PgCursor::replaceAt(std::int64_t seq, const Row& row) {
  std::size_t r;
  std::int64_t o;
  if (!locate(seq, r, o)) return;
  if (runs_[r].inserted) {
    *runs_[r].inserted = row;
  } else {
    changed_[runs_[r].first + o] = row;
  }
}

Code PgCursor::readByKey(const std::vector<std::string>& keys, Row& out, bool& found) {
  Result r;
  if (Code c = db_.exec(readSql_, keyParams(keys), r); c != code::ok) return c;
  found = PQntuples(r.get()) > 0;
  if (found) out = rowOf(r.get(), 0);
  return code::ok;
}

// ---- moves ----

Code PgCursor::load(std::int64_t seq, Record* out) {
  if (!out) return code::ok;
  Row row;
  if (Code c = rowAt(seq, row); c != code::ok) return c;
  *out = std::move(row.rec);
  return code::ok;
}

Code PgCursor::setToBegin() {
  ctx().beginServerWork();
  pos_ = 0;
  return code::ok;
}

Code PgCursor::setToEnd() {
  ctx().beginServerWork();
  if (Code c = finishReading(); c != code::ok) return c;
  pos_ = count_ + 1;
  return code::ok;
}

Code PgCursor::next(Record* out) {
  ctx().beginServerWork();
  if (Code c = readUpTo(pos_ + 1); c != code::ok) return c;
  if (pos_ >= count_) {
    pos_ = count_ + 1;
    return ctx().fail(code::endOfData, "");
  }
  ++pos_;
  return load(pos_, out);
}

Code PgCursor::prior(Record* out) {
  ctx().beginServerWork();
  if (pos_ <= 1) {
    pos_ = 0;
    return ctx().fail(code::beginningOfData, "");
  }
  pos_ = std::min(pos_, count_ + 1) - 1;
  return load(pos_, out);
}

Code PgCursor::current(Record& out) {
  ctx().beginServerWork();
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  return load(pos_, &out);
}

Code PgCursor::readAt(std::int64_t seq, Record& out) {
  ctx().beginServerWork();
  if (Code c = readUpTo(seq); c != code::ok) return c;
  if (seq < 1 || seq > count_) return ctx().fail(code::noSuchSeqNo, std::to_string(seq));
  return load(seq, &out);
}

Code PgCursor::recordCount(std::int64_t& count) {
  ctx().begin();
  count = reading_ ? count_ + std::max<std::int64_t>(0, estimate_ - read_) : count_;
  return code::ok;
}

Code PgCursor::seqNo(std::int64_t& out) {
  ctx().begin();
  out = pos_;
  return code::ok;
}

Code PgCursor::setToSeqNo(std::int64_t seq) {
  ctx().beginServerWork();
  if (Code c = readUpTo(seq); c != code::ok) return c;
  if (seq < 1 || seq > count_) return ctx().fail(code::noSuchSeqNo, std::to_string(seq));
  pos_ = seq;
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

// ---- changes ----

Code PgCursor::lockRecord(Record& reread) {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  Row row;
  if (Code c = rowAt(pos_, row); c != code::ok) return c;
  bool found = false;
  if (Code c = readByKey(row.keys, lockRow_, found); c != code::ok) return c;
  if (!found) return ctx().fail(code::recordVanished, table_);
  replaceAt(pos_, lockRow_);
  reread = lockRow_.rec;
  locked_ = true;
  return code::ok;
}

// The update's WHERE names the key and compares every column the result shows with the value
// read when the edit began, NULL-safe: a record changed meanwhile matches no row.
Code PgCursor::modifyRecord(const Record& rec, const std::vector<bool>& changed) {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  if (!locked_) return ctx().fail(code::notLocked, "");
  std::string set, where;
  Params params;
  std::vector<std::string> done;
  for (std::size_t i = 0; i < columns_.size() && i < rec.size(); ++i) {
    if (i >= changed.size() || !changed[i] || !writable_[i]) continue;
    if (std::find(done.begin(), done.end(), attNames_[i]) != done.end()) continue;
    done.push_back(attNames_[i]);
    params.push_back(paramText(rec[i]));
    set +=
        (set.empty() ? "" : ", ") + quoted(attNames_[i]) + " = $" + std::to_string(params.size());
  }
  if (set.empty()) {
    locked_ = false;
    return code::ok;
  }
  const std::size_t keyParam = params.size() + 1;
  for (const std::string& k : lockRow_.keys) params.emplace_back(k);
  where = keyWhere(keyParam);
  done.clear();
  for (std::size_t i = 0; i < attNames_.size(); ++i) {
    if (attNames_[i].empty()) continue;
    if (std::find(done.begin(), done.end(), attNames_[i]) != done.end()) continue;
    done.push_back(attNames_[i]);
    params.push_back(lockRow_.raw[i]);
    const std::string p = "$" + std::to_string(params.size());
    where += comparedAsText(types_[i])
                 ? " AND " + quoted(attNames_[i]) + "::text IS NOT DISTINCT FROM " + p + "::text"
                 : " AND " + quoted(attNames_[i]) + " IS NOT DISTINCT FROM " + p;
  }
  std::string returning;
  for (std::size_t k = 0; k < keyNames_.size(); ++k)
    returning += (k ? ", " : "") + quoted(keyNames_[k]);
  Result r;
  if (Code c = db_.exec(
          "UPDATE " + table_ + " SET " + set + " WHERE " + where + " RETURNING " + returning,
          params, r);
      c != code::ok)
    return c;
  if (PQntuples(r.get()) == 0) return ctx().fail(code::recordChanged, table_);
  std::vector<std::string> keys;
  for (std::size_t k = 0; k < keyNames_.size(); ++k)
    keys.emplace_back(PQgetvalue(r.get(), 0, static_cast<int>(k)));
  locked_ = false;
  Row row;
  bool found = false;
  if (Code c = readByKey(keys, row, found); c != code::ok) return c;
  if (found) replaceAt(pos_, row);
  return code::ok;
}

Code PgCursor::releaseLock() {
  ctx().beginServerWork();
  locked_ = false;
  return code::ok;
}

Code PgCursor::initRecord(Record& blank) {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  blank.assign(columns_.size(), std::monostate{});
  return code::ok;
}

// Columns without a value are left out, so the table's defaults and identity keys fill them.
Code PgCursor::insertRecord(const Record& rec) {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  std::string names, values, returning;
  Params params;
  std::vector<std::string> done;
  for (std::size_t i = 0; i < columns_.size() && i < rec.size(); ++i) {
    if (!writable_[i] || std::holds_alternative<std::monostate>(rec[i])) continue;
    if (std::find(done.begin(), done.end(), attNames_[i]) != done.end()) continue;
    done.push_back(attNames_[i]);
    params.push_back(paramText(rec[i]));
    names += (names.empty() ? "" : ", ") + quoted(attNames_[i]);
    values += (values.empty() ? "$" : ", $") + std::to_string(params.size());
  }
  for (std::size_t k = 0; k < keyNames_.size(); ++k)
    returning += (k ? ", " : "") + quoted(keyNames_[k]);
  const std::string sql =
      "INSERT INTO " + table_ +
      (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + values + ")") +
      " RETURNING " + returning;
  Result r;
  if (Code c = db_.exec(sql, params, r); c != code::ok) return c;
  std::vector<std::string> keys;
  for (std::size_t k = 0; k < keyNames_.size(); ++k)
    keys.emplace_back(PQgetvalue(r.get(), 0, static_cast<int>(k)));
  auto row = std::make_shared<Row>();
  bool found = false;
  if (Code c = readByKey(keys, *row, found); c != code::ok) return c;
  if (!found) return code::ok;
  const std::int64_t at = pos_ > count_ ? count_ + 1 : std::max<std::int64_t>(pos_, 1);
  insertAt(at, row);
  pos_ = at;
  return code::ok;
}

Code PgCursor::deleteRecord() {
  ctx().beginServerWork();
  if (!live_) return ctx().fail(code::readOnlyResult, "");
  if (pos_ < 1 || pos_ > count_) return ctx().fail(code::noCurrentRecord, "");
  Row row;
  if (Code c = rowAt(pos_, row); c != code::ok) return c;
  Result r;
  if (Code c = db_.exec("DELETE FROM " + table_ + " WHERE " + keyWhere(1), keyParams(row.keys), r);
      c != code::ok)
    return c;
  if (std::atoll(PQcmdTuples(r.get())) == 0) return ctx().fail(code::recordVanished, table_);
  removeAt(pos_);
  if (pos_ > count_) pos_ = count_;
  return code::ok;
}

}  // namespace

Code openCursor(PgDatabase& db, const Rewritten& statement, std::string_view original,
                const PGresult* description, bool live, std::unique_ptr<Cursor>& out) {
  auto cursor = std::make_unique<PgCursor>(db);
  if (Code c = cursor->open(statement, original, description, live); c != code::ok) return c;
  out = std::move(cursor);
  return code::ok;
}

}  // namespace engine::pg
