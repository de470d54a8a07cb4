// The local database's connection (local_database.h): one SQLite connection whose main database
// is a private temporary file (or, in database-file mode, the user's file), opened through the
// encrypting VFS and set up once: SQLite's defensive settings, the engine's SQL functions and
// text rules, and the authorizer that keeps user statements from ATTACH, DETACH and transaction
// control. Also the directory it reads, preparing statements, and the bookkeeping of the copies
// that read the same files on the worker thread. The table files themselves: table_files.cpp.
#include "engine/local/local_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "engine/crypt/vfs.h"
#include "engine/local/cursors/copy_stream.h"
#include "engine/local/leftovers.h"
#include "engine/local/local_statement.h"
#include "engine/local/sample.h"
#include "engine/sql/decimals.h"
#include "engine/sql/text_rules.h"

namespace engine {
namespace fs = std::filesystem;

LocalDatabase::LocalDatabase(std::shared_ptr<Context> ctx, std::string directory,
                             std::string databaseFile)
    : ctx_(std::move(ctx)), directory_(std::move(directory)), file_(std::move(databaseFile)) {}

LocalDatabase::~LocalDatabase() {
  for (CopyStream* copy : copies_) copy->stop();
  // Statements made by the engine itself are finalized by their owners; close even if a
  // forgotten statement remains, so the file handles go.
  if (db_) sqlite3_close_v2(db_);
}

Code LocalDatabase::open() {
  // The main database is a private temporary file: nothing of the user's lives there, but
  // the temporary copies of results spill to disk instead of memory.
  // Every connection of the process, this one's attached files and any other, then opens
  // table files through the encrypting VFS.
  if (!crypt::installVfs())
    return ctx_->fail(code::internalError, "The encryption library failed.");
  // Before anything else: a table some run was writing in the clear when it died goes.
  if (file_.empty() && !directory_.empty()) removeLeftovers(directory_);
  // In database-file mode the main database is the user's file (database_file.cpp). Else
  // no-follow: SQLite attaches files with the main connection's flags, so a table file that is
  // a symbolic link is never opened, and never created through a dangling one.
  int rc = file_.empty()
               ? sqlite3_open_v2("", &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                 nullptr)
               : openDatabaseFile();
  if (rc != SQLITE_OK) return ctx_->failSqlite(db_, rc, file_);
  sqlite3_extended_result_codes(db_, 1);
  ctx_->watch(db_);  // and a file another connection holds a moment is waited for
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
  // Direct-only: no schema, view or trigger of a table file can call it.
  sqlite3_create_function_v2(
      db_, "tarvelin_keep_key", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this,
      [](sqlite3_context* c, int, sqlite3_value** argv) {
        auto* self = static_cast<LocalDatabase*>(sqlite3_user_data(c));
        if (KeySink* sink = self->keySink_) {
          sink->last = sqlite3_value_int64(argv[0]);
          if (sink->index++ % sink->stride == 0) sink->out->push_back(sink->last);
          if ((sink->index & 255) == 0 && std::chrono::steady_clock::now() > sink->deadline) {
            sink->stopped = true;
            sqlite3_result_error(c, "piece over", -1);
            return;
          }
        }
        sqlite3_result_null(c);
      },
      nullptr, nullptr, nullptr);
  if (int trc = registerTextRules(db_); trc != SQLITE_OK) return ctx_->failSqlite(db_, trc);
  if (int drc = decimals::registerFunctions(db_); drc != SQLITE_OK)
    return ctx_->failSqlite(db_, drc);
  execInternal("PRAGMA temp_store=FILE");
  sqlite3_set_authorizer(db_, &LocalDatabase::authorize, this);
  return file_.empty() ? code::ok : checkDatabaseFile();
}

int LocalDatabase::authorize(void* self, int action, const char*, const char* arg2, const char*,
                             const char*) {
  auto* d = static_cast<LocalDatabase*>(self);
  if (d->internal_) return SQLITE_OK;
  switch (action) {
    // fts3_tokenizer() hands out the address of code in this process.
    case SQLITE_FUNCTION:
      if (!arg2 || sqlite3_stricmp(arg2, "fts3_tokenizer") != 0) return SQLITE_OK;
      d->denied_ = true;
      return SQLITE_DENY;
    // PRAGMA statements are refused by the dialect; SQLite's own nested checks (ALTER TABLE
    // ADD with a CHECK runs a quick_check) must still pass.
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      d->denied_ = true;
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

Code checkDirectory(Context& ctx, const std::string& path) {
  struct stat st {};
  if (path.empty() || path.find('\0') != std::string::npos)
    return ctx.fail(code::directoryUnreachable, path);
  if (stat(path.c_str(), &st) != 0)
    return ctx.fail(errno == EACCES ? code::directoryDenied : code::directoryUnreachable, path);
  if (!S_ISDIR(st.st_mode)) return ctx.fail(code::directoryUnreachable, path);
  if (faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
    return ctx.fail(code::directoryDenied, path);
  return code::ok;
}

Code LocalDatabase::setDirectory(std::string_view path) {
  ctx_->begin();
  if (!file_.empty())
    return ctx_->fail(code::aliasTypeUnsupported, "A database file has no directory of tables.");
  if (Code c = checkDirectory(*ctx_, std::string(path)); c != code::ok) return c;
  for (const Attached& a : attached_)
    if (a.pins > 0) return ctx_->fail(code::recordLocked, "The database is in use.");
  while (!attached_.empty()) detach(attached_.back().path);
  recordLocks_.reset();
  // The real path: table files are opened without following links, the directory's included.
  std::error_code ec;
  directory_ = fs::canonical(fs::path(path), ec).string();
  removeLeftovers(directory_);
  return code::ok;
}

RecordLocks& LocalDatabase::recordLocks() {
  if (!recordLocks_)
    recordLocks_ = std::make_unique<RecordLocks>(
        *ctx_, file_.empty() ? RecordLocks::fileForDirectory(directory_)
                             : RecordLocks::fileForDatabase(file_));
  return *recordLocks_;
}

Code LocalDatabase::allocStatement(std::unique_ptr<Statement>& out) {
  ctx_->begin();
  if (directory_.empty()) return ctx_->fail(code::directoryUnreachable, "No directory is set.");
  std::error_code ec;
  if (builtIn_ && !fs::exists(directory_, ec) && !ec) {
    // The user deleted the folder to start again: the files still attached are the deleted
    // ones, so they go, and the folder comes back with its sample table.
    for (std::size_t i = attached_.size(); i-- > 0;)
      if (attached_[i].pins == 0) detach(attached_[i].path);
    fs::create_directories(directory_, ec);
    if (fs::is_directory(directory_, ec))
      if (Code c = seedSampleTable(*this); c != code::ok) return c;
    ctx_->begin();
  }
  if (Code c = checkDirectory(*ctx_, directory_); c != code::ok) return c;
  out = std::make_unique<LocalStatement>(*this);
  return code::ok;
}

bool LocalDatabase::canWrite(const std::string& schema, const std::string& path) const {
  return sqlite3_db_readonly(db_, schema.c_str()) == 0 &&
         faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 &&
         faccessat(AT_FDCWD, directory_.c_str(), W_OK, AT_EACCESS) == 0;
}

int LocalDatabase::prepareInternal(const std::string& text, StmtPtr& out) {
  sqlite3_stmt* s = nullptr;
  internal_ = true;
  int rc = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &s, nullptr);
  internal_ = false;
  out.reset(s);
  return rc;
}

Code LocalDatabase::prepareUser(const std::string& text, StmtPtr& out, std::string_view table,
                                int* errorAt) {
  sqlite3_stmt* s = nullptr;
  denied_ = false;
  int rc = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &s, nullptr);
  out.reset(s);
  if (rc != SQLITE_OK && denied_) return ctx_->fail(code::notPermitted, sqlite3_errmsg(db_), rc);
  if (rc != SQLITE_OK) {
    if (errorAt) {
      *errorAt = sqlite3_error_offset(db_);
      // SQLite gives no place for a statement that stops short: the fault is at its end.
      if (*errorAt < 0 && std::string_view(sqlite3_errmsg(db_)) == "incomplete input")
        *errorAt = static_cast<int>(text.size());
    }
    return ctx_->failSqlite(db_, rc, table);
  }
  if (!s) return ctx_->fail(code::syntaxError, "The statement is empty.");
  return code::ok;
}

Code LocalDatabase::execInternal(const std::string& text) {
  internal_ = true;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  internal_ = false;
  return rc == SQLITE_OK ? code::ok : ctx_->failSqlite(db_, rc);
}

void LocalDatabase::rollbackIfOpen() {
  if (!sqlite3_get_autocommit(db_)) {
    internal_ = true;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    internal_ = false;
  }
}

void LocalDatabase::removeCopy(CopyStream* copy) {
  copies_.erase(std::remove(copies_.begin(), copies_.end(), copy), copies_.end());
}

Code LocalDatabase::settleCopies() {
  for (CopyStream* copy : copies_)
    while (!copy->waitSourceDone(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))
      if (ctx_->shouldStop()) {
        for (CopyStream* other : copies_) other->stop();
        return ctx_->failStopped(SQLITE_INTERRUPT);
      }
  return code::ok;
}

}  // namespace engine
