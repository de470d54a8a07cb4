// TQuery: the SQL query data set. Holds the statement lines (SQL), scans them for parameter
// markers, and opens a result by taking its database from a session, preparing the statement
// (live when asked), and running it. Never builds SQL from values itself.
// User-interface thread only; every engine call blocks it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/TDataSet.h"
#include "data/TStrings.h"

class TSession;
class TDatabase;

// One parameter marker of the statement: its name only (no value or type can be given), and
// where it stands in the statement text, in characters (lines ended by CR LF).
struct TParam {
  std::string name;
  int offset = -1;
  int length = 0;
};

class TQuery : public TDataSet {
 public:
  explicit TQuery(std::string name = "Query1");
  ~TQuery() override;

  // Settings. DatabaseName is the alias (or a directory path) opened through the session.
  const std::string& databaseName() const { return databaseName_; }
  void setDatabaseName(std::string name);
  bool requestLive() const { return requestLive_; }
  void setRequestLive(bool on) { requestLive_ = on; }
  bool paramCheck() const { return paramCheck_; }
  void setParamCheck(bool on) { paramCheck_ = on; }
  bool constrained() const { return constrained_; }
  void setConstrained(bool on) { constrained_ = on; }
  bool cachedUpdates() const { return cachedUpdates_; }
  void setCachedUpdates(bool on) { cachedUpdates_ = on; }
  bool uniDirectional() const { return uniDirectional_; }
  void setUniDirectional(bool on) { uniDirectional_ = on; }
  // The session by name; empty means the default session "Default".
  const std::string& sessionName() const { return sessionName_; }
  void setSessionName(std::string name);

  // The statement lines. Every change closes the data set, releases the prepared statement and
  // rebuilds the prepared text and Params (when ParamCheck is on).
  TStrings& SQL() { return sql_; }
  const TStrings& SQL() const { return sql_; }
  // The text the engine receives: markers replaced by "?", "::" outside quotes by ":".
  const std::string& preparedText() const { return preparedText_; }
  const std::vector<TParam>& params() const { return params_; }
  int paramCount() const { return static_cast<int>(params_.size()); }

  // Prepared: whether the engine holds a prepared statement for the text. Prepare() takes the
  // database and prepares (failures thrown, as for Open); UnPrepare() releases it.
  bool prepared() const;
  void setPrepared(bool on) { on ? Prepare() : UnPrepare(); }
  void Prepare();
  void UnPrepare();

  // The database held while prepared or open; null otherwise.
  TDatabase* database() const { return database_; }
  TSession* session() const;  // the session of SessionName; null when there is none

 protected:
  std::unique_ptr<engine::Cursor> openCursor() override;
  void closeCursor() override;
  TIdleWork* idleWork() const override;
  void check(engine::Code code) override;

 private:
  void sqlChanged();
  void takeDatabase();
  void releaseAll();
  void prepareAsking(engine::Statement& statement);
  [[noreturn]] void unknownParamType(const TParam& param) const;

  std::string databaseName_;
  bool requestLive_ = false;
  bool paramCheck_ = true;
  bool constrained_ = false;
  bool cachedUpdates_ = false;
  bool uniDirectional_ = false;
  std::string sessionName_;
  TStrings sql_;
  std::string preparedText_;
  std::vector<std::pair<std::size_t, std::size_t>> anchors_;  // see TParamAnchors
  std::vector<TParam> params_;
  TDatabase* database_ = nullptr;
  TSession* heldSession_ = nullptr;
  std::unique_ptr<engine::Statement> statement_;
};
