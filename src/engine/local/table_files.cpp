// The local database's table files (directory mode): a file named by a statement found in the
// alias's directory, attached under a schema name of its own (f1, f2..., since SQLite compares
// schema names without regard to case and file names on this system do not), pinned while a
// statement uses it, and detached least recently used first when SQLite's attach limit is
// reached; and the binding of a statement's files, which creates the file CREATE TABLE names.
// A name never leads out of the directory: a file that is a symbolic link is refused, and so is
// one that is no regular file.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "engine/local/decimal_rounding.h"
#include "engine/local/local_database.h"
#include "engine/local/views.h"
#include "engine/sql/tokenizer.h"

namespace engine {
namespace fs = std::filesystem;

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

std::string LocalDatabase::findFile(const std::string& file) const {
  if (!file_.empty()) return tableInDatabaseFile(file).empty() ? std::string() : file_;
  std::error_code ec;
  fs::path exact = fs::path(directory_) / file;
  if (fs::exists(exact, ec)) return exact.string();
  const std::string wanted = sql::upper(file);
  std::string found;
  for (const auto& entry : fs::directory_iterator(directory_, ec)) {
    if (sql::upper(entry.path().filename().string()) != wanted) continue;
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

bool LocalDatabase::detach(const std::string& path) {
  auto it = std::find_if(attached_.begin(), attached_.end(),
                         [&](const Attached& a) { return a.path == path; });
  if (it == attached_.end()) return true;
  rollbackIfOpen();
  dropDecimalScale(*this, it->schema, it->table);
  StmtPtr s;
  if (prepareInternal("DETACH DATABASE ?1", s) != SQLITE_OK) return false;
  sqlite3_bind_text(s.get(), 1, it->schema.c_str(), -1, SQLITE_TRANSIENT);
  internal_ = true;
  int rc = sqlite3_step(s.get());
  internal_ = false;
  if (rc != SQLITE_DONE) return false;
  attached_.erase(it);
  decimalScaleChecks_.clear();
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
    if (sql::upper(n) == sql::upper(base)) {
      a.table = n;
      return code::ok;
    }
  if (names.size() == 1) {
    a.table = names[0];
  } else if (fresh) {
    a.table = base;  // a new file, or an empty one that CREATE TABLE will fill
  } else if (names.empty()) {
    return ctx_->fail(code::tableNotFound, fs::path(a.path).filename().string());
  } else {
    // A database of many tables dropped among the table files: say what it is and where it
    // belongs, as the file is there and "does not exist" alone would mislead.
    return ctx_->fail(code::tableNotFound,
                      fs::path(a.path).filename().string() + " holds " +
                          std::to_string(names.size()) + " tables, none named " + base +
                          ": to use them, point STANDARD1 at the file with TYPE=SQLITE");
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
  decimalScaleChecks_.clear();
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
    // A link could lead out of the directory, or make CREATE TABLE write somewhere else; a
    // FIFO or a device is no table file (reading a FIFO would wait for a writer forever).
    const FileKind kind = path.empty() ? FileKind::Missing : fileKind(path);
    if (!fs::is_directory(path, ec))
      if (Code c = refuseUnusualFile(*ctx_, kind, file); c != code::ok) return c;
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

Code refuseUnusualFile(Context& ctx, FileKind kind, const std::string& name) {
  if (kind == FileKind::Link) return ctx.fail(code::tableNameRefused, name);
  if (kind == FileKind::Special)
    return ctx.fail(code::tableDamaged, name + " is not a regular file.");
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

}  // namespace engine
