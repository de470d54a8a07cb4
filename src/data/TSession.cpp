// TSession and TDatabase: engine start (retried after a failure), databases by name, the
// connection steps with the login prompt, and engine failures turned into EDBEngineError.
#include "data/TSession.h"

#include <algorithm>
#include <cstdio>

#include "data/Prompts.h"
#include "data/TQuery.h"

namespace {

// Folds only the ASCII letters A to Z; every other byte stays as it is, so non-ASCII letters must
// match exactly.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Different lengths never match; "default" and "DEFAULT" do.
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Four upper-case hex digits with leading zeros, e.g. code 10 gives "000A".
std::string hex4(engine::Code code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(code));
  return buf;
}

// The value of "NAME=value" among lines, ignoring the name's case; empty when absent.
bool findParam(const std::vector<std::string>& lines, std::string_view name, std::string& value) {
  // The first line whose trimmed name matches wins; only the name is trimmed, so "USER NAME = ann"
  // yields " ann". When no line matches, `value` is left untouched and false is returned.
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (equalNoCase(trim(std::string_view(line).substr(0, eq)), name)) {
      value = line.substr(eq + 1);
      return true;
    }
  }
  return false;
}

// A function-local static, so the list exists before any session registers, the default session
// included.
std::vector<TSession*>& registry() {
  static std::vector<TSession*> sessions;
  return sessions;
}

}  // namespace

std::string engineErrorMessage(engine::Code code, bool sessionStarted,
                               const std::function<bool(int, engine::ErrorEntry&)>& entry,
                               const std::function<std::string(engine::Code)>& codeText) {
  // Before the engine has started, only the start failure is reported and no entries are read.
  if (!sessionStarted)
    return "An error occurred while attempting to initialize the database engine "
           "(error $" +
           hex4(code) + ")";
  std::vector<std::string> texts;
  // Skips empty texts and texts already present (ignoring case). If the code's text is "Table is
  // busy." and an entry's context is "table is busy.", one line results.
  const auto add = [&texts](std::string_view text) {
    if (text.empty()) return;
    for (const std::string& t : texts)
      if (equalNoCase(t, text)) return;
    texts.emplace_back(text);
  };
  add(codeText(code));
  engine::ErrorEntry e;
  // Entries are asked for from 1 until `entry` returns false; with no `entry`, only the code's own
  // text is used.
  for (int n = 1; entry && entry(n, e); ++n) {
    if (e.nativeCode == 0) add(codeText(e.code));
    add(trim(e.context));
  }
  // Reached only when the code's text and every entry's text were empty.
  if (texts.empty()) return "Engine error $" + hex4(code);
  std::string message;
  for (const std::string& t : texts) {
    if (!message.empty()) message += "\r\n";
    message += t;
  }
  return message;
}

// ---- TDatabase ----

TDatabase::TDatabase(TSession* session, std::string name, bool temporary)
    : session_(session), databaseName_(std::move(name)), temporary_(temporary) {}

TDatabase::~TDatabase() = default;

void TDatabase::Open() {
  if (!connected()) session_->connect(*this);
}

void TDatabase::Close() {
  // Only the engine connection goes; the user count and the entry in the session stay.
  handle_.reset();
}

// ---- TSession ----

TSession::TSession(std::string sessionName)
    : sessionName_(std::move(sessionName)), engine_(std::make_unique<engine::Engine>()) {
  // Registered at once, so find() sees the session as soon as it exists; the destructor removes
  // it.
  registry().push_back(this);
}

TSession::~TSession() {
  // Closing first lets the queries release their databases while the session is still registered.
  Close();
  auto& r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

TSession& TSession::defaultSession() {
  static TSession session("Default");
  return session;
}

TSession* TSession::find(std::string_view sessionName) {
  // An empty name or "Default" in any case gives the default session, even if another registered
  // session uses that name.
  if (sessionName.empty() || equalNoCase(sessionName, "Default")) return &defaultSession();
  for (TSession* s : registry())
    if (equalNoCase(s->sessionName(), sessionName)) return s;
  return nullptr;
}

void TSession::Open() {
  if (active_) return;
  if (waitCursor_) waitCursor_->startBegins();
  const engine::Code rc = engine_->init();
  if (waitCursor_) waitCursor_->startEnds();
  // active_ stays false, so the next Open() or connection runs the whole start again.
  if (rc != engine::code::ok) {
    // The session stays stopped: the next connection tries the whole start again.
    // The message says only that the start failed; the reason (for a malformed configuration,
    // the line and the file) goes to standard error for whoever set the engine up.
    std::vector<TDBError> entries;
    std::string reason = engine::Engine::codeText(rc);
    engine::ErrorEntry e;
    for (int n = 1; engine_->errorEntry(n, e); ++n) {
      entries.push_back(TDBError{e.code, e.nativeCode, e.context, e.offset, e.length});
      reason += "\n  " + e.context;
    }
    std::fprintf(stderr, "%s\n", reason.c_str());
    // Started is passed as false, so the message is only the start text; the collected entries
    // still travel with the exception.
    throw EDBEngineError(engineErrorMessage(rc, false, nullptr, engine::Engine::codeText), rc,
                         std::move(entries));
  }
  active_ = true;
  // The call-started hook is installed only if sqlHourGlass_ is on at start. The cancel check
  // below reads it on every call.
  if (sqlHourGlass_)
    engine_->setCallStarted([this] {
      if (waitCursor_) waitCursor_->sqlCallStarted();
    });
  engine_->setCancelCheck([this] {
    // The call is still running: the wait cursor stays however long it takes.
    if (sqlHourGlass_ && waitCursor_) waitCursor_->sqlCallStarted();
    return callWatch_ && callWatch_->cancelRequested();
  });
}

void TSession::Close() {
  // Statements and results must be gone before their database and the engine.
  while (!clients_.empty()) clients_.back()->UnPrepare();
  databases_.clear();
  if (active_) {
    // The hooks capture this session, so they are cleared before the engine stops.
    engine_->setCallStarted(nullptr);
    engine_->setCancelCheck(nullptr);
    engine_->shutdown();
    active_ = false;
  }
}

TDatabase* TSession::findDatabase(std::string_view databaseName) const {
  for (const auto& db : databases_)
    if (equalNoCase(db->databaseName(), databaseName)) return db.get();
  return nullptr;
}

TDatabase* TSession::openDatabase(std::string_view databaseName) {
  // A server connection that broke is made again, login prompt included; the data sets still
  // on it lose their statements first (their cursors died with the connection).
  if (TDatabase* lost = findDatabase(databaseName);
      lost && lost->connected() && !lost->handle()->isConnected()) {
    // A copy is iterated because UnPrepare() erases queries from clients_ and can erase a
    // temporary database whose last user leaves.
    for (TQuery* q : std::vector<TQuery*>(clients_))
      if (q->database() == lost) q->UnPrepare();
    // The database is looked up again because it may have been erased while its queries let go.
    if (TDatabase* still = findDatabase(databaseName)) still->Close();
  }
  TDatabase* db = findDatabase(databaseName);
  // Records whether this call made the database, so a failed open removes only a database made
  // here.
  const bool made = db == nullptr;
  if (made) {
    databases_.push_back(std::unique_ptr<TDatabase>(
        new TDatabase(this, std::string(databaseName), /*temporary=*/true)));
    db = databases_.back().get();
    db->setKeepConnection(keepConnections_);
  }
  try {
    db->Open();
  } catch (...) {
    if (made)
      databases_.erase(std::find_if(databases_.begin(), databases_.end(),
                                    [db](const auto& p) { return p.get() == db; }));
    throw;
  }
  // The user is counted only after a successful connection.
  ++db->users_;
  return db;
}

void TSession::closeDatabase(TDatabase* database) {
  if (!database) return;
  if (database->users_ > 0) --database->users_;
  // The database stays connected while any data set holds it or keepConnection is on.
  if (database->users_ > 0 || database->keepConnection()) return;
  database->Close();
  // Erasing destroys the database, so the caller's pointer is invalid afterwards; non-temporary
  // databases stay listed, disconnected.
  if (database->temporary())
    databases_.erase(std::find_if(databases_.begin(), databases_.end(),
                                  [database](const auto& p) { return p.get() == database; }));
}

void TSession::connect(TDatabase& db) {
  Open();
  const std::string& name = db.databaseName();
  engine::SecretText password;
  // The prompt runs only for an alias whose own parameters include "USER NAME" and whose database
  // has loginPrompt on.
  if (engine_->isAlias(name) && db.loginPrompt()) {
    std::vector<std::string> aliasParams;
    check(engine_->aliasParams(name, aliasParams));
    std::string aliasUser;
    if (findParam(aliasParams, "USER NAME", aliasUser)) {
      std::string user;
      // The database's own "USER NAME" is preferred; when it is absent or empty, the alias's value
      // is used.
      findParam(db.params(), "USER NAME", user);
      if (user.empty()) user = aliasUser;
      std::string type;
      engine_->aliasType(name, type);
      // Having no prompt and cancelling the prompt both fail the connection with the same message.
      if (!loginPrompt_ || !loginPrompt_->login(name, user, password, type == "POSTGRESQL"))
        throw EDatabaseError("Cannot connect to database '" + name + "'");
    }
  }
  std::unique_ptr<engine::Database> handle;
  // An empty name, or one containing ':', '\\' or '/', is a directory: "C:\\data" opens with an
  // empty alias and then sets that directory, while "Sales" opens as an alias.
  const bool isPath = name.empty() || name.find_first_of(":\\/") != std::string::npos;
  if (isPath) {
    check(engine_->openDatabase("", password.view(), handle));
    check(handle->setDirectory(name));
  } else {
    check(engine_->openDatabase(name, password.view(), handle));
  }
  db.type_ = handle->type();
  // A SQLite database file is served by the same local engine as a directory of table files.
  db.isLocal_ = equalNoCase(db.type_, "STANDARD") || equalNoCase(db.type_, "SQLITE");
  // The handle is stored last, so connected() stays false if any earlier step throws.
  db.handle_ = std::move(handle);
}

void TSession::check(engine::Code code, const std::function<void(TDBError&)>& adjust) {
  if (code == engine::code::ok) return;
  if (waitCursor_) waitCursor_->sqlCallsStopped();
  std::vector<TDBError> entries;
  engine::ErrorEntry e;
  for (int n = 1; engine_->errorEntry(n, e); ++n) {
    entries.push_back(TDBError{e.code, e.nativeCode, e.context, e.offset, e.length});
    // Each entry is adjusted as it is collected, so the message below is built from the adjusted
    // texts.
    if (adjust) adjust(entries.back());
  }
  // Replays the stored entries to engineErrorMessage; any n outside 1..count returns false, which
  // ends its loop.
  const auto entry = [&entries](int n, engine::ErrorEntry& out) {
    if (n < 1 || n > static_cast<int>(entries.size())) return false;
    const TDBError& t = entries[static_cast<size_t>(n - 1)];
    out = engine::ErrorEntry{t.errorCode, t.nativeError, t.message};
    return true;
  };
  // The message first: the entries move into the exception afterwards.
  std::string message = engineErrorMessage(code, active_, entry, engine::Engine::codeText);
  throw EDBEngineError(std::move(message), code, std::move(entries));
}
