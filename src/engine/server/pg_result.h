// The server cursor's class, shared by the files that implement it: pg_cursor.cpp opens a
// result, moves on it and reads it again; pg_pieces.cpp reads it from the server in pieces into
// the database's private SQLite file; pg_runs.cpp numbers its records and reads them back;
// pg_changes.cpp locks, writes back, inserts and deletes by key. Private to the server backend:
// the rest of the engine opens results through pg_cursor.h only.
// Single-threaded; a cursor must not outlive its database.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor_base.h"
#include "engine/server/pg_database.h"
#include "engine/server/pg_dialect.h"
#include "engine/sql/tokenizer.h"

namespace engine::pg {

constexpr int kFirst = 200;      // records read at open: a first screen and some to spare
constexpr int kPiece = 2000;     // records read in one idle-time piece
constexpr int kFinish = 20000;   // records read at a time when the rest is needed at once
constexpr int kWidestText = 50;  // the widest a text column of no declared length is shown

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

// Moves are CursorBase's, over the records read so far: count_ counts them (with the records
// inserted here, less those deleted), and a move past them reads on as far as it needs.
class PgCursor : public CursorBase, public Reader {
 public:
  explicit PgCursor(PgDatabase& db) : CursorBase(db.ctx()), db_(db) {}
  ~PgCursor() override { closeServer(); }

  Code open(const Rewritten& st, std::string_view original, const PGresult* desc, bool live);

  bool isLive() const override { return live_; }
  bool isTempCopy() const override { return !live_; }
  // While reading, the count adds the planner's estimate of the rows still to come to count_.
  Code recordCount(std::int64_t& count) override;
  bool isCountExact() const override { return !reading_; }
  Code backgroundStep(bool& finished) override;
  Code reread() override;

  Code lockRecord(Record& reread) override;
  Code modifyRecord(const Record& rec, const std::vector<bool>& changed) override;
  Code releaseLock() override;
  Code initRecord(Record& blank) override;
  Code insertRecord(const Record& rec) override;
  Code deleteRecord() override;

  Code finishReading() override { return readUpTo(INT64_MAX); }

 protected:
  Code reach(std::int64_t& seq) override;
  Code load(std::int64_t seq, Record& out) override;
  Code finishCount() override { return finishReading(); }
  void beginCall() override { ctx().beginServerWork(); }
  // Unlike a local copy, which then ends at the records copied, a result whose reading broke
  // off answers every move past the records read with the reading's failure (readUpTo).
  bool countFinal() const override { return !reading_ && failed_ == code::ok; }

 private:
  void prepareLive(const Rewritten& st, const PGresult* desc, Oid table, const TableFacts& facts);
  void settleWidths(const PGresult* page);
  // Reading (pg_pieces.cpp).
  Code start();
  Code readPiece(int records);
  Code readUpTo(std::int64_t seq);
  Code keep(const PGresult* page);
  Code failReading(Code c);
  void endReading();
  void closeServer();
  // Numbering (pg_runs.cpp).
  Row rowOf(const PGresult* r, int i) const;
  Code serverRow(std::int64_t serverPos, Row& out);
  Code rowAt(std::int64_t seq, Row& out);
  bool locate(std::int64_t seq, std::size_t& run, std::int64_t& offset) const;
  void removeAt(std::int64_t seq);
  void insertAt(std::int64_t seq, std::shared_ptr<Row> row);
  void replaceAt(std::int64_t seq, const Row& row);
  // Changes by key (pg_changes.cpp).
  Code readByKey(const std::vector<std::string>& keys, Row& out, bool& found);
  std::string keyWhere(std::size_t firstParam) const;
  Params keyParams(const std::vector<std::string>& keys) const;
  std::string keyList() const;                            // the key's columns, quoted
  std::vector<std::string> keysOf(const PGresult* r) const;  // its first row's key values

  PgDatabase& db_;
  std::string sql_;    // the query the server cursor runs
  std::string name_;   // the server cursor, empty while none is open
  Result whole_;       // a result read whole: a short one, or one of INSERT ... RETURNING
  bool once_ = false;  // the statement changed data: it is not run again by reread
  std::vector<Run> runs_;
  std::map<std::int64_t, Row> changed_;  // by server row

  // A result read on into the scratch table.
  bool reading_ = false;       // rows are still to come
  std::int64_t read_ = 0;      // server rows read so far
  std::int64_t estimate_ = 0;  // the planner's count of the whole result
  std::string table_copy_;     // the scratch table, empty for none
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

inline std::string quoted(const std::string& name) {
  return sql::quoteIdent(name);
}

}  // namespace engine::pg
