// Record locks as rows of a lock file, and the guard that keeps user statements off locked
// records. A holder is told apart from a later process with the same id by its start (the boot
// and the start time the system keeps in /proc); a holder that is gone, killed included, loses
// its locks the moment anyone looks at them.
//
// The lock file holds one table:
//   record_lock(tbl TEXT, rid INTEGER, pid INTEGER, started TEXT, token INTEGER,
//               PRIMARY KEY(tbl, rid))
// and is written with synchronous=OFF: its rows matter only while their processes live, and a
// killed process's journal still rolls back.

// The pre-update hook is built into Debian's SQLite; its declarations need this switch.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "engine/local/record_locks.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/local/processes.h"
#include "engine/regular_file.h"

namespace engine {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS record_lock(tbl TEXT NOT NULL, rid INTEGER NOT NULL, "
    "pid INTEGER NOT NULL, started TEXT NOT NULL, token INTEGER NOT NULL, "
    "PRIMARY KEY(tbl, rid)) WITHOUT ROWID";

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
  void text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT); }
  void integer(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
};

// The holder's own tokens, unique within this process.
std::uint64_t lastToken = 0;

using processes::isAlive;
using processes::self;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

RecordLocks::RecordLocks(Context& ctx, std::string lockFile)
    : ctx_(ctx), file_(std::move(lockFile)) {}

RecordLocks::~RecordLocks() {
  end(false);
  if (conn_) sqlite3_close_v2(conn_);
}

std::string RecordLocks::fileForDirectory(const std::string& directory) {
  return (fs::path(directory) / ".tarvelin-record-locks").string();
}

std::string RecordLocks::fileForDatabase(const std::string& databaseFile) {
  const fs::path file(databaseFile);
  std::string name = ".";
  name += file.filename().string();
  name += ".tarvelin-record-locks";
  return (file.parent_path() / name).string();
}

std::string RecordLocks::tableOfFile(const std::string& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return (ec ? fs::path(path) : real).filename().string();
}

int RecordLocks::connect(bool create) {
  if (conn_) return SQLITE_OK;
  // Opened as table files are: a link could name another database, which would get the lock
  // table, or (dangling) make the file outside the directory; a FIFO or device is no lock file.
  // SQLite's own code for a link it refuses stands for both.
  if (const FileKind kind = fileKind(file_); kind == FileKind::Link || kind == FileKind::Special)
    return SQLITE_CANTOPEN_SYMLINK;
  int rc = sqlite3_open_v2(
      file_.c_str(), &conn_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0), nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(conn_, 1);
    ctx_.watch(conn_, Context::BusyWait::lockFile);
    sqlite3_db_config(conn_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(conn_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(conn_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    rc = sqlite3_exec(conn_, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(conn_, kSchema, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(conn_);
    conn_ = nullptr;
  }
  return rc;
}

Code RecordLocks::fail(int rc) {
  if (rc == SQLITE_CANTOPEN_SYMLINK)
    return ctx_.fail(code::ioError,
                     fs::path(file_).filename().string() + " is not a regular file.");
  // Waited for in vain: another copy holds the lock file (fileBusy), which says nothing of
  // the record itself.
  if ((rc & 0xff) == SQLITE_BUSY) return ctx_.failSqlite(rc, "");
  if ((rc & 0xff) == SQLITE_LOCKED) return ctx_.fail(code::recordLocked, "");
  return ctx_.failSqlite(conn_, rc, fs::path(file_).filename().string());
}

void RecordLocks::end(bool commit) {
  if (!held_) return;
  held_ = false;
  if (commit && sqlite3_exec(conn_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return;
  sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Code RecordLocks::hold(Hold& out) {
  if (out.locks_) out.locks_->end(false);
  out.locks_ = nullptr;
  if (held_) return ctx_.fail(code::internalError, "The record locks are held already.");
  int rc = connect(false);
  if (rc != SQLITE_OK) {
    std::error_code ec;
    if (!fs::exists(file_, ec)) return code::ok;  // nobody has locked anything here yet
    return fail(rc);
  }
  rc = sqlite3_exec(conn_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite3_extended_errcode(conn_));
  held_ = true;
  out.locks_ = this;
  return code::ok;
}

Code RecordLocks::holders(const std::string& table, const std::int64_t* rowid,
                          std::vector<Holder>& live) {
  live.clear();
  Stmt q(conn_, rowid ? "SELECT rid, pid, started, token FROM record_lock WHERE tbl=?1 AND rid=?2"
                      : "SELECT rid, pid, started, token FROM record_lock WHERE tbl=?1");
  q.text(1, table);
  if (rowid) q.integer(2, *rowid);
  std::vector<Holder> stale;
  int rc;
  while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
    const unsigned char* started = sqlite3_column_text(q.s, 2);
    Holder h{sqlite3_column_int64(q.s, 0), sqlite3_column_int64(q.s, 1),
             started ? reinterpret_cast<const char*>(started) : "",
             static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 3))};
    (isAlive(static_cast<long>(h.pid), h.started) ? live : stale).push_back(std::move(h));
  }
  if (rc != SQLITE_DONE) return fail(sqlite3_extended_errcode(conn_));
  for (const Holder& h : stale) {
    Stmt d(conn_, "DELETE FROM record_lock WHERE tbl=?1 AND rid=?2 AND pid=?3 AND token=?4");
    d.text(1, table);
    d.integer(2, h.rowid);
    d.integer(3, h.pid);
    d.integer(4, static_cast<std::int64_t>(h.token));
    if (sqlite3_step(d.s) != SQLITE_DONE) return fail(sqlite3_extended_errcode(conn_));
  }
  return code::ok;
}

bool RecordLocks::isOurs(const Holder& h, std::uint64_t token) {
  return token != 0 && h.token == token && h.pid == self().pid && h.started == self().started;
}

Code RecordLocks::acquire(const std::string& table, std::int64_t rowid, std::uint64_t& token) {
  token = 0;
  if (int rc = connect(true); rc != SQLITE_OK) return fail(rc);
  Hold h;
  if (Code c = hold(h); c != code::ok) return c;
  bool held = false;
  if (Code c = h.heldByOther(table, rowid, 0, held); c != code::ok) return c;
  if (held) return ctx_.fail(code::recordLocked, table);
  const processes::Identity& me = self();
  Stmt ins(conn_, "INSERT INTO record_lock VALUES (?1, ?2, ?3, ?4, ?5)");
  ins.text(1, table);
  ins.integer(2, rowid);
  ins.integer(3, me.pid);
  ins.text(4, me.started);
  ins.integer(5, static_cast<std::int64_t>(++lastToken));
  if (sqlite3_step(ins.s) != SQLITE_DONE) return fail(sqlite3_extended_errcode(conn_));
  if (Code c = h.commit(); c != code::ok) return c;
  token = lastToken;
  return code::ok;
}

void RecordLocks::release(const std::string& table, std::int64_t rowid, std::uint64_t token) {
  // Called on the way out of other calls: their error entries stay as they are.
  const std::vector<ErrorEntry> kept = ctx_.entries;
  Hold h;
  if (hold(h) == code::ok && h.locks_ && h.drop(table, rowid, token) == code::ok) h.commit();
  ctx_.entries = kept;
}

RecordLocks::Hold::~Hold() {
  rollback();
}

void RecordLocks::Hold::rollback() {
  if (locks_) locks_->end(false);
  locks_ = nullptr;
}

Code RecordLocks::Hold::heldByOther(const std::string& table, std::int64_t rowid,
                                    std::uint64_t token, bool& held) {
  held = false;
  if (!locks_) return code::ok;
  std::vector<Holder> live;
  if (Code c = locks_->holders(table, &rowid, live); c != code::ok) return c;
  for (const Holder& h : live) held = held || !isOurs(h, token);
  return code::ok;
}

Code RecordLocks::Hold::lockedRows(const std::string& table, std::set<std::int64_t>& rows) {
  rows.clear();
  if (!locks_) return code::ok;
  std::vector<Holder> live;
  if (Code c = locks_->holders(table, nullptr, live); c != code::ok) return c;
  for (const Holder& h : live) rows.insert(h.rowid);
  return code::ok;
}

Code RecordLocks::Hold::drop(const std::string& table, std::int64_t rowid, std::uint64_t token) {
  if (!locks_ || token == 0) return code::ok;
  Stmt d(locks_->conn_,
         "DELETE FROM record_lock WHERE tbl=?1 AND rid=?2 AND pid=?3 AND started=?4 AND token=?5");
  d.text(1, table);
  d.integer(2, rowid);
  d.integer(3, self().pid);
  d.text(4, self().started);
  d.integer(5, static_cast<std::int64_t>(token));
  if (sqlite3_step(d.s) != SQLITE_DONE) return locks_->fail(sqlite3_extended_errcode(locks_->conn_));
  return code::ok;
}

Code RecordLocks::Hold::commit() {
  if (!locks_) return code::ok;
  RecordLocks* l = locks_;
  locks_ = nullptr;
  if (int rc = sqlite3_exec(l->conn_, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    Code c = l->fail(sqlite3_extended_errcode(l->conn_));
    l->end(false);
    return c;
  }
  l->held_ = false;
  return code::ok;
}

// ---- StatementGuard ----

Code StatementGuard::begin(RecordLocks& locks, sqlite3* db, const std::vector<Target>& targets,
                           bool wholeTables, std::string& refusedTable) {
  finish();
  refused_.clear();
  refusedTable.clear();
  if (Code c = locks.hold(hold_); c != code::ok) return c;
  for (const Target& t : targets) {
    std::set<std::int64_t> rows;
    if (Code c = hold_.lockedRows(t.lockTable, rows); c != code::ok) {
      finish();
      return c;
    }
    if (rows.empty()) continue;
    if (wholeTables) {
      refusedTable = t.lockTable;
      finish();
      return code::ok;
    }
    const auto key = std::make_pair(t.schema, lower(t.table));
    locked_[key].insert(rows.begin(), rows.end());
    names_[key] = t.lockTable;
  }
  if (!locked_.empty()) {
    db_ = db;
    sqlite3_preupdate_hook(db_, &StatementGuard::onChange, this);
  }
  return code::ok;
}

void StatementGuard::onChange(void* self, sqlite3* db, int op, const char* schema,
                              const char* table, long long oldKey, long long) {
  auto* g = static_cast<StatementGuard*>(self);
  // An insert makes a new record; one that replaces an old record reports its delete first.
  if (!g->refused_.empty() || op == SQLITE_INSERT || !schema || !table) return;
  const auto it = g->locked_.find(std::make_pair(std::string(schema), lower(table)));
  if (it == g->locked_.end() || it->second.count(oldKey) == 0) return;
  g->refused_ = g->names_[it->first];
  sqlite3_interrupt(db);  // stops the statement early; the caller rolls back what it did
}

bool StatementGuard::refused(std::string& table) const {
  table = refused_;
  return !refused_.empty();
}

void StatementGuard::finish() {
  if (db_) sqlite3_preupdate_hook(db_, nullptr, nullptr);
  db_ = nullptr;
  // Stale locks the guard cleared stay cleared; it wrote nothing else.
  if (hold_.locks_) {
    Context& ctx = hold_.locks_->ctx_;
    const std::vector<ErrorEntry> kept = ctx.entries;
    hold_.commit();
    ctx.entries = kept;
  }
  locked_.clear();
  names_.clear();
}

}  // namespace engine
