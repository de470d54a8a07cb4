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

#include <chrono>
#include <cstdint>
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

// What the cursors need of a table from the server's catalog, read once per connection.
struct TableFacts {
  std::map<int, TableColumn> columns;  // by attribute number (1...)
  std::vector<std::string> key;        // the primary key's column names in key order; empty: none
  bool plain = false;                  // an ordinary (or partitioned) table, not a view
};

struct ConnectParams {
  std::string host, port, database, user, sslMode;
};

// Parameters for a server call: text values, nullopt for NULL.
using Params = std::vector<std::optional<std::string>>;

// One statement of a pipeline (PgDatabase::pipeline).
struct Call {
  std::string sql;
  Params params;
};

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
  // result is given. Never a user's text: only exec, pipeline, describe and their one statement
  // per call keep a statement the server reads as two from running both.
  Code execScript(const std::string& sql, Result& out);
  // Sends several statements in one round trip (libpq's pipeline mode), each still a call of
  // its own through the extended protocol: one statement per call, parameters bound as text.
  // Up to the first that fails they form one transaction unless one of them begins a block. On
  // success `out` holds each call's result. A call that fails becomes error entries and its
  // code is returned, the calls after it not run; `failed` (when given) says which one failed.
  Code pipeline(const std::vector<Call>& calls, std::vector<Result>& out,
                std::size_t* failed = nullptr);
  // Parses a statement on the server without running it and describes its result columns (one
  // round trip).
  Code describe(const std::string& sql, Result& out, const Rewritten& map,
                std::string_view original);

  // How many times this connection has waited for the server's answer since it was made: the
  // round trips that the calls above cost (a pipeline is one).
  std::uint64_t roundTrips() const { return roundTrips_; }
  // The server's notices and warnings (kept for a debugging look, never shown as errors nor
  // written to stderr), the newest last, at most the last 50.
  const std::vector<std::string>& notices() const { return notices_; }

  // The table of a given oid, and the table a name in a statement means by the server's search
  // path. Each is read from the catalog once per connection, until a statement of this session
  // may have changed a table (forgetTables); null when there is no such table or the catalog
  // cannot be read (the failure is not reported: the caller does without).
  const TableFacts* table(Oid oid);
  const TableFacts* tableNamed(const std::string& name, Oid& oid);
  const std::map<int, TableColumn>* tableColumns(Oid oid) {
    const TableFacts* t = table(oid);
    return t ? &t->columns : nullptr;
  }
  void forgetTables() {
    tables_.clear();
    named_.clear();
  }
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
  // Waits until a result can be read without blocking, asking the cancel check while the
  // call runs long; fails on a lost connection (its reason after `earlier`'s message).
  Code awaitResult(const PGresult* earlier = nullptr);
  Code lostNow(const PGresult* earlier);
  // Reads the results of the call sent (of one statement of a pipeline): the last good one in
  // `out`, or the first error (internalError: the caller turns it into entries). A lost
  // connection's reason starts with `earlier`'s message when given.
  Code collect(Result& out, const PGresult* earlier = nullptr);
  Code wait(Result& out);
  // Sends the sync after `calls` calls in pipeline mode and reads their results into `out`;
  // internalError with `failed` set when one failed (its error result at out[failed]).
  Code finishPipeline(std::size_t calls, std::vector<Result>& out, std::size_t& failed);
  Code readTables(const char* where, const std::string& param, Oid* found);
  static void keepNotice(void* self, const char* message);
  Code failResult(const PGresult* r, const Rewritten* map, std::string_view original,
                  std::size_t shift);
  // Marks the connection lost: libpq's reason, after the last words of `last` when given.
  Code failLost(const PGresult* last = nullptr);
  // An entry per line of libpq's reason, the first with the code's own text before it.
  Code failWith(Code code, const std::vector<std::string>& lines);
  Code settleReader();

  std::shared_ptr<Context> ctx_;
  PGconn* conn_ = nullptr;
  bool lost_ = false;
  std::map<Oid, TableFacts> tables_;
  std::map<std::string, Oid> named_;  // InvalidOid: no plain table of that name
  std::uint64_t roundTrips_ = 0;
  std::chrono::steady_clock::time_point callStart_;
  bool cancelled_ = false;
  std::vector<std::string> notices_;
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
