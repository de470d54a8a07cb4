// Read-only results: the rows are copied into a table of the connection's temporary database,
// which lives in a file SQLite deletes itself, so a large result costs disk, not memory.
#include <sqlite3.h>

#include "engine/cursors.h"
#include "engine/tokenizer.h"
#include "engine/views.h"

namespace engine {
namespace {

// Holds a result as a private temporary table: fill copies every row once, load reads one back by
// rowid, and every write method refuses with readOnlyResult.
class CopyCursor : public CursorBase {
 public:
  CopyCursor(LocalDatabase& db, const sql::Plan& plan) : CursorBase(db), plan_(plan) {}
  // Dropping the table here means a cursor that fails half way through fill leaves no table
  // behind.
  ~CopyCursor() override { dropTable(); }

  Code fill(sqlite3_stmt* stmt, bool describe);

  bool isLive() const override { return false; }
  bool isTempCopy() const override { return true; }
  Code reread() override;
  Code lockRecord(Record&) override { return refuse(); }
  Code modifyRecord(const Record&, const std::vector<bool>&) override { return refuse(); }
  Code releaseLock() override { return refuse(); }
  Code initRecord(Record&) override { return refuse(); }
  Code insertRecord(const Record&) override { return refuse(); }
  Code deleteRecord() override { return refuse(); }

 protected:
  // Sequence numbers are the copy table's rowids, which fill's inserts number 1 to count_ in a
  // fresh table, so any number in that range exists.
  Code reach(std::int64_t& seqNo) override {
    return seqNo >= 1 && seqNo <= count_ ? code::ok : code::noSuchSeqNo;
  }
  Code load(std::int64_t seqNo, Record& out) override;

 private:
  // beginWork comes first so the readOnlyResult failure is reported for this call alone.
  Code refuse() {
    ctx().beginWork();
    return ctx().fail(code::readOnlyResult, "");
  }
  void dropTable();

  sql::Plan plan_;
  std::string table_;
  StmtPtr read_;
};

// read_ is released before the DROP so no prepared statement still reads the table being dropped.
void CopyCursor::dropTable() {
  read_.reset();
  if (!table_.empty()) db_.execInternal("DROP TABLE IF EXISTS temp." + sql::quoteIdent(table_));
  table_.clear();
}

Code CopyCursor::fill(sqlite3_stmt* stmt, bool describe) {
  std::vector<Origin> origins;
  if (describe) describeColumns(db_, stmt, columns_, origins);
  const int n = sqlite3_column_count(stmt);
  table_ = db_.nextTempName();
  // Columns get positional names: a three-column result gives (c0,c1,c2) and VALUES(?1,?2,?3), so
  // any source column names, even duplicates, fit.
  std::string create = "CREATE TEMP TABLE " + sql::quoteIdent(table_) + "(";
  std::string insert = "INSERT INTO temp." + sql::quoteIdent(table_) + " VALUES(";
  for (int i = 0; i < n; ++i) {
    create += (i ? ",c" : "c") + std::to_string(i);
    insert += (i ? ",?" : "?") + std::to_string(i + 1);
  }
  if (Code c = db_.execInternal(create + ")"); c != code::ok) return c;
  StmtPtr ins;
  if (int rc = db_.prepareInternal(insert + ")", ins); rc != SQLITE_OK)
    return ctx().failSqlite(db_.handle(), rc);
  // One transaction covers every insert; a failure anywhere rolls all of them back, leaving the
  // created table empty.
  if (Code c = db_.execInternal("BEGIN"); c != code::ok) return c;
  std::vector<ValueProfile> profiles(n);
  std::int64_t rows = 0;
  int rc;
  // Resetting first makes the copy start at the first row, whatever the caller already did with
  // the statement.
  sqlite3_reset(stmt);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int i = 0; i < n; ++i) {
      sqlite3_bind_value(ins.get(), i + 1, sqlite3_column_value(stmt, i));
      // Values are profiled only for expression columns; describeColumns has already typed the
      // others.
      if (describe && origins[i].isExpression()) profiles[i].see(stmt, i);
    }
    if (int irc = sqlite3_step(ins.get()); irc != SQLITE_DONE) {
      rc = irc;
      break;
    }
    sqlite3_reset(ins.get());
    ++rows;
  }
  // rc is either the source statement's own error or the insert's, copied into rc before the
  // break.
  if (rc != SQLITE_DONE) {
    Code c = ctx().failSqlite(db_.handle(), rc);
    sqlite3_reset(stmt);
    db_.rollbackIfOpen();
    return c;
  }
  sqlite3_reset(stmt);
  if (Code c = db_.execInternal("COMMIT"); c != code::ok) {
    db_.rollbackIfOpen();
    return c;
  }
  if (describe)
    for (int i = 0; i < n; ++i)
      if (origins[i].isExpression()) {
        profiles[i].apply(columns_[i]);
        // CAST(x AS DATE) and DATE '...' show as the kind they name
        if (static_cast<std::size_t>(i) < plan_.columnKinds.size() &&
            plan_.columnKinds[i] != FieldKind::Unknown &&
            (columns_[i].kind == FieldKind::String || columns_[i].kind == FieldKind::Unknown))
          columns_[i].kind = plan_.columnKinds[i];
      }
  // count_ is set only after the commit succeeds, so reach never admits rows that were rolled
  // back.
  count_ = rows;
  // read_ is prepared once here; each load only rebinds ?1.
  if (int prc = db_.prepareInternal(
          "SELECT * FROM temp." + sql::quoteIdent(table_) + " WHERE rowid=?1", read_);
      prc != SQLITE_OK)
    return ctx().failSqlite(db_.handle(), prc);
  return code::ok;
}

Code CopyCursor::load(std::int64_t seqNo, Record& out) {
  sqlite3_stmt* s = read_.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, seqNo);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(s);
    // SQLITE_DONE means no row has that rowid, which reach should have excluded.
    return rc == SQLITE_DONE ? ctx().fail(code::recordVanished, "")
                             : ctx().failSqlite(db_.handle(), rc);
  }
  out.clear();
  for (std::size_t i = 0; i < columns_.size(); ++i)
    out.push_back(readValue(s, static_cast<int>(i), columns_[i].kind));
  sqlite3_reset(s);
  return code::ok;
}

Code CopyCursor::reread() {
  ctx().beginWork();
  // Only a query runs again; a statement that changed data and returned rows is not repeated.
  if (plan_.kind != sql::StatementKind::Query) return code::ok;
  Bound bound;
  if (Code c = db_.bind(plan_, bound); c != code::ok) return c;
  StmtPtr stmt;
  std::string text;
  if (Code c = renderStatement(db_, plan_, bound, text); c != code::ok) return c;
  if (Code c = db_.prepareUser(text, stmt); c != code::ok) return c;
  const std::int64_t oldPos = pos_, oldCount = count_;
  // The old table is dropped before the new fill, so a failing fill leaves an empty cursor rather
  // than the old rows.
  dropTable();
  if (Code c = fill(stmt.get(), false); c != code::ok) {
    count_ = 0;
    pos_ = 0;
    return c;
  }
  // The position keeps its meaning: past the end stays past the end (old 51 of 50, new count 30
  // gives 31); a row beyond the new end clamps to the last (old 40, new count 30 gives 30).
  if (oldPos > oldCount) {
    pos_ = count_ + 1;
  } else if (oldPos > count_) {
    pos_ = count_;
  } else {
    pos_ = oldPos;
  }
  return code::ok;
}

}  // namespace

// The caller gets the cursor only when the copy succeeded; on failure the destructor drops the
// partial table.
Code openCopyCursor(LocalDatabase& db, const sql::Plan& plan, sqlite3_stmt* stmt,
                    std::unique_ptr<Cursor>& out) {
  auto cursor = std::make_unique<CopyCursor>(db, plan);
  if (Code c = cursor->fill(stmt, true); c != code::ok) return c;
  out = std::move(cursor);
  return code::ok;
}

}  // namespace engine
