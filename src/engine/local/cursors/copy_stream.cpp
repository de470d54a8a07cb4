// The worker that steps a read-only result's statement on a connection of its own (see
// copy_stream.h for why, and what it shares with the user-interface thread).
#include "engine/local/cursors/copy_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/sql/decimals.h"
#include "engine/sql/text_rules.h"
#include "engine/sql/tokenizer.h"

namespace engine {
namespace {
// The queue between the threads holds at most this many rows or bytes: a few screens'
// worth, a few megabytes at most, however large the result.
constexpr std::size_t kQueueRows = 4096;
constexpr std::size_t kQueueBytes = 8u << 20;
// Rows are handed over in chunks, one lock each: a chunk is full at this many rows (or bytes,
// RowChunk::full), or once its first row has waited this long (a slow query's first screen).
constexpr std::size_t kChunk = 64;
constexpr std::chrono::milliseconds kChunkAge{5};
// SQLite calls the worker's progress handler this often (steps of its program), and the disk
// the spill and the sorts write to is looked at this often.
constexpr int kStepsPerProgress = 1000;
constexpr std::chrono::milliseconds kDiskEvery{100};

}  // namespace

CopyStream::CopyStream(LocalDatabase& db) : db_(db) {}

std::unique_ptr<CopyStream> CopyStream::start(LocalDatabase& db, sqlite3_stmt* stmt) {
  if (sqlite3_threadsafe() == 0 || !stmt) return nullptr;
  std::unique_ptr<CopyStream> s(new CopyStream(db));
  if (!s->connect(db, stmt)) return nullptr;
  s->tempDirectory_ = db.ctx().temporaryDirectory();
  s->freeSpaceMargin_ = db.ctx().freeSpaceMargin;
  s->lastDiskCheck_ = Clock::now();
  db.addCopy(s.get());
  s->thread_ = std::thread([p = s.get()] { p->run(); });
  return s;
}

// The second connection, set up as LocalDatabase::open sets up its own, with the same files
// attached under the same schema names, so the statement's text means the same here. It is used
// by one thread at a time (made here, then stepped by the worker alone, closed after), so it
// goes without SQLite's mutex of the connection, which every call would otherwise take: a few
// for every value copied. sqlite3_interrupt needs none.
bool CopyStream::connect(LocalDatabase& db, sqlite3_stmt* stmt) {
  const int rc = db.isDatabaseFile()
                     ? sqlite3_open_v2(db.databaseFile().c_str(), &conn_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
                     : sqlite3_open_v2("", &conn_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                           SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
  if (rc != SQLITE_OK) return false;
  sqlite3_extended_result_codes(conn_, 1);
  // Made on the user-interface thread within the open's call: its waits for a busy table file
  // are that call's (see the end for the worker's own).
  db.ctx().watch(conn_);
  sqlite3_db_config(conn_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(conn_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(conn_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(conn_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (registerTextRules(conn_) != SQLITE_OK || decimals::registerFunctions(conn_) != SQLITE_OK)
    return false;
  if (sqlite3_exec(conn_, "PRAGMA temp_store=FILE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  for (const auto& [schema, path] : db.attachedFiles()) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn_, "ATTACH DATABASE ?1 AS ?2", -1, &raw, nullptr) != SQLITE_OK)
      return false;
    StmtPtr attach(raw);
    sqlite3_bind_text(raw, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(raw, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_DONE) return false;
  }
  // The spill table is made before the statement is prepared: a table made on a connection
  // expires the statements prepared there, and one already stepping then fails at its next
  // table it opens (the second part of a UNION ALL).
  columns_ = sqlite3_column_count(stmt);
  if (makeSpill() != SQLITE_OK) return false;
  const char* text = sqlite3_sql(stmt);
  sqlite3_stmt* raw = nullptr;
  if (!text || sqlite3_prepare_v2(conn_, text, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return false;
  }
  source_.reset(raw);
  // The same statement reads the same columns, and writes nothing.
  if (!raw || !sqlite3_stmt_readonly(raw) || columns_ != sqlite3_column_count(raw)) return false;
  for (int i = 0; i < columns_; ++i) {
    const char* a = sqlite3_column_name(raw, i);
    const char* b = sqlite3_column_name(stmt, i);
    if (!a || !b || std::strcmp(a, b) != 0) return false;
  }
  sqlite3_progress_handler(conn_, kStepsPerProgress, &CopyStream::progress, this);
  sqlite3_busy_handler(conn_, &CopyStream::busy, this);
  return true;
}

CopyStream::~CopyStream() {
  stop();
  db_.removeCopy(this);
  closeConnection();  // a worker that never ran left it open
}

// Closing frees the worker's temporary database, its spill and its sorts' files with it (tens
// of megabytes at ten million records): work for the worker, not for a background piece.
void CopyStream::closeConnection() {
  std::lock_guard<std::mutex> lock(connMutex_);
  source_.reset();
  spillInsert_.reset();
  spillRead_.reset();
  if (conn_) sqlite3_close_v2(conn_);
  conn_ = nullptr;
}

void CopyStream::stop() {
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(connMutex_);
    if (conn_) sqlite3_interrupt(conn_);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    room_.notify_all();
  }
  join();
}

void CopyStream::join() {
  if (thread_.joinable()) thread_.join();
}

bool CopyStream::waitSourceDone(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ready_.wait_until(lock, until, [this] { return sourceDone_ || finished_; });
}

CopyStream::Taken CopyStream::take(std::vector<RowChunk>& out, std::size_t maxRows,
                                   Clock::time_point until, std::size_t atLeast) {
  std::unique_lock<std::mutex> lock(mutex_);
  wanted_ = std::max<std::size_t>(1, std::min(atLeast, kQueueRows));
  ready_.wait_until(lock, until,
                    [this] { return (!queue_.empty() && enoughLocked()) || finished_; });
  for (std::size_t n = 0; n < maxRows && !queue_.empty();) {
    n += queue_.front().rows;
    queuedRows_ -= queue_.front().rows;
    queuedBytes_ -= queue_.front().data.size();
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  room_.notify_one();
  return queue_.empty() && finished_ ? Taken::end : Taken::rows;
}

bool CopyStream::roomLocked() const {
  return queuedRows_ < kQueueRows && queuedBytes_ < kQueueBytes;
}

bool CopyStream::hasRoom() {
  std::lock_guard<std::mutex> lock(mutex_);
  return roomLocked();
}

bool CopyStream::pushChunk(RowChunk& chunk, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wait) room_.wait(lock, [&] { return stopping_ || roomLocked(); });
  if (stopping_ || !roomLocked()) return false;
  queuedRows_ += chunk.rows;
  queuedBytes_ += chunk.data.size();
  queue_.push_back(std::move(chunk));
  chunk = RowChunk{};
  // One wake-up for many chunks: waking the other thread for each costs it more than the rows.
  if (enoughLocked()) ready_.notify_one();
  return true;
}

int CopyStream::progress(void* self) {
  auto* s = static_cast<CopyStream*>(self);
  if (s->stopping_) return 1;
  const Clock::time_point now = Clock::now();
  if (now - s->lastDiskCheck_ < kDiskEvery) return 0;
  s->lastDiskCheck_ = now;
  if (!Context::diskNearlyFullAt(s->tempDirectory_, s->freeSpaceMargin_)) return 0;
  s->diskLow_ = true;
  return 1;
}

int CopyStream::busy(void* self, int count) {
  auto* s = static_cast<CopyStream*>(self);
  if (s->busySince_ == Clock::time_point{}) s->busySince_ = Clock::now();  // one wait in all
  return !s->stopping_ && pauseWhileBusy(count, s->busySince_, Context::kTableFileWait);
}

int CopyStream::failed(int rc) {
  if (message_.empty()) message_ = sqlite3_errmsg(conn_);
  return rc;
}

void CopyStream::run() {
  bool spilled = false;
  int rc = copySource(spilled);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sourceDone_ = true;
    ready_.notify_all();
  }
  // The records before a failure are handed over too, as a move through them would find them.
  if (pending_.rows > 0 && !pushChunk(pending_, true)) rc = SQLITE_INTERRUPT;
  if (spilled && !stopping_) {
    bool drained = false;
    if (const int h = handOverSpill(true, drained); h != SQLITE_OK && rc == SQLITE_DONE) rc = h;
  }
  pending_ = RowChunk{};
  // Nothing runs on the connection any more (its message is kept): it is closed here, so that
  // the user-interface thread, which joins the worker, does not wait for the close.
  closeConnection();
  std::lock_guard<std::mutex> lock(mutex_);
  outcome_ = rc;
  finished_ = true;
  ready_.notify_all();
}

// Steps the statement once, start to end, in one read transaction (the lock is held as long as
// a whole copy would hold it, never while waiting): rows go to the queue in chunks while it has
// room, else to the spill table; while the spill holds runs, each later chunk goes there too, to
// keep their order, and those runs go on to the queue as it has room again, so that the spill
// only holds what the user-interface thread has not kept up with. The last chunk, not yet full,
// is left in pending_ for run() to hand over once the lock is gone.
int CopyStream::copySource(bool& spilled) {
  int rc = sqlite3_exec(conn_, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failed(rc);
  sqlite3_stmt* src = source_.get();
  Clock::time_point firstPending;
  while (!stopping_ && (rc = sqlite3_step(src)) == SQLITE_ROW) {
    const Clock::time_point now = spilled ? firstPending : Clock::now();
    if (pending_.rows == 0) firstPending = now;
    pending_.add(src, columns_);
    if (spilled) {
      if (!pending_.full(kChunk)) continue;
      bool drained = false;
      if ((rc = handOverSpill(false, drained)) != SQLITE_OK) break;
      spilled = !drained || !pushChunk(pending_, false);
      if (spilled && (rc = writeSpill()) != SQLITE_OK) break;
      continue;
    }
    if (!pending_.full(kChunk) && now - firstPending < kChunkAge) continue;
    if (pushChunk(pending_, false) || stopping_) continue;
    // No room: these rows go to the spill, and later ones after them.
    spilled = true;
    if ((rc = writeSpill()) != SQLITE_OK) break;
  }
  // Stopped between steps (after a row, or after a chunk written to the spill, which leaves
  // SQLITE_OK), or while waiting for a busy file.
  if (stopping_ && (rc == SQLITE_ROW || rc == SQLITE_OK || rc == SQLITE_DONE ||
                    (rc & 0xff) == SQLITE_BUSY))
    rc = SQLITE_INTERRUPT;
  if (rc != SQLITE_DONE) failed(rc);  // before anything else runs on the connection
  // The last rows, and those before a failure, join the spill too.
  if (spilled && pending_.rows > 0 && !stopping_)
    if (const int w = writeSpill(); w != SQLITE_OK && rc == SQLITE_DONE) rc = w;
  sqlite3_reset(src);
  spillInsert_.reset();
  // Committed even after a failure of the statement: the transaction wrote only the spill,
  // which holds the records before the failure.
  if (!sqlite3_get_autocommit(conn_))
    if (int c = sqlite3_exec(conn_, "COMMIT", nullptr, nullptr, nullptr);
        c != SQLITE_OK && rc == SQLITE_DONE)
      rc = failed(c);
  if (!sqlite3_get_autocommit(conn_)) sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

// The spill table, its insert of a chunk as one run and its read of the runs not handed over.
int CopyStream::makeSpill() {
  const RunTable spill("spill");
  sqlite3_stmt* a = nullptr;
  sqlite3_stmt* b = nullptr;
  int rc = sqlite3_exec(conn_, spill.create.c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(conn_, spill.insert.c_str(), -1, &a, nullptr);
  spillInsert_.reset(a);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(conn_, spill.after.c_str(), -1, &b, nullptr);
  spillRead_.reset(b);
  return rc;
}

// Writes pending_ to the spill and empties it.
int CopyStream::writeSpill() {
  int rc = insertRun(spillInsert_.get(), 0, pending_);
  if (rc != SQLITE_OK) rc = failed(rc);
  pending_ = RowChunk{};
  return rc;
}

// Hands the spilled runs not yet handed over on in their order, each the chunk it was: while the
// queue has room, or with `wait` waiting for room (only once the table files are no longer read,
// so that no lock is held while waiting). `drained` once none is left. SQLITE_OK, or
// SQLITE_INTERRUPT when stopping, or SQLite's code of a failed read.
int CopyStream::handOverSpill(bool wait, bool& drained) {
  sqlite3_stmt* s = spillRead_.get();
  sqlite3_bind_int64(s, 1, spillHanded_);
  int rc = SQLITE_ROW;
  while (!stopping_ && (wait || hasRoom()) && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    RowChunk chunk;
    chunk.rows = static_cast<std::size_t>(sqlite3_column_int64(s, 1));
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s, 2));
    chunk.data.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
    if (!pushChunk(chunk, wait)) break;
    spillHanded_ = sqlite3_column_int64(s, 0);
  }
  sqlite3_reset(s);
  drained = rc == SQLITE_DONE;
  if (drained) return SQLITE_OK;
  if (stopping_) return SQLITE_INTERRUPT;
  return rc == SQLITE_ROW ? SQLITE_OK : failed(rc);
}

}  // namespace engine
