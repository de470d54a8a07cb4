// The local backend's main header: a local database behind the engine's Database interface
// (engine.h). Either a directory of table files, one table a file, attached to one SQLite
// connection as statements name them (at most SQLite's attach limit at once, the least recently
// used unpinned file detached first: table_files.cpp), or, in its other mode (alias
// TYPE=SQLITE), one SQLite database file of many tables, named as they are in it
// (database_file.cpp). Statements, live and copied results, changes and record locks are the
// same in both. The connection's setup and the statements it prepares: local_database.cpp.
//
// What it must not do: it uses no Qt and words no message for the user (a failure is a code and
// error entries in the Context, which the session turns into a message); no table name of a
// statement reaches a file outside the alias's directory (the dialect refuses a name that holds
// a path, a table file that is a symbolic link is refused, and files open without following
// links); user statements run under an authorizer that refuses ATTACH, DETACH and transaction
// control, the engine's own are marked internal.
// Threads: only the caller's thread calls it. The one exception is the copy worker's share,
// documented in copy_stream.h: a second connection, made on the caller's thread from
// attachedFiles(), reads the same table files on the worker (through the same VFS and its keys),
// which also calls the Context's disk check; the worker never calls this class. Statements and
// cursors must not outlive the database.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/local/record_locks.h"
#include "engine/local/sqlite_values.h"  // readValue, bindValue: for every user of the connection
#include "engine/regular_file.h"
#include "engine/sql/dialect.h"

namespace engine {

// Statement handle that finalizes itself.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// The files a prepared user statement uses, pinned while it lives.
class LocalDatabase;
class CopyStream;
struct Pins {
  LocalDatabase* db = nullptr;
  std::vector<std::string> paths;
  Pins() = default;
  Pins(const Pins&) = delete;
  Pins& operator=(const Pins&) = delete;
  Pins(Pins&& o) noexcept : db(o.db), paths(std::move(o.paths)) { o.db = nullptr; }
  Pins& operator=(Pins&& o) noexcept;
  ~Pins() { release(); }
  void release();
};

// A statement of the dialect made ready on this connection.
struct Bound {
  std::vector<std::string> paths, schemas, tables;
  std::vector<std::string> names;  // how messages name each table: "grabli.db", or "Album"
  Pins pins;
  std::vector<std::string> createdPaths;  // files this preparation created (CREATE TABLE)
  std::vector<std::size_t> views;  // the files that are views (path: the view's file; no schema)
  // The views the statement reads, each with its definition in its WITH list, in that order.
  std::vector<std::pair<std::string, std::string>> viewDefs;
};

class LocalDatabase : public Database {
 public:
  // `databaseFile`, when given, is a SQLite database file of many tables (its directory is
  // `directory`); else the database is the directory's table files.
  LocalDatabase(std::shared_ptr<Context> ctx, std::string directory, std::string databaseFile = {});
  ~LocalDatabase() override;

  // Opens the connection and sets it up; fails with internalError when SQLite cannot, and in
  // database-file mode with tableDamaged naming the file that is no SQLite database.
  Code open();

  std::string type() const override { return file_.empty() ? "STANDARD" : "SQLITE"; }
  bool isDatabaseFile() const { return !file_.empty(); }
  const std::string& databaseFile() const { return file_; }
  Code setDirectory(std::string_view path) override;
  std::string directory() const override { return directory_; }
  Code allocStatement(std::unique_ptr<Statement>& out) override;

  Context& ctx() { return *ctx_; }
  sqlite3* handle() { return db_; }
  // The built-in alias's database: a directory deleted while the program runs is made again
  // and seeded with the sample table at the next statement.
  void setBuiltIn(bool on) { builtIn_ = on; }
  // The alias the database was opened by (empty without one): INFORMATION_SCHEMA's catalog.
  void setCatalog(std::string alias) { catalog_ = std::move(alias); }
  const std::string& catalog() const { return catalog_; }
  // Whether changes can be written to an attached table file: the file and its directory are
  // writable and SQLite did not open the file read-only.
  bool canWrite(const std::string& schema, const std::string& path) const;

  // Prepares a user statement (under the authorizer) or an internal one. A user statement
  // that fails gives in *errorAt the byte of `text` where SQLite stopped (-1 for none; the
  // text's length when the statement ended too soon).
  Code prepareUser(const std::string& text, StmtPtr& out, std::string_view table = {},
                   int* errorAt = nullptr);
  int prepareInternal(const std::string& text, StmtPtr& out);
  Code execInternal(const std::string& text);
  // Ends a transaction a failed statement left open.
  void rollbackIfOpen();

  // The table files (table_files.cpp; database_file.cpp in database-file mode).
  // Attaches the files a plan names (creating the CREATE TABLE target when asked) and pins
  // them. Fails with tableNotFound, tableExists, tableDamaged, tooManyTables..., and then
  // gives the index of the file that failed in *failed.
  Code bind(const sql::Plan& plan, Bound& out, std::size_t* failed = nullptr);
  // The absolute path of a table file named in a statement: the exact name, else the one file
  // whose name matches without regard to case. Empty when there is none. In database-file
  // mode: the database file when it holds the table "name" of "name.db".
  std::string findFile(const std::string& file) const;
  void pin(const std::string& path);
  void unpin(const std::string& path);
  // Detaches a file (when no statement pins it) and forgets it; for DROP TABLE and damage.
  bool detach(const std::string& path);
  bool isPinnedByOthers(const std::string& path, int ownPins) const;
  // Whether the attached file's name now names another file (another run replaced it).
  bool hasMoved(const std::string& schema);
  // The schema a file is attached as, attaching it; for DROP INDEX's search.
  Code attachPath(const std::string& path, bool create, std::string& schema, std::string& table,
                  const std::string& base);
  std::vector<std::string> attachedSchemas() const;
  // Every attached file as its schema name and path, for a second connection made like this.
  std::vector<std::pair<std::string, std::string>> attachedFiles() const;
  void removeCreatedFile(const std::string& path);
  // Detaches least recently used unpinned files until one more can be attached.
  Code makeRoom();

  // The copies of read-only results running on worker threads (copy_stream.h). A statement
  // that writes first waits until none still reads the table files (never longer than a whole
  // copy at open took), so a read-only result just opened keeps no writer of this connection
  // out. The wait is a long call like any other: cancelled, it stops the copies it waited for
  // (their results keep what they copied and say they were cancelled) and fails with
  // `cancelled`. Closing the database stops them.
  void addCopy(CopyStream* copy) { copies_.push_back(copy); }
  void removeCopy(CopyStream* copy);
  Code settleCopies();

  std::string nextTempName() { return "tarvelin_copy_" + std::to_string(++tempCounter_); }

  // Where the SQL function tarvelin_keep_key(x) sends the keys it is given: a keyset is then
  // filled by one step of one statement instead of one step per key. It counts every key,
  // keeps the last, and appends to `out` each key whose running number is a multiple of
  // `stride` (every key with stride 1; the first of each block for a sparse keyset).
  struct KeySink {
    std::vector<std::int64_t>* out = nullptr;
    std::int64_t index = 0;  // running number of the next key
    std::int64_t stride = 1;
    std::int64_t last = 0;
    // A background piece stops its statement once this passes (checked every few hundred
    // keys); `stopped` says it did, and every key up to `last` was kept.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool stopped = false;
  };
  void setKeySink(KeySink* sink) { keySink_ = sink; }

  // The tables whose rounding triggers (decimal_rounding.h) were last made or found right, by
  // schema and table, with their file's schema cookie then: a statement over a table that
  // has not changed since looks nothing up. Emptied at every attach and detach, since whether
  // a table's name is unique among the files can change with them.
  std::map<std::pair<std::string, std::string>, int>& decimalScaleChecks() {
    return decimalScaleChecks_;
  }

  // The record locks of this directory's table files, or of the database file (made at first
  // use), and the name a table has in them: its file's name, or its name in the database file.
  RecordLocks& recordLocks();
  std::string lockName(const std::string& path, const std::string& table) const {
    return file_.empty() ? RecordLocks::tableOfFile(path) : table;
  }

 private:
  struct Attached {
    std::string path, schema, table;
    int pins = 0;
    std::uint64_t lastUse = 0;
  };
  static int authorize(void* self, int action, const char*, const char*, const char*, const char*);
  Attached* find(const std::string& path);
  Code tableInFile(Attached& a, const std::string& base, bool fresh);
  // Database-file mode (database_file.cpp).
  int openDatabaseFile();
  Code checkDatabaseFile();
  Code bindInDatabaseFile(const sql::Plan& plan, Bound& out, std::size_t* failed);
  std::string tableInDatabaseFile(const std::string& name) const;

  std::shared_ptr<Context> ctx_;
  std::string directory_;
  std::string file_;  // the database file in database-file mode, else empty
  sqlite3* db_ = nullptr;
  std::vector<Attached> attached_;
  std::uint64_t clock_ = 0;
  std::uint64_t schemaCounter_ = 0;
  std::uint64_t tempCounter_ = 0;
  bool internal_ = false;
  bool builtIn_ = false;
  std::string catalog_;
  bool denied_ = false;  // the authorizer refused something in the statement being prepared
  KeySink* keySink_ = nullptr;
  std::unique_ptr<RecordLocks> recordLocks_;
  std::vector<CopyStream*> copies_;
  std::map<std::pair<std::string, std::string>, int> decimalScaleChecks_;
};

// Fails with directoryUnreachable for a path that is missing or no directory, directoryDenied
// for one this process may not search or list; the entry names the path.
Code checkDirectory(Context& ctx, const std::string& path);

// A file of the directory (`name` as messages give it) the engine will not open: a link
// (tableNameRefused) or no regular file (tableDamaged, saying so). Ok for a regular or
// missing file.
Code refuseUnusualFile(Context& ctx, FileKind kind, const std::string& name);

}  // namespace engine
