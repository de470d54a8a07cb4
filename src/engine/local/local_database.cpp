// The local database: one SQLite connection whose main database is a private temporary file,
// with the table files attached under generated schema names (f1, f2...), since SQLite compares
// schema names without regard to case and file names on this system do not.
#include "engine/local/local_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "engine/local/cursors/copy_stream.h"
#include "engine/crypt/vfs.h"
#include "engine/local/local_statement.h"
#include "engine/local/sample.h"
#include "engine/sql/text_rules.h"
#include "engine/local/views.h"
#include "engine/sql/tokenizer.h"

namespace engine {
namespace fs = std::filesystem;

namespace {
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper((unsigned char)c));
  return s;
}
}  // namespace

Pins& Pins::operator=(Pins&& o) noexcept {
  if (this != &o) {
    release();
    db = o.db;
    paths = std::move(o.paths);
    o.db = nullptr;
  }
  return *this;
}

void Pins::release() {
  if (db)
    for (const std::string& p : paths) db->unpin(p);
  paths.clear();
  db = nullptr;
}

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
  if (!crypt::installVfs()) return ctx_->fail(code::internalError, "The encryption library failed.");
  // In database-file mode the main database is the user's file (database_file.cpp). Else
  // no-follow: SQLite attaches files with the main connection's flags, so a table file that is
  // a symbolic link is never opened, and never created through a dangling one.
  int rc = file_.empty() ? sqlite3_open_v2("", &db_,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                               SQLITE_OPEN_NOFOLLOW,
                                           nullptr)
                         : openDatabaseFile();
  if (rc != SQLITE_OK) return ctx_->failSqlite(db_, rc, file_);
  sqlite3_extended_result_codes(db_, 1);
  ctx_->watch(db_);
  sqlite3_busy_timeout(db_, 0);  // a lock held elsewhere is refused at once, never waited for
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

std::string LocalDatabase::findFile(const std::string& file) const {
  if (!file_.empty()) return tableInDatabaseFile(file).empty() ? std::string() : file_;
  std::error_code ec;
  fs::path exact = fs::path(directory_) / file;
  if (fs::exists(exact, ec)) return exact.string();
  const std::string wanted = upper(file);
  std::string found;
  for (const auto& entry : fs::directory_iterator(directory_, ec)) {
    if (upper(entry.path().filename().string()) != wanted) continue;
    if (!found.empty()) return {};  // two files differ only by case: neither is meant
    found = entry.path().string();
  }
  return found;
}

LocalDatabase::Attached* LocalDatabase::find(const std::string& path) {
  for (Attached& a : attached_)
    if (a.path == path) return &a;
  return nullptr;
}

void LocalDatabase::pin(const std::string& path) {
  if (Attached* a = find(path)) a->pins++;
}

void LocalDatabase::unpin(const std::string& path) {
  if (Attached* a = find(path); a && a->pins > 0) a->pins--;
}

bool LocalDatabase::isPinnedByOthers(const std::string& path, int ownPins) const {
  for (const Attached& a : attached_)
    if (a.path == path) return a.pins > ownPins;
  return false;
}

std::vector<std::string> LocalDatabase::attachedSchemas() const {
  std::vector<std::string> out;
  for (const Attached& a : attached_) out.push_back(a.schema);
  return out;
}

bool LocalDatabase::hasMoved(const std::string& schema) {
  int moved = 0;
  return sqlite3_file_control(db_, schema.c_str(), SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved;
}

std::vector<std::pair<std::string, std::string>> LocalDatabase::attachedFiles() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Attached& a : attached_) out.emplace_back(a.schema, a.path);
  return out;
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

bool LocalDatabase::detach(const std::string& path) {
  auto it = std::find_if(attached_.begin(), attached_.end(),
                         [&](const Attached& a) { return a.path == path; });
  if (it == attached_.end()) return true;
  rollbackIfOpen();
  StmtPtr s;
  if (prepareInternal("DETACH DATABASE ?1", s) != SQLITE_OK) return false;
  sqlite3_bind_text(s.get(), 1, it->schema.c_str(), -1, SQLITE_TRANSIENT);
  internal_ = true;
  int rc = sqlite3_step(s.get());
  internal_ = false;
  if (rc != SQLITE_DONE) return false;
  attached_.erase(it);
  return true;
}

Code LocalDatabase::makeRoom() {
  const int limit = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1);
  while (static_cast<int>(attached_.size()) >= limit) {
    Attached* oldest = nullptr;
    for (Attached& a : attached_)
      if (a.pins == 0 && (!oldest || a.lastUse < oldest->lastUse)) oldest = &a;
    if (!oldest)
      return ctx_->fail(code::tooManyTables,
                        "At most " + std::to_string(limit) + " table files can be open at once.");
    if (!detach(oldest->path)) return ctx_->failSqlite(db_, sqlite3_errcode(db_));
  }
  return code::ok;
}

// The table a file holds: the one named like the file, else the only table in it. Reading the
// schema here also finds a file that is not a table file before any statement runs on it.
Code LocalDatabase::tableInFile(Attached& a, const std::string& base, bool fresh) {
  StmtPtr s;
  int rc = prepareInternal(
      "SELECT name FROM " + sql::quoteIdent(a.schema) +
          ".sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
      s);
  std::vector<std::string> names;
  if (rc == SQLITE_OK)
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
  if (rc != SQLITE_DONE) return ctx_->failSqlite(db_, rc, fs::path(a.path).filename().string());
  for (const std::string& n : names)
    if (upper(n) == upper(base)) {
      a.table = n;
      return code::ok;
    }
  if (names.size() == 1) {
    a.table = names[0];
  } else if (fresh) {
    a.table = base;  // a new file, or an empty one that CREATE TABLE will fill
  } else {
    return ctx_->fail(code::tableNotFound, fs::path(a.path).filename().string());
  }
  return code::ok;
}

Code LocalDatabase::attachPath(const std::string& path, bool create, std::string& schema,
                               std::string& table, const std::string& base) {
  if (Attached* a = find(path); a && a->pins == 0 && hasMoved(a->schema)) {
    // Another run replaced the file (a password set, changed or dropped, or the table dropped
    // and made again): the attachment still reads the old, deleted file and SQLite refuses to
    // write it, so the file is attached afresh and its password asked for again. A file an
    // open result still reads keeps its attachment until the result closes.
    detach(path);
  }
  if (Attached* a = find(path)) {
    a->lastUse = ++clock_;
    schema = a->schema;
    table = a->table;
    return code::ok;
  }
  const std::string name = fs::path(path).filename().string();
  // A protected file opens only with a password of the session (its key goes to the VFS).
  if (Code c = ctx_->passwords.unlock(path); c != code::ok) return ctx_->fail(c, name);
  if (Code c = makeRoom(); c != code::ok) return c;
  Attached a{path, std::string("f").append(std::to_string(++schemaCounter_)), {}, 0, ++clock_};
  StmtPtr s;
  int rc = prepareInternal("ATTACH DATABASE ?1 AS ?2", s);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s.get(), 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.get(), 2, a.schema.c_str(), -1, SQLITE_TRANSIENT);
    internal_ = true;
    rc = sqlite3_step(s.get());
    internal_ = false;
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    Code c = ctx_->failSqlite(db_, rc, name);
    s.reset();
    StmtPtr d;
    if (prepareInternal("DETACH DATABASE ?1", d) == SQLITE_OK) {
      sqlite3_bind_text(d.get(), 1, a.schema.c_str(), -1, SQLITE_TRANSIENT);
      internal_ = true;
      sqlite3_step(d.get());
      internal_ = false;
    }
    return c == code::ok ? code::ioError : c;
  }
  attached_.push_back(a);
  if (Code c = tableInFile(attached_.back(), base, create); c != code::ok) {
    detach(path);  // the next statement starts from a clean attach
    return c;
  }
  schema = attached_.back().schema;
  table = attached_.back().table;
  return code::ok;
}

Code LocalDatabase::bind(const sql::Plan& plan, Bound& out, std::size_t* failed) {
  out = Bound{};
  out.pins.db = this;
  if (!file_.empty()) return bindInDatabaseFile(plan, out, failed);
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    if (failed) *failed = i;
    if (std::optional<Code> view = bindView(*this, plan, i, out)) {
      if (*view == code::ok) out.names.push_back(out.tables.back());
      if (*view == code::ok) continue;
      return *view;
    }
    const std::string& file = plan.files[i];
    const bool createTarget =
        plan.kind == sql::StatementKind::CreateTable && static_cast<int>(i) == plan.target;
    std::string path = findFile(file);
    std::error_code ec;
    // A link could lead out of the directory, or make CREATE TABLE write somewhere else.
    if (!path.empty() && fs::is_symlink(path, ec)) return ctx_->fail(code::tableNameRefused, file);
    bool create = false;
    if (createTarget) {
      if (path.empty()) {
        path = (fs::path(directory_) / file).string();
        create = true;
      } else if (fs::file_size(path, ec) == 0 && !ec) {
        create = true;  // an empty file left behind holds no table yet
      } else if (!plan.ifNotExists) {
        return ctx_->fail(code::tableExists, file);
      }
    } else if (path.empty()) {
      return ctx_->fail(code::tableNotFound, file);
    }
    if (fs::is_directory(path, ec)) return ctx_->fail(code::tableNotFound, file);
    const bool existed = fs::exists(path, ec);
    std::string schema, table;
    const std::string base = file.substr(0, file.size() - 3);
    Code c = attachPath(path, create, schema, table, base);
    if (!existed && fs::exists(path, ec)) out.createdPaths.push_back(path);
    if (c != code::ok) {
      for (const std::string& p : out.createdPaths) removeCreatedFile(p);
      out.createdPaths.clear();
      return c;
    }
    pin(path);
    out.pins.paths.push_back(path);
    out.paths.push_back(path);
    out.schemas.push_back(schema);
    out.tables.push_back(table);
    out.names.push_back(file);
  }
  return code::ok;
}

void LocalDatabase::removeCreatedFile(const std::string& path) {
  // Only a file this engine just created, and only while it holds no table.
  Attached* a = find(path);
  if (a && a->pins > 0) return;
  detach(path);
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(path + "-journal", ec);
}

Value readValue(sqlite3_stmt* stmt, int i, FieldKind kind) {
  const int type = sqlite3_column_type(stmt, i);
  if (type == SQLITE_NULL) return std::monostate{};
  auto text = [&] {
    const unsigned char* p = sqlite3_column_text(stmt, i);
    return std::string(p ? reinterpret_cast<const char*>(p) : "", sqlite3_column_bytes(stmt, i));
  };
  auto bytes = [&] {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
    return Bytes(p, p + sqlite3_column_bytes(stmt, i));
  };
  // A cell may hold a value of another kind than its column's (a table of another program):
  // text and bytes in a number column, or a fraction in a whole-number column, come as they
  // are, so the field shows them as text rather than as a number they are not.
  const bool foreign = type == SQLITE_TEXT || type == SQLITE_BLOB;
  switch (kind) {
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::LargeInt:
    case FieldKind::AutoInc:
    case FieldKind::Boolean:
      if (foreign) return text();
      if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt, i);
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case FieldKind::Float:
    case FieldKind::Currency:
    case FieldKind::Bcd:
      if (foreign) return text();
      return sqlite3_column_double(stmt, i);
    case FieldKind::String:
    case FieldKind::Memo:
    case FieldKind::Date:
    case FieldKind::Time:
    case FieldKind::DateTime:
      return text();
    case FieldKind::Blob:
      return bytes();
    case FieldKind::Unknown:
      break;
  }
  switch (type) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT:
      return text();
    default:
      return bytes();
  }
}

int bindValue(sqlite3_stmt* stmt, int i, const Value& v) {
  if (std::holds_alternative<std::int64_t>(v))
    return sqlite3_bind_int64(stmt, i, std::get<std::int64_t>(v));
  if (std::holds_alternative<double>(v)) return sqlite3_bind_double(stmt, i, std::get<double>(v));
  if (const auto* s = std::get_if<std::string>(&v))
    return sqlite3_bind_text64(stmt, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (const auto* b = std::get_if<Bytes>(&v))
    return sqlite3_bind_blob64(stmt, i, b->data(), b->size(), SQLITE_TRANSIENT);
  return sqlite3_bind_null(stmt, i);
}

}  // namespace engine
