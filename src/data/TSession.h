// TSession and TDatabase: the database session. A session owns one engine, starts it at the
// first connection (a failed start is tried again at the next), holds its databases by name
// (ignoring case), connects them (login prompt where the alias asks for one) and turns every
// failed engine call into an EDBEngineError with the message built from the engine's texts.
// User-interface thread only; every engine call blocks it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/Exceptions.h"
#include "engine/engine.h"

class TSession;
class TQuery;
class TLoginPrompt;
class TPasswordPrompt;
class TWaitCursor;
class TCallWatch;
class TIdleWork;

// A database of a session: an alias or a directory path, connected through the engine.
class TDatabase {
 public:
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  TSession* session() const { return session_; }
  const std::string& databaseName() const { return databaseName_; }
  bool temporary() const { return temporary_; }  // made by the session for a data set
  bool connected() const { return handle_ != nullptr; }
  bool keepConnection() const { return keepConnection_; }
  void setKeepConnection(bool on) { keepConnection_ = on; }
  bool loginPrompt() const { return loginPrompt_; }
  void setLoginPrompt(bool on) { loginPrompt_ = on; }
  // Own parameters as "NAME=value" lines ("USER NAME" is the only one read).
  std::vector<std::string>& params() { return params_; }
  // Type "STANDARD" (a directory of table files) or "SQLITE" (one SQLite database file).
  bool isLocal() const { return isLocal_; }
  const std::string& databaseType() const { return type_; }
  int dataSetCount() const { return users_; }  // data sets holding it
  engine::Database* handle() const { return handle_.get(); }

  // Connects (engine start, login prompt, open); failures thrown. Nothing when connected.
  void Open();
  // Disconnects. Must not be called while a data set holds it.
  void Close();

 private:
  friend class TSession;
  TDatabase(TSession* session, std::string name, bool temporary);

  TSession* session_;
  std::string databaseName_;
  bool temporary_;
  bool keepConnection_ = true;
  bool loginPrompt_ = true;
  bool isLocal_ = false;
  std::string type_;
  std::vector<std::string> params_;
  int users_ = 0;
  std::unique_ptr<engine::Database> handle_;
};

class TSession {
 public:
  // A named session; sessions register by name so a data set can find its SessionName.
  explicit TSession(std::string sessionName);
  ~TSession();  // closes its databases, then stops the engine
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  const std::string& sessionName() const { return sessionName_; }
  // The session "Default", made at first use and kept to program end.
  static TSession& defaultSession();
  // The session of a name (ignoring case); empty finds the default. Null when none.
  static TSession* find(std::string_view sessionName);

  bool keepConnections() const { return keepConnections_; }
  void setKeepConnections(bool on) { keepConnections_ = on; }
  bool sqlHourGlass() const { return sqlHourGlass_; }
  void setSQLHourGlass(bool on) { sqlHourGlass_ = on; }
  // The user interface's dialogs and cursors; null (the default) shows nothing, and a login
  // that would need the prompt then fails as cancelled.
  void setLoginPrompt(TLoginPrompt* prompt) { loginPrompt_ = prompt; }
  void setWaitCursor(TWaitCursor* cursor) { waitCursor_ = cursor; }
  // Null (the default): a table password the session lacks fails the open at once.
  void setPasswordPrompt(TPasswordPrompt* prompt) { passwordPrompt_ = prompt; }
  TPasswordPrompt* passwordPrompt() const { return passwordPrompt_; }
  TWaitCursor* waitCursor() const { return waitCursor_; }
  // Asked while an engine call runs long; null (the default): no call is ever cancelled. A
  // cancelled call fails with the engine's "The statement was cancelled." and changes nothing.
  void setCallWatch(TCallWatch* watch) { callWatch_ = watch; }
  // Where queries finish their counts; with none they finish them when they open.
  void setIdleWork(TIdleWork* work) { idleWork_ = work; }
  TIdleWork* idleWork() const { return idleWork_; }

  // Started: the engine is initialised. Open() starts it (once; failures thrown with the
  // initialisation message, leaving the session stopped); Close() closes the queries that
  // hold its databases (dropping unsaved changes), closes every database and stops the engine.
  bool active() const { return active_; }
  void Open();
  void Close();

  // The database of a name: found (ignoring case) or made as a temporary database, connected,
  // and counted as held by one more data set. A failed connection discards a database it made,
  // so the next call starts again (prompt included).
  TDatabase* openDatabase(std::string_view databaseName);
  // Gives a database back: one user fewer; without keep-connection and users it disconnects.
  void closeDatabase(TDatabase* database);
  TDatabase* findDatabase(std::string_view databaseName) const;
  int databaseCount() const { return static_cast<int>(databases_.size()); }

  // The table passwords: they unlock protected tables for the rest of the run. An empty
  // password is ignored; removing one does not close a table already open.
  void addPassword(std::string_view password) { engine_->addPassword(password); }
  void removePassword(std::string_view password) { engine_->removePassword(password); }
  void removeAllPasswords() { engine_->removeAllPasswords(); }

  // Turns a failed engine code into an EDBEngineError (the wait cursor stops first); ok returns.
  // `adjust`, when given, mends each entry before the message is built from them.
  void check(engine::Code code, const std::function<void(TDBError&)>& adjust = {});
  // The engine of this session (started or not).
  engine::Engine& engine() { return *engine_; }

 private:
  friend class TDatabase;
  friend class TQuery;
  void connect(TDatabase& database);

  std::string sessionName_;
  bool keepConnections_ = true;
  bool sqlHourGlass_ = true;
  bool active_ = false;
  TLoginPrompt* loginPrompt_ = nullptr;
  TWaitCursor* waitCursor_ = nullptr;
  TCallWatch* callWatch_ = nullptr;
  TPasswordPrompt* passwordPrompt_ = nullptr;
  TIdleWork* idleWork_ = nullptr;
  std::unique_ptr<engine::Engine> engine_;
  std::vector<std::unique_ptr<TDatabase>> databases_;
  std::vector<TQuery*> clients_;  // queries holding one of the databases
};

// Builds the message of a failed engine call: the initialisation text when the session is not
// started; else the code's text, then for each entry (from 1, while `entry` gives one) the
// code's text when its native number is 0 and its context trimmed, each text once (ignoring
// case), joined with CR LF; else "Engine error $XXXX". Codes print as four upper-case hex digits.
std::string engineErrorMessage(engine::Code code, bool sessionStarted,
                               const std::function<bool(int, engine::ErrorEntry&)>& entry,
                               const std::function<std::string(engine::Code)>& codeText);
