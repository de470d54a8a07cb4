// TQuery: statement lines, parameter scan and the opening steps: database from the session,
// empty-statement check, prepare (live when asked), parameter check, execute (see TQuery.h).
#include "data/TQuery.h"

#include <algorithm>

#include "data/ParamScan.h"
#include "data/Prompts.h"
#include "data/TSession.h"

TQuery::TQuery(std::string name) : TDataSet(std::move(name)) {
  sql_.setOnChange([this] { sqlChanged(); });
}

TQuery::~TQuery() {
  Close();
  releaseAll();
}

void TQuery::setDatabaseName(std::string name) {
  if (name == databaseName_) return;
  Close();
  releaseAll();
  databaseName_ = std::move(name);
}

void TQuery::setSessionName(std::string name) {
  if (name == sessionName_) return;
  Close();
  releaseAll();
  sessionName_ = std::move(name);
}

TSession* TQuery::session() const {
  return heldSession_ ? heldSession_ : TSession::find(sessionName_);
}

TIdleWork* TQuery::idleWork() const {
  TSession* s = session();
  return s ? s->idleWork() : nullptr;
}

void TQuery::sqlChanged() {
  Close();
  UnPrepare();
  const std::string text = sql_.text();
  params_.clear();
  if (paramCheck_) {
    TParamScan scan = scanParams(text);
    preparedText_ = std::move(scan.preparedText);
    anchors_ = std::move(scan.anchors);
    for (std::size_t i = 0; i < scan.names.size(); ++i)
      params_.push_back(
          TParam{std::move(scan.names[i]), scan.places[i].offset, scan.places[i].length});
  } else {
    preparedText_ = text;
    anchors_.clear();
  }
}

bool TQuery::prepared() const {
  return statement_ != nullptr;
}

void TQuery::takeDatabase() {
  if (database_) return;
  TSession* s = TSession::find(sessionName_);
  if (!s) throw EDatabaseError("Session name " + sessionName_ + " not found");
  database_ = s->openDatabase(databaseName_);
  heldSession_ = s;
  s->clients_.push_back(this);
}

void TQuery::Prepare() {
  if (statement_) return;
  takeDatabase();
  try {
    if (sql_.isEmpty()) databaseError("No SQL statement available");
    std::unique_ptr<engine::Statement> statement;
    check(database_->handle()->allocStatement(statement));
    statement->setLiveRequest(requestLive_ && !cachedUpdates_);
    prepareAsking(*statement);
    statement_ = std::move(statement);
  } catch (...) {
    releaseAll();
    throw;
  }
}

// A table whose password the session lacks: the prompt's OK tries again (a wrong password
// brings the prompt back), Cancel fails with the engine's message for the table.
void TQuery::prepareAsking(engine::Statement& statement) {
  for (;;) {
    const engine::Code rc = statement.prepare(preparedText_);
    TPasswordPrompt* prompt = heldSession_->passwordPrompt();
    if (rc != engine::code::needPassword || !prompt) return check(rc);
    std::exception_ptr failure;
    try {
      check(rc);
    } catch (const EDBEngineError&) {
      failure = std::current_exception();  // the message built before the dialog runs
    }
    if (!prompt->enterPassword(*heldSession_)) std::rethrow_exception(failure);
  }
}

void TQuery::UnPrepare() {
  if (active()) Close();
  releaseAll();
}

std::unique_ptr<engine::Cursor> TQuery::openCursor() {
  Prepare();
  try {
    if (!params_.empty()) unknownParamType(params_.front());
    std::unique_ptr<engine::Cursor> cursor;
    check(statement_->execute(cursor));
    if (!cursor) {
      if (TWaitCursor* w = heldSession_->waitCursor()) w->sqlCallsStopped();
      throw ENoResultSet("Error creating cursor handle");
    }
    return cursor;
  } catch (...) {
    releaseAll();
    throw;
  }
}

// No parameter can be given a value or a type: the first marker fails the open, saying where
// it stands as the engine says it of an unbound "?".
void TQuery::unknownParamType(const TParam& param) const {
  const std::string text = sql_.text();
  const std::string prefix = name().empty() ? std::string() : name() + ": ";
  throw EParameterError(prefix + "Field '" + param.name + "' is of an unknown type.\r\n" +
                            "Parameter " + charSpan(text, param.offset, param.length) + " " +
                            lineAndColumn(text, param.offset),
                        param.offset, param.length);
}

void TQuery::closeCursor() {
  releaseAll();
}

void TQuery::releaseAll() {
  statement_.reset();
  if (database_) {
    auto& clients = heldSession_->clients_;
    clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
    heldSession_->closeDatabase(database_);
    database_ = nullptr;
  }
  heldSession_ = nullptr;
}

void TQuery::check(engine::Code code) {
  if (code == engine::code::ok) return;
  TSession* s = session();
  if (!s)
    throw EDBEngineError(engineErrorMessage(code, true, nullptr, engine::Engine::codeText), code,
                         {});
  if (anchors_.empty()) return s->check(code);
  // The engine placed the fault in the prepared text; the user wrote the statement lines.
  const std::string text = sql_.text();
  s->check(code, [&](TDBError& entry) {
    if (entry.offset < 0) return;
    placeInText(text, preparedText_, anchors_, entry.offset, entry.length);
    const std::size_t where = entry.message.rfind(" (line ");
    if (where != std::string::npos && entry.message.back() == ')')
      entry.message = entry.message.substr(0, where) + " " + lineAndColumn(text, entry.offset);
  });
}
