// The worker that steps a read-only result's statement on a connection of its own (see
// copy_stream.h for why, and what it shares with the user-interface thread).
#include "engine/copy_stream.h"

#include <cstring>

#include "engine/text_rules.h"
#include "engine/tokenizer.h"

namespace engine {
namespace {
// The queue between the threads holds at most this many rows or bytes: a few screens'
// worth, a few megabytes at most, however large the result.
constexpr std::size_t kQueueRows = 4096;
constexpr std::size_t kQueueBytes = 8u << 20;
// Rows are handed over in chunks, one lock and one wake-up each: a chunk is full at this many
// rows, or once its first row has waited this long (a slow query's first screen).
constexpr std::size_t kChunk = 64;
constexpr std::chrono::milliseconds kChunkAge{5};
// SQLite calls the worker's progress handler this often (steps of its program), and the disk
// the spill and the sorts write to is looked at this often.
constexpr int kStepsPerProgress = 1000;
constexpr std::chrono::milliseconds kDiskEvery{100};

std::size_t rowBytes(const CopyStream::Row& row) {
  std::size_t bytes = 0;
  for (sqlite3_value* v : row) {
    const int type = sqlite3_value_type(v);  // bytes of a number would turn it into text
    bytes += 32;
    if (type == SQLITE_TEXT || type == SQLITE_BLOB)
      bytes += static_cast<std::size_t>(sqlite3_value_bytes(v));
  }
  return bytes;
}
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
// attached under the same schema names, so the statement's text means the same here.
bool CopyStream::connect(LocalDatabase& db, sqlite3_stmt* stmt) {
  const int rc = db.isDatabaseFile()
                     ? sqlite3_open_v2(db.databaseFile().c_str(), &conn_, SQLITE_OPEN_READWRITE,
                                       nullptr)
                     : sqlite3_open_v2("", &conn_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                           SQLITE_OPEN_NOFOLLOW,
                                       nullptr);
  if (rc != SQLITE_OK) return false;
  sqlite3_extended_result_codes(conn_, 1);
  sqlite3_busy_timeout(conn_, 0);  // as the database's own: a lock held elsewhere is refused
  sqlite3_db_config(conn_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(conn_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(conn_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(conn_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (registerTextRules(conn_) != SQLITE_OK) return false;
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
  const char* text = sqlite3_sql(stmt);
  sqlite3_stmt* raw = nullptr;
  if (!text || sqlite3_prepare_v2(conn_, text, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return false;
  }
  source_.reset(raw);
  // The same statement reads the same columns, and writes nothing.
  columns_ = sqlite3_column_count(raw);
  if (!raw || !sqlite3_stmt_readonly(raw) || columns_ != sqlite3_column_count(stmt)) return false;
  for (int i = 0; i < columns_; ++i) {
    const char* a = sqlite3_column_name(raw, i);
    const char* b = sqlite3_column_name(stmt, i);
    if (!a || !b || std::strcmp(a, b) != 0) return false;
  }
  sqlite3_progress_handler(conn_, kStepsPerProgress, &CopyStream::progress, this);
  return true;
}

CopyStream::~CopyStream() {
  stop();
  db_.removeCopy(this);
  source_.reset();
  if (conn_) sqlite3_close_v2(conn_);
  std::vector<Row> left(std::make_move_iterator(queue_.begin()),
                        std::make_move_iterator(queue_.end()));
  freeRows(left);
  freeRows(pending_);
}

void CopyStream::freeRows(std::vector<Row>& rows) {
  for (Row& row : rows)
    for (sqlite3_value* v : row) sqlite3_value_free(v);
  rows.clear();
}

void CopyStream::stop() {
  stopping_ = true;
  if (conn_) sqlite3_interrupt(conn_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    room_.notify_all();
  }
  join();
}

void CopyStream::join() {
  if (thread_.joinable()) thread_.join();
}

void CopyStream::waitSourceDone() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return sourceDone_ || finished_; });
}

CopyStream::Taken CopyStream::take(std::vector<Row>& out, std::size_t max,
                                   Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_until(lock, until, [this] { return !queue_.empty() || finished_; });
  for (std::size_t n = 0; n < max && !queue_.empty(); ++n) {
    queuedBytes_ -= rowBytes(queue_.front());
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  room_.notify_one();
  return queue_.empty() && finished_ ? Taken::end : Taken::rows;
}

bool CopyStream::pushChunk(std::vector<Row>& rows, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto room = [this] { return queue_.size() < kQueueRows && queuedBytes_ < kQueueBytes; };
  if (wait) room_.wait(lock, [&] { return stopping_ || room(); });
  if (stopping_) {
    freeRows(rows);
    return false;
  }
  if (!room()) return false;
  for (Row& row : rows) {
    queuedBytes_ += rowBytes(row);
    queue_.push_back(std::move(row));
  }
  rows.clear();
  ready_.notify_one();
  return true;
}

bool CopyStream::dupRow(sqlite3_stmt* s, Row& out) {
  out.clear();
  for (int i = 0; i < columns_; ++i) {
    sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(s, i));
    if (!v) {
      std::vector<Row> partial{std::move(out)};
      freeRows(partial);
      return false;
    }
    out.push_back(v);
  }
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
  if (!pending_.empty() && !pushChunk(pending_, true)) rc = SQLITE_INTERRUPT;
  if (spilled && !stopping_)
    if (int h = handOverSpill(); rc == SQLITE_DONE) rc = h;
  freeRows(pending_);
  std::lock_guard<std::mutex> lock(mutex_);
  outcome_ = rc;
  finished_ = true;
  ready_.notify_all();
}

// Steps the statement once, start to end, in one read transaction (the lock is held as long as
// a whole copy would hold it, never while waiting): rows go to the queue in chunks while it has
// room, then, to keep their order, every later one to the spill table. The last chunk, not yet
// full, is left in pending_ for run() to hand over once the lock is gone.
int CopyStream::copySource(bool& spilled) {
  int rc = sqlite3_exec(conn_, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failed(rc);
  sqlite3_stmt* src = source_.get();
  StmtPtr spill;
  Clock::time_point firstPending;
  // Writes one row to the spill, its values bound by `bind`.
  const auto toSpill = [&](const auto& bind) {
    for (int i = 0; i < columns_; ++i) bind(i);
    int r = sqlite3_step(spill.get());
    if (r != SQLITE_DONE) failed(r);
    sqlite3_reset(spill.get());
    return r;
  };
  while (!stopping_ && (rc = sqlite3_step(src)) == SQLITE_ROW) {
    if (spilled) {
      rc = toSpill([&](int i) { sqlite3_bind_value(spill.get(), i + 1, sqlite3_column_value(src, i)); });
      if (rc != SQLITE_DONE) break;
      continue;
    }
    Row row;
    if (!dupRow(src, row)) {
      rc = failed(SQLITE_NOMEM);
      break;
    }
    const Clock::time_point now = Clock::now();
    if (pending_.empty()) firstPending = now;
    pending_.push_back(std::move(row));
    if (pending_.size() < kChunk && now - firstPending < kChunkAge) continue;
    if (pushChunk(pending_, false) || stopping_) continue;
    // No room: these rows and every later one go to the spill.
    spilled = true;
    std::string create = "CREATE TEMP TABLE spill(", insert = "INSERT INTO temp.spill VALUES(";
    for (int i = 0; i < columns_; ++i) {
      create += (i ? ",c" : "c") + std::to_string(i);
      insert += i ? ",?" : "?";
    }
    sqlite3_stmt* raw = nullptr;
    if ((rc = sqlite3_exec(conn_, (create + ")").c_str(), nullptr, nullptr, nullptr)) !=
            SQLITE_OK ||
        (rc = sqlite3_prepare_v2(conn_, (insert + ")").c_str(), -1, &raw, nullptr)) != SQLITE_OK) {
      failed(rc);
      break;
    }
    spill.reset(raw);
    for (const Row& r : pending_)
      if ((rc = toSpill([&](int i) { sqlite3_bind_value(raw, i + 1, r[i]); })) != SQLITE_DONE) break;
    freeRows(pending_);
    if (rc != SQLITE_DONE) break;
  }
  if (stopping_ && (rc == SQLITE_ROW || rc == SQLITE_DONE)) rc = SQLITE_INTERRUPT;
  if (rc != SQLITE_DONE) failed(rc);
  sqlite3_reset(src);
  spill.reset();
  // Committed even after a failure of the statement: the transaction wrote only the spill,
  // which holds the records before the failure.
  if (!sqlite3_get_autocommit(conn_))
    if (int c = sqlite3_exec(conn_, "COMMIT", nullptr, nullptr, nullptr);
        c != SQLITE_OK && rc == SQLITE_DONE)
      rc = failed(c);
  if (!sqlite3_get_autocommit(conn_)) sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

// Hands the spilled rows over in their order, waiting for room: the table files are no longer
// read, only the worker's own temporary database.
int CopyStream::handOverSpill() {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(conn_, "SELECT * FROM temp.spill ORDER BY rowid", -1, &raw, nullptr);
  StmtPtr s(raw);
  if (rc != SQLITE_OK) return failed(rc);
  std::vector<Row> chunk;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    Row row;
    if (!dupRow(raw, row)) {
      freeRows(chunk);
      return failed(SQLITE_NOMEM);
    }
    chunk.push_back(std::move(row));
    if (chunk.size() >= kChunk && !pushChunk(chunk, true)) return SQLITE_INTERRUPT;
  }
  if (rc != SQLITE_DONE) {
    freeRows(chunk);
    return failed(rc);
  }
  return chunk.empty() || pushChunk(chunk, true) ? rc : SQLITE_INTERRUPT;
}

}  // namespace engine
