// The one worker thread of the engine: a read-only result's statement stepped start to end on a
// second SQLite connection of its own, made like the database's (the same table files attached
// under the same schema names, the same text rules, protected files opened through the same
// encrypting VFS and its keys), while the user-interface thread copies the rows it hands over
// into the result's temporary table in short idle-time slices. See docs/engine.md, "Results".
//
// Why a thread: a statement cannot be suspended without keeping its read lock on the table
// files, so a copy cut into slices on the user-interface thread would hold that lock between
// slices. The worker steps the statement once, never waiting for the user-interface thread
// (only, at its start, for a table file another connection holds a moment), inside one read
// transaction, like a whole copy made at open: rows go to a bounded queue while it has room and
// to a spill table in the worker's own temporary database (made before the statement is
// prepared, since a new table voids running statements) while it has not, and the spill's runs
// go on to the queue, in their order, whenever it has room again; only after the statement is
// done (its lock gone) does the worker wait for room to hand over what the spill still holds.
// Memory stays bounded; the lock lasts no longer than a whole copy's.
//
// Everything else of the engine stays on the user-interface thread: the worker reports nothing
// itself; its outcome (SQLite's code and, on its connection, the message) is read after it is
// joined, and reported through the context as any other failure.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/local/cursors/copy_rows.h"
#include "engine/local/local_database.h"

namespace engine {

class CopyStream {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the worker on the text of `stmt` (a prepared read-only statement of `db`). Null when
  // the second connection cannot be made the same as the first: a file that does not attach
  // (a protected file whose password left the session), a statement that does not prepare
  // there, or prepares to other columns. The caller then copies the whole result itself.
  static std::unique_ptr<CopyStream> start(LocalDatabase& db, sqlite3_stmt* stmt);
  ~CopyStream();  // stops the worker, waits for it and frees what it left
  CopyStream(const CopyStream&) = delete;
  CopyStream& operator=(const CopyStream&) = delete;

  enum class Taken { rows, end };
  // Appends chunks ready to `out` (about `maxRows` records), waiting until `until` while fewer
  // than `atLeast` records are ready (or the queue is full, or the worker has finished): the
  // worker wakes this thread only then, not for every chunk. `end` once the worker has finished
  // and every chunk has been taken: call join(), then outcome().
  Taken take(std::vector<RowChunk>& out, std::size_t maxRows, Clock::time_point until,
             std::size_t atLeast = 1);
  // Interrupts the worker's statement and waits for it: returns within milliseconds.
  void stop();
  void join();
  // Waits until the worker has stepped its statement to the end (or stopped), or until `until`:
  // true when it has, its read lock on the table files gone (rows may be left to take).
  bool waitSourceDone(Clock::time_point until);
  // After join: SQLITE_DONE, or SQLite's code of the failure and its message. diskLow() says
  // the disk watch stopped it.
  int outcome() const { return outcome_; }
  const std::string& message() const { return message_; }
  bool diskLow() const { return diskLow_; }

 private:
  explicit CopyStream(LocalDatabase& db);
  bool connect(LocalDatabase& db, sqlite3_stmt* stmt);
  void run();
  int copySource(bool& spilled);
  int makeSpill();
  int writeSpill();
  int handOverSpill(bool wait, bool& drained);
  int failed(int rc);  // keeps SQLite's message of a failure as it happens
  void closeConnection();  // its statements first; by the worker once it is done
  // Moves `chunk` to the queue when it has room: with `wait` after waiting for it, else false at
  // once (the chunk stays). False when stopping.
  bool pushChunk(RowChunk& chunk, bool wait);
  bool roomLocked() const;  // under mutex_
  bool enoughLocked() const { return queuedRows_ >= wanted_ || !roomLocked(); }
  bool hasRoom();
  static int progress(void* self);
  static int busy(void* self, int count);  // waits for a busy table file, unless stopping

  LocalDatabase& db_;
  std::mutex connMutex_;  // an interrupt from stop() never meets the worker's close
  sqlite3* conn_ = nullptr;
  StmtPtr source_;
  int columns_ = 0;

  std::mutex mutex_;
  std::condition_variable ready_;  // rows queued, the statement done, or the worker finished
  std::condition_variable room_;   // rows taken, or stopping
  std::deque<RowChunk> queue_;
  std::size_t queuedRows_ = 0, queuedBytes_ = 0;
  std::size_t wanted_ = 1;  // records the waiting take() needs before it is woken
  bool sourceDone_ = false;
  bool finished_ = false;
  int outcome_ = SQLITE_DONE;  // written before finished_ is set, read after join
  std::string message_;        // the worker's own until then

  std::atomic<bool> stopping_{false};
  std::atomic<bool> diskLow_{false};
  std::string tempDirectory_;  // the disk the worker's spill and sorts use, and its margin
  std::int64_t freeSpaceMargin_ = -1;
  Clock::time_point lastDiskCheck_;  // the worker's own
  Clock::time_point busySince_;      // its first wait for a busy file; none yet: zero
  RowChunk pending_;  // the worker's chunk not yet handed over (or written to the spill)
  StmtPtr spillInsert_;  // a chunk to the spill, as one run
  StmtPtr spillRead_;    // the spilled runs after ?1, in their order
  std::int64_t spillHanded_ = 0;  // the last run handed over
  std::thread thread_;
};

}  // namespace engine
