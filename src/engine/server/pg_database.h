// The server/ part's main header: a server database on PostgreSQL behind the engine's Database
// interface, reached through libpq: one connection per open database, in autocommit mode. Its
// dialect is the server's SQL with the workbench's own forms translated (pg_dialect), its
// results are read in pieces into a private SQLite file (pg_cursor, pg_result.h).
// Every server call waits for its answer while asking the cancel check (a cancel is sent to the
// server, which stops the statement), and a broken connection marks the database lost: its calls
// then fail with connectionLost until the session connects again.
// What it must not do: include anything of local/ (the backends are siblings; what they share
// lives in src/engine/ and sql/), keep the password (it is handed to libpq for the connection
// alone), or splice a user's value into a statement (values go as parameters).
// Single-threaded; statements and cursors must not outlive it.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/engine.h"

struct sqlite3;

namespace engine::pg {

// A result still being read from the server: its server cursor lives in a transaction of the
// connection, which no other call may use until the result is read to its end.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads the rest of the result and ends the transaction.
  virtual Code finishReading() = 0;
};

struct Rewritten;

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// One column of a table, from the server's catalog.
struct TableColumn {
  std::string name;
  bool notNull = false, hasDefault = false, autoInc = false, generated = false;
};

struct ConnectParams {
  std::string host, port, database, user, sslMode;
};

// Parameters for a server call: text values, nullopt for NULL.
using Params = std::vector<std::optional<std::string>>;

class PgDatabase : public Database {
 public:
  explicit PgDatabase(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
  ~PgDatabase() override;

  // Connects; fails with connectionFailed and libpq's reason.
  Code connect(const ConnectParams& params, std::string_view password);

  std::string type() const override { return "POSTGRESQL"; }
  Code setDirectory(std::string_view) override;
  std::string directory() const override { return {}; }
  Code allocStatement(std::unique_ptr<Statement>& out) override;
  bool isConnected() const override { return conn_ && !lost_; }
  // Whether the connection reads '\' as a whole string (standard_conforming_strings on, as the
  // server reports it after every change).
  bool standardStrings() const;

  Context& ctx() { return *ctx_; }

  // Runs one statement (params bound as text) and gives its result. A server error becomes
  // error entries; when `map` is given, the error's place is turned into a place in `original`
  // (the user's text), `shift` bytes of prefix before the rewritten text taken off first.
  Code exec(const std::string& sql, const Params& params, Result& out,
            const Rewritten* map = nullptr, std::string_view original = {}, std::size_t shift = 0);
  // Runs several of the engine's own fixed commands in one round trip (no parameters); the last
  // result is given. Never a user's text: only exec, describe and their one statement per call
  // keep a statement the server reads as two from running both.
  Code execScript(const std::string& sql, Result& out);
  // Parses a statement on the server without running it and describes its result columns.
  Code describe(const std::string& sql, Result& out, const Rewritten& map,
                std::string_view original);

  // The columns of a table by attribute number (1...), read once per table.
  const std::map<int, TableColumn>* tableColumns(Oid table);
  // The primary key's column names of a table, in key order (empty: none).
  Code primaryKey(Oid table, std::vector<std::string>& out);
  void forgetTables() { tables_.clear(); }
  std::string nextCursorName() { return "tarvelin_c" + std::to_string(++cursors_); }

  // The result being read, if any. Every other call first lets it finish: the reader's own
  // calls go through while `reading` is set.
  void setReader(Reader* reader) { reader_ = reader; }
  Reader* reader() const { return reader_; }
  struct ReaderCall {
    explicit ReaderCall(PgDatabase& db) : db_(db), was_(db.readerCall_) { db_.readerCall_ = true; }
    ~ReaderCall() { db_.readerCall_ = was_; }
    PgDatabase& db_;
    bool was_;
  };

  // The private SQLite database that holds the records of large results (a temporary file
  // that SQLite removes on close; its pages spill to disk). Null, with an entry, on failure.
  sqlite3* scratch();

 private:
  Code wait(Result& out);
  Code failResult(const PGresult* r, const Rewritten* map, std::string_view original,
                  std::size_t shift);
  Code failLost();
  // An entry per line of libpq's reason, the first with the code's own text before it.
  Code failWith(Code code, const std::vector<std::string>& lines);
  Code settleReader();

  std::shared_ptr<Context> ctx_;
  PGconn* conn_ = nullptr;
  bool lost_ = false;
  std::map<Oid, std::map<int, TableColumn>> tables_;
  std::uint64_t cursors_ = 0;
  Reader* reader_ = nullptr;
  bool readerCall_ = false;
  sqlite3* scratch_ = nullptr;
};

// The engine code for a five-character SQLSTATE, and the SQLSTATE as the native number of an
// error entry (its characters read as base-36 digits) and back.
Code codeOfSqlState(std::string_view state);
int sqlStateNumber(std::string_view state);
std::string sqlStateText(int number);

}  // namespace engine::pg
