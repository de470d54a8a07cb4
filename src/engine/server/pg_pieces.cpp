// Reading a server result: the statement runs under a server cursor in a transaction of its
// own, and its first records are read at once. A result that ends there is kept as it came; a
// longer one is read on in pieces (in idle time, or as far as a move needs) into a table of the
// database's private SQLite file, numbered by server row, and the transaction ends with the last
// piece: no lock stays on the tables once the result is read, and the process keeps no record
// in its heap. Until then the count is an estimate (the planner's); any other call on the
// connection first reads the rest, since a call of its own must not run inside the reading
// transaction.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/server/pg_result.h"

namespace engine::pg {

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
  // Each call one statement, the user's query through the extended protocol, which never runs
  // two: a text the server reads as more than one fails instead of running the rest. The three
  // go in one round trip.
  std::vector<Result> begun;
  const Code c = db_.pipeline({{"BEGIN", {}},
                               {"DECLARE " + name + " NO SCROLL CURSOR FOR " + sql_, {}},
                               {"FETCH FORWARD " + std::to_string(kFirst) + " FROM " + name, {}}},
                              begun);
  if (c != code::ok) {
    auto saved = std::move(ctx().entries);
    Result r;
    if (db_.isConnected()) db_.execScript("ROLLBACK", r);
    ctx().entries = std::move(saved);
    return c;
  }
  Result first = std::move(begun[2]);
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
  estimate_ = 0;
  // Behind a savepoint: a plan that fails must not end the reading transaction.
  std::vector<Result> plan;
  std::size_t failed = 0;
  const Code planned = db_.pipeline({{"SAVEPOINT tarvelin_plan", {}},
                                     {"EXPLAIN " + sql_, {}},
                                     {"RELEASE tarvelin_plan", {}}},
                                    plan, &failed);
  if (planned == code::ok && PQntuples(plan[1].get()) > 0)
    if (const char* rows = std::strstr(PQgetvalue(plan[1].get(), 0, 0), "rows="))
      estimate_ = std::atoll(rows + 5);
  if (planned != code::ok && (failed != 1 || !db_.isConnected())) return failReading(planned);
  ctx().begin();
  if (planned != code::ok) {
    Result r;
    if (Code c = db_.execScript("ROLLBACK TO tarvelin_plan", r); c != code::ok)
      return failReading(c);
  }
  return keep(first.get());
}

// Adds a page of server rows to the scratch table and to the numbering.
Code PgCursor::keep(const PGresult* page) {
  sqlite3* db = db_.scratch();
  if (!db) return failReading(ctx().entries.empty() ? code::ioError : ctx().entries[0].code);
  const int width = PQnfields(page);
  if (table_copy_.empty()) {
    table_copy_ = "r" + name_;
    std::string create = "CREATE TABLE " + table_copy_ + "(",
                insert = "INSERT INTO " + table_copy_ + " VALUES(",
                select = "SELECT * FROM " + table_copy_ + " WHERE rowid = ?1";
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
        sqlite3_bind_text(s, c + 1, PQgetvalue(page, i, c), PQgetlength(page, i, c), SQLITE_STATIC);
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

}  // namespace engine::pg
