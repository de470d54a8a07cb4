// The interfaces through which the session asks the user interface for what it cannot do
// itself: the login and table password prompts, the wait cursors, the cancel of a long call and
// work in idle time.
// The UI layer implements them; the data layer only calls them. User-interface thread only.
#pragma once

#include <functional>
#include <string>

#include "engine/engine.h"

class TSession;

// The "Database Login" dialog.
class TLoginPrompt {
 public:
  virtual ~TLoginPrompt() = default;
  // Shows the dialog for `databaseName` with `userName` as the first user name. Returns false
  // on Cancel; on OK fills userName and password (each at most 31 characters, except that a
  // `server` alias's password is taken whole, as long as the server's own may be). The password
  // stays in locked memory that is wiped when it is released.
  virtual bool login(const std::string& databaseName, std::string& userName,
                     engine::SecretText& password, bool server) = 0;
};

// The "Enter password" dialog, shown when a statement names a table protected by a password
// the session does not hold.
class TPasswordPrompt {
 public:
  virtual ~TPasswordPrompt() = default;
  // Shows the dialog; its Add, Remove and Remove all change `session`'s passwords at once.
  // Returns true on OK (its password, if any, given to the session), false on Cancel.
  virtual bool enterPassword(TSession& session) = 0;
};

// The mouse cursors of engine work.
class TWaitCursor {
 public:
  virtual ~TWaitCursor() = default;
  // Around the engine start: show the hourglass when the cursor is the default one, and bring
  // the default back at the end if the hourglass is still shown.
  virtual void startBegins() = 0;
  virtual void startEnds() = 0;
  // An engine call begins: show the SQL wait cursor and (re)arm the 50 ms timer that brings
  // the default cursor back once no call was reported for more than 50 ms.
  virtual void sqlCallStarted() = 0;
  // A failure, or an open without a result: stop the timer, default cursor at once.
  virtual void sqlCallsStopped() = 0;
};

// The user's way out of a long engine call.
class TCallWatch {
 public:
  virtual ~TCallWatch() = default;
  // Asked every few tens of milliseconds while one engine call has run for more than about half
  // a second. Looks at the user's input that came meanwhile and answers whether the call is to
  // be cancelled. It must not call the engine, nor run any action of the user: input other than
  // the cancel is dropped.
  virtual bool cancelRequested() = 0;
};

// Work done while the user interface is idle: a result's count and keyset, finished after its
// first screen is shown.
class TIdleWork {
 public:
  virtual ~TIdleWork() = default;
  // Calls `step` again and again while nothing else waits on the user interface, one short
  // piece each time, until it returns false or throws (the failure is shown like any other)
  // or cancel(owner) is called. A new request of the same owner replaces its old one.
  virtual void request(const void* owner, std::function<bool()> step) = 0;
  virtual void cancel(const void* owner) = 0;
};
