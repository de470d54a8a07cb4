// What every object of one engine shares: the error entries of the last failed call, the
// call-started hook and the watch over long calls (cancel, free disk). Also the mapping of
// SQLite's result codes onto engine codes. Single-threaded, like the whole engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypt/keys.h"
#include "engine/engine.h"
#include "engine/sql/dialect.h"

struct sqlite3;

namespace engine {

struct Context {
  std::vector<ErrorEntry> entries;
  std::function<void()> callStarted;
  std::function<bool()> cancelCheck;   // see Engine::setCancelCheck
  Keyring passwords;                   // the session's table passwords; see Engine::addPassword
  // The free space, in bytes, a call must leave on the temporary files' disk; -1 for the
  // default (see Engine::setFreeSpaceMargin).
  std::int64_t freeSpaceMargin = -1;
  std::string tempDirectory;  // where SQLite keeps the temporary copies; empty until known

  // Every public call starts here: the entries of an earlier failure are dropped.
  void begin() {
    entries.clear();
    callStart = lastAsk = lastDiskCheck = std::chrono::steady_clock::now();
    busySince = {};
    stop = Stop::none;
  }
  // A call that does database work. A local call is not reported: the wait cursor is for
  // server calls, which wait on the network and on other users.
  void beginWork() { begin(); }
  // A call that goes to a database server also tells the session (its wait cursor).
  void beginServerWork() {
    begin();
    if (callStarted) callStarted();
  }
  // Records an entry and returns its code, so a failing path reads `return ctx.fail(...)`.
  Code fail(Code code, std::string_view context, int native = 0);
  // Records SQLite's last error on `db` (code mapped from `rc`) and returns the engine code.
  Code failSqlite(sqlite3* db, int rc, std::string_view table = {});
  // The same for a failure whose message was taken from its connection earlier.
  Code failSqlite(int rc, std::string_view message, std::string_view table = {});
  // Says where in the statement text the failure just recorded lies: its first entry gets the
  // place, and its context ends with "(line L, column C)". Nothing for a place that is none.
  void placeAt(const sql::TextPlace& place);
  // Refuses text holding a NUL character (SQLite would silently stop reading there): fails
  // with syntaxError, the entry placed at the NUL. Returns ok for text without one.
  Code refuseNul(std::string_view text, std::string_view what);

  // SQLite's own locks on a file, held by another connection of this or another process for a
  // moment (a change being saved, a reader the change waits for), are waited for before the
  // call fails with fileBusy: for a table file until this long after the call's first wait
  // began, for the record-lock file, whose holder may itself be waiting on a table file
  // meanwhile, longer.
  enum class BusyWait { tableFile, lockFile };
  static constexpr std::chrono::milliseconds kTableFileWait{2000};
  static constexpr std::chrono::milliseconds kLockFileWait{5000};

  // Puts a connection under the watch: SQLite's progress handler asks cancelCheck while a call
  // runs long and stops a call that would leave the disk nearly full. Its failure then reads
  // `cancelled` or `diskLow` (failSqlite knows why the statement was interrupted). A lock held
  // elsewhere is waited for as `busy` says, the watch asked meanwhile: a cancel ends the wait.
  void watch(sqlite3* db, BusyWait busy = BusyWait::tableFile);
  // The same watch for a call that waits on something other than SQLite (a result copied by a
  // worker thread): true when the call is to stop now, cancelled or with the disk nearly full.
  bool shouldStop() { return progress(this) != 0; }
  // Records the failure of a call the watch stopped (see shouldStop) and returns its code;
  // `diskLow` says the disk was the reason even when another watch found it.
  Code failStopped(int native, bool diskLow = false);
  // Where SQLite keeps its temporary files, and whether a disk there has less free space than
  // `margin` bytes (-1: the default margin) would leave; the latter is safe on any thread.
  std::string temporaryDirectory();
  static bool diskNearlyFullAt(const std::string& directory, std::int64_t margin);

 private:
  enum class Stop { none, cancelled, diskLow };
  static int progress(void* self);
  template <BusyWait wait>
  static int busy(void* self, int count);
  bool diskNearlyFull();

  std::chrono::steady_clock::time_point callStart, lastAsk, lastDiskCheck;
  std::chrono::steady_clock::time_point busySince;  // the call's first wait; none yet: zero
  Stop stop = Stop::none;  // why the running call was interrupted
  bool asking = false;     // inside cancelCheck: no second question
};

// The engine code for a SQLite (extended) result code.
Code codeOfSqlite(int rc);
// One pause of a wait for a file SQLite finds busy, the `count`th of a wait that began at
// `since`: sleeps a little, longer as the wait goes on, and says whether to try again (false
// once `bound` has passed). Safe on any thread.
bool pauseWhileBusy(int count, std::chrono::steady_clock::time_point since,
                    std::chrono::milliseconds bound);
// Cuts text to at most 128 bytes without splitting a UTF-8 character.
std::string clip(std::string_view text, std::size_t limit = 128);

}  // namespace engine
