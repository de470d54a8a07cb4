// Changing a table file's protection: VACUUM INTO a new file beside it (through the encrypting
// VFS when a password is set), made durable, then renamed over the old file while a write
// transaction on the old file keeps every other writer out. The new file is named for this
// process (leftovers.h), so what a crash leaves is removed when the directory is next opened.
#include "engine/local/protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "engine/crypt/vfs.h"
#include "engine/local/leftovers.h"
#include "engine/local/record_locks.h"
#include "engine/sql/tokenizer.h"

namespace engine {
namespace fs = std::filesystem;
namespace {

bool syncPath(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A write transaction on the table file through a connection of its own: other connections,
// of this process or another, can read but not write until it ends.
struct WriterGuard {
  sqlite3* conn = nullptr;
  int open(const std::string& path) {
    int rc =
        sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(conn, 1);
      sqlite3_busy_timeout(conn, 0);
      rc = sqlite3_exec(conn, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    return rc;
  }
  ~WriterGuard() {
    if (!conn) return;
    sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(conn);
  }
};

}  // namespace

Code changeProtection(LocalDatabase& db, const sql::Plan& plan, const Bound& bound) {
  Context& ctx = db.ctx();
  const std::string& path = bound.paths[plan.target];
  const std::string& schema = bound.schemas[plan.target];
  const std::string& name = plan.files[plan.target];
  if (db.isPinnedByOthers(path, 1))
    return ctx.fail(code::recordLocked, "The table " + name + " is in use.");
  // A record another holder has locked would have its edit posted to the old file: refused,
  // and the lock file is held until the new file is in place, so no lock is taken meanwhile.
  StatementGuard locks;
  std::string lockedTable;
  if (Code c = locks.begin(db.recordLocks(), db.handle(),
                           {{db.lockName(path, bound.tables[plan.target]), schema,
                             bound.tables[plan.target]}},
                           true, lockedTable);
      c != code::ok)
    return c;
  if (!lockedTable.empty()) return ctx.fail(code::recordLocked, name);
  const bool set = plan.protection == sql::Plan::Protection::Set;
  // Named for this process: should it die before the rename, whoever opens the directory next
  // removes the file, which after DROP PASSWORD holds the table in the clear.
  const std::string fresh = writingName(path);
  std::error_code ec;
  removeLeftovers(fs::path(path).parent_path().string());
  fs::remove(fresh, ec);
  fs::remove(fresh + "-journal", ec);
  crypt::Secret key;
  std::uint8_t salt[crypt::kSaltBytes];
  if (set) {
    randombytes_buf(salt, sizeof salt);
    if (!ctx.passwords.keyFor(plan.password, salt, key))
      return ctx.fail(code::internalError, "Not enough memory to derive the table key.");
    crypt::registerKey(fresh, salt, key);
  }
  auto fail = [&](Code c) {
    crypt::forgetKey(fresh);
    fs::remove(fresh, ec);
    fs::remove(fresh + "-journal", ec);
    return c;
  };

  WriterGuard guard;
  if (int rc = guard.open(path); rc != SQLITE_OK) return fail(ctx.failSqlite(guard.conn, rc, name));
  // Room at the end of every page for the cipher; SQLite keeps the larger of this and what the
  // file has, so a file made plain keeps its room and stays a valid database.
  int reserve = crypt::kReserve;
  sqlite3_file_control(db.handle(), schema.c_str(), SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  if (Code c = db.makeRoom(); c != code::ok) return fail(c);  // VACUUM INTO attaches one file
  // Run as the engine's own statement: VACUUM INTO attaches the new file, which the
  // authorizer refuses to the user's statements. The path is a quoted literal.
  std::string literal = "'";
  for (char ch : fresh) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
  literal += "'";
  if (Code c = db.execInternal("VACUUM " + sql::quoteIdent(schema) + " INTO " + literal);
      c != code::ok)
    return fail(c);
  if (!syncPath(fresh, false)) return fail(ctx.fail(code::ioError, name));
  db.detach(path);
  if (std::rename(fresh.c_str(), path.c_str()) != 0) return fail(ctx.fail(code::ioError, name));
  syncPath(fs::path(path).parent_path().string(), true);
  crypt::forgetKey(fresh);
  if (set) {
    crypt::registerKey(path, salt, key);
  } else {
    crypt::forgetKey(path);
  }
  return code::ok;
}

}  // namespace engine
