// Read-only results: the rows are copied into a table of the connection's temporary database,
// which lives in a file SQLite deletes itself, so a large result costs disk, not memory. The
// records are kept packed, a run of them to a row of that table (copy_rows.h): taking a run over
// costs one insert, not one a record, and a move reads a run once for all its records. A query
// is copied by a worker thread on a connection of its own (copy_stream.h): the open waits for
// the first screen only, the rest is taken over in idle-time slices, and the count is exact once
// the copy ends. Anything else (a statement that changes data and returns rows, a second
// connection that cannot be made the same, a computed column whose kind its expression does
// not decide) is copied whole at open, on this thread, as it always was.
#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include "engine/local/cursors/copy_stream.h"
#include "engine/local/cursors/cursors.h"
#include "engine/local/views.h"
#include "engine/sql/tokenizer.h"

namespace engine {
namespace {
using Clock = CopyStream::Clock;

// The open waits for this many records (a screen and more) or the end, but once this long has
// passed it returns with whatever the first records are, at least one (or the end).
constexpr std::int64_t kFirstRecords = 64;
constexpr std::chrono::milliseconds kFirstScreenWait{20};
// An idle-time slice takes rows over for about this long.
constexpr std::chrono::milliseconds kSlice{2};
// Rows taken from the worker at a time (and waited for, when as many are still wanted), and how
// long a move that waits for rows waits between looks at the watch (cancel, free disk).
constexpr std::size_t kBatch = 1024;
constexpr std::chrono::milliseconds kWatchEvery{20};
// Records to a run when a result is copied whole at open.
constexpr std::size_t kRunRows = 256;
// The widest a computed text is shown by default, in characters.
constexpr int kWidestText = 50;

class CopyCursor : public CursorBase {
 public:
  CopyCursor(LocalDatabase& db, const sql::Plan& plan)
      : CursorBase(db.ctx()), db_(db), plan_(plan) {}
  ~CopyCursor() override {
    stream_.reset();  // stops and joins the worker before the table goes
    dropTable();
  }

  // `bound`: the statement's tables, whose columns tell computed columns' kinds (the open's
  // description); null when the columns are known already.
  Code fill(sqlite3_stmt* stmt, const Bound* bound);

  bool isLive() const override { return false; }
  bool isTempCopy() const override { return true; }
  bool isCountExact() const override { return !stream_; }
  Code backgroundStep(bool& finished) override;
  Code reread() override;
  Code lockRecord(Record&) override { return refuse(); }
  Code modifyRecord(const Record&, const std::vector<bool>&) override { return refuse(); }
  Code releaseLock() override { return refuse(); }
  Code initRecord(Record&) override { return refuse(); }
  Code insertRecord(const Record&) override { return refuse(); }
  Code deleteRecord() override { return refuse(); }

 protected:
  Code reach(std::int64_t& seqNo) override;
  Code load(std::int64_t seqNo, Record& out) override;
  Code finishCount() override;

 private:
  Code refuse() {
    ctx().beginWork();
    return ctx().fail(code::readOnlyResult, "");
  }
  void dropTable();
  Code makeTable(int columns);
  Code copyWhole(sqlite3_stmt* stmt);
  // Decides the kinds of the computed columns from their expressions where they can be.
  void decideKinds(const Bound& bound);
  // Whether column i's description needs the values of every record: a computed column whose
  // expression does not decide its kind.
  bool needsAllValues(std::size_t i) const {
    return origins_[i].isExpression() && !decided_[i];
  }
  void see(int i, const Cell& c);
  void applyProfiles();
  // Takes rows over from the worker until `want` records are copied, the copy ends or `until`
  // passes. `watched`: a call the user waits on, which the watch may cancel.
  Code pump(std::int64_t want, Clock::time_point until, bool watched);
  Code insertRows(std::vector<RowChunk>& chunks);
  Code endStream();
  // The copy broke off: the records copied stay, and the rest fails with the same message each
  // time it is needed.
  Code keepFailure(Code c);
  Code failAgain() {
    ctx().entries = failure_;
    return failed_;
  }

  LocalDatabase& db_;
  sql::Plan plan_;
  std::string table_;
  StmtPtr insert_, find_;  // a run stored; the run holding a record
  StmtPtr values_;         // SELECT ?1, ?2, ...: a record's values as SQLite reads them
  RunReader run_;          // the run last read
  std::unique_ptr<CopyStream> stream_;
  bool describing_ = false;  // the open's profiles of computed columns are being gathered
  std::vector<Origin> origins_;
  std::vector<ValueProfile> profiles_;
  std::vector<bool> decided_;  // per column: a computed one whose kind its expression decided
  std::vector<int> longest_;   // per column: the most characters of a text seen (-1: not measured)
  Code failed_ = code::ok;
  std::vector<ErrorEntry> failure_;
};

void CopyCursor::dropTable() {
  insert_.reset();
  find_.reset();
  values_.reset();
  run_.clear();
  if (!table_.empty()) db_.execInternal("DROP TABLE IF EXISTS temp." + sql::quoteIdent(table_));
  table_.clear();
}

Code CopyCursor::makeTable(int n) {
  table_ = db_.nextTempName();
  const RunTable copy(sql::quoteIdent(table_));
  if (Code c = db_.execInternal(copy.create); c != code::ok) return c;
  std::string values = "SELECT ";
  for (int i = 1; i <= n; ++i) values += (i > 1 ? ",?" : "?") + std::to_string(i);
  const std::pair<const std::string*, StmtPtr*> statements[] = {
      {&copy.insert, &insert_}, {&copy.find, &find_}, {&values, &values_}};
  for (auto [text, stmt] : statements)
    if (int rc = db_.prepareInternal(*text, *stmt); rc != SQLITE_OK)
      return ctx().failSqlite(db_.handle(), rc);
  run_ = RunReader(n);
  return code::ok;
}

Code CopyCursor::fill(sqlite3_stmt* stmt, const Bound* bound) {
  origins_.clear();
  const int n = sqlite3_column_count(stmt);
  profiles_.assign(bound ? n : 0, ValueProfile{});
  if (bound) {
    describeColumns(db_, stmt, columns_, origins_);
    decideKinds(*bound);
  }
  describing_ = bound != nullptr;
  failed_ = code::ok;
  failure_.clear();
  count_ = 0;
  if (Code c = makeTable(n); c != code::ok) return c;
  bool streamed = plan_.kind == sql::StatementKind::Query && sqlite3_stmt_readonly(stmt);
  for (std::size_t i = 0; i < origins_.size(); ++i)
    if (needsAllValues(i)) streamed = false;
  if (streamed) stream_ = CopyStream::start(db_, stmt);
  if (!stream_) return copyWhole(stmt);
  Code c = pump(kFirstRecords, Clock::now() + kFirstScreenWait, true);
  if (c == code::ok && count_ == 0) c = pump(1, Clock::time_point::max(), true);
  if (c != code::ok) return c;
  applyProfiles();
  return code::ok;
}

void CopyCursor::decideKinds(const Bound& bound) {
  const std::size_t n = origins_.size();
  decided_.assign(n, false);
  longest_.assign(n, -1);
  std::optional<sql::NameTypes> names;
  for (std::size_t i = 0; i < n; ++i) {
    if (!origins_[i].isExpression()) continue;
    ColumnDesc& c = columns_[i];
    sql::ExpressionKind k;
    if (i < plan_.countItems.size() && plan_.countItems[i]) {
      k.kind = FieldKind::LargeInt;
    } else if (i < plan_.columnKinds.size() && plan_.columnKinds[i] != FieldKind::Unknown) {
      k.kind = plan_.columnKinds[i];  // CAST(x AS DATE), DATE '...', date arithmetic
    } else if (plan_.selectItems.size() == n) {
      if (!names) names = declaredNames(db_, bound);
      k = sql::expressionKind(plan_.selectItems[i], *names);
    }
    if (k.kind == FieldKind::Unknown) continue;
    decided_[i] = true;
    c.kind = k.kind;
    c.size = 0;
    c.precision = k.precision;
    c.scale = k.scale;
    // A text as wide as the declared lengths it is made of, else as its first values
    if (c.kind == FieldKind::String) {
      c.width = std::min(k.width, kWidestText);
      if (k.width == 0) longest_[i] = 0;
    }
  }
}

// A value of column i on its way into the copy, while the open describes the columns.
void CopyCursor::see(int i, const Cell& c) {
  if (!decided_[i]) {
    if (origins_[i].isExpression()) profiles_[i].see(c.type, static_cast<int>(c.size));
  } else if (longest_[i] >= 0 && c.type == SQLITE_TEXT) {
    int chars = 0;
    for (std::size_t k = 0; k < c.size; ++k)
      if ((static_cast<unsigned char>(c.bytes[k]) & 0xC0) != 0x80) ++chars;
    longest_[i] = std::max(longest_[i], chars);
  }
}

// The whole result at once, on this connection.
Code CopyCursor::copyWhole(sqlite3_stmt* stmt) {
  if (Code c = db_.execInternal("BEGIN"); c != code::ok) return c;
  const int n = sqlite3_column_count(stmt);
  std::int64_t rows = 0;
  RowChunk run;
  int rc;
  sqlite3_reset(stmt);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW || (rc == SQLITE_DONE && run.rows > 0)) {
    if (rc == SQLITE_ROW) {
      run.add(stmt, n);
      if (!run.full(kRunRows)) continue;
    }
    if (describing_) forEachCell(run, n, [this](int i, const Cell& c) { see(i, c); });
    if (int irc = insertRun(insert_.get(), rows + 1, run); irc != SQLITE_OK) {
      rc = irc;
      break;
    }
    rows += static_cast<std::int64_t>(run.rows);
    run = RowChunk{};
    if (rc == SQLITE_DONE) break;
  }
  if (rc != SQLITE_DONE) {
    Code c = ctx().failSqlite(db_.handle(), rc);
    sqlite3_reset(stmt);
    db_.rollbackIfOpen();
    return c;
  }
  sqlite3_reset(stmt);
  if (Code c = db_.execInternal("COMMIT"); c != code::ok) {
    db_.rollbackIfOpen();
    return c;
  }
  count_ = rows;
  applyProfiles();
  return code::ok;
}

// Computed columns whose expression left their kind open take the kind their values show
// (ValueProfile), from every record: such a result was copied whole. A decided text column of no
// declared length is as wide as its longest value among the open's records.
void CopyCursor::applyProfiles() {
  if (!describing_) return;
  describing_ = false;
  for (std::size_t i = 0; i < origins_.size(); ++i)
    if (decided_[i] && longest_[i] > 0) {
      columns_[i].width = std::min(longest_[i], kWidestText);
    } else if (origins_[i].isExpression() && !decided_[i]) {
      profiles_[i].apply(columns_[i]);
    }
}

Code CopyCursor::pump(std::int64_t want, Clock::time_point until, bool watched) {
  std::vector<RowChunk> batch;
  const bool begin = sqlite3_get_autocommit(db_.handle()) != 0;
  bool began = false;
  const std::int64_t before = count_;
  Code result = code::ok;
  bool took = false;
  while (stream_ && count_ < want) {
    // A background piece waits for the worker only until it has rows, then takes what is
    // queued and returns: every wait may end late on a busy machine.
    const Clock::time_point wait = watched ? std::min(until, Clock::now() + kWatchEvery)
                                   : took  ? Clock::now()
                                           : until;
    const auto needed = static_cast<std::size_t>(std::min<std::int64_t>(want - count_, kBatch));
    const CopyStream::Taken taken = stream_->take(batch, needed, wait, needed);
    const bool got = !batch.empty();
    if (!batch.empty() && begin && !began) {
      if ((result = db_.execInternal("BEGIN")) != code::ok) break;
      began = true;
    }
    if ((result = insertRows(batch)) != code::ok) break;
    if (taken == CopyStream::Taken::end) {
      result = endStream();
      break;
    }
    if (watched && ctx().shouldStop()) {
      stream_->stop();
      result = ctx().failStopped(SQLITE_INTERRUPT);
      break;
    }
    if (Clock::now() >= until || (took && !got && !watched)) break;
    took = took || got;
  }
  batch.clear();
  if (began) {
    // A cancelled insert has rolled the transaction back already: its records are gone.
    if (sqlite3_get_autocommit(db_.handle())) {
      count_ = before;
    } else if (Code c = db_.execInternal("COMMIT"); c != code::ok) {
      db_.rollbackIfOpen();
      count_ = before;
      if (result == code::ok) result = c;
    }
  }
  if (result != code::ok && failed_ == code::ok) return keepFailure(result);
  return result;
}

// The chunks taken over go in as one run: one insert for them all.
Code CopyCursor::insertRows(std::vector<RowChunk>& chunks) {
  if (chunks.empty()) return code::ok;
  RowChunk& run = chunks.front();
  for (std::size_t k = 1; k < chunks.size(); ++k) {
    run.data += chunks[k].data;
    run.rows += chunks[k].rows;
  }
  const int n = static_cast<int>(columns_.size());
  if (describing_) forEachCell(run, n, [this](int i, const Cell& c) { see(i, c); });
  const int rc = insertRun(insert_.get(), count_ + 1, run);
  if (rc == SQLITE_OK) count_ += static_cast<std::int64_t>(run.rows);
  chunks.clear();
  return rc == SQLITE_OK ? code::ok : ctx().failSqlite(db_.handle(), rc);
}

// The worker has handed over every row: its outcome is this call's.
Code CopyCursor::endStream() {
  stream_->join();
  const int rc = stream_->outcome();
  if (rc == SQLITE_DONE) {
    stream_.reset();
    return code::ok;
  }
  return stream_->diskLow() ? ctx().failStopped(rc, true)
                            : ctx().failSqlite(rc, stream_->message());
}

Code CopyCursor::keepFailure(Code c) {
  stream_.reset();
  failure_ = ctx().entries;
  failed_ = c;
  return c;
}

Code CopyCursor::backgroundStep(bool& finished) {
  ctx().begin();  // not a call the user waits on
  finished = true;
  if (!stream_) return code::ok;
  const Code c = pump(INT64_MAX, Clock::now() + kSlice, false);
  finished = !stream_;
  return c;
}

Code CopyCursor::reach(std::int64_t& seqNo) {
  if (seqNo > count_ && stream_)
    if (Code c = pump(seqNo, Clock::time_point::max(), true); c != code::ok) {
      seqNo = count_ + 1;
      return c;
    }
  if (seqNo > count_ && failed_ != code::ok) {
    seqNo = count_ + 1;
    return failAgain();
  }
  return seqNo >= 1 && seqNo <= count_ ? code::ok : code::noSuchSeqNo;
}

Code CopyCursor::finishCount() {
  if (stream_)
    if (Code c = pump(INT64_MAX, Clock::time_point::max(), true); c != code::ok) return c;
  return failed_ == code::ok ? code::ok : failAgain();
}

Code CopyCursor::load(std::int64_t seqNo, Record& out) {
  if (!run_.holds(seqNo)) {
    sqlite3_stmt* f = find_.get();
    sqlite3_bind_int64(f, 1, seqNo);
    const int rc = sqlite3_step(f);
    if (rc == SQLITE_ROW) run_.keep(f);
    sqlite3_reset(f);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return ctx().failSqlite(db_.handle(), rc);
    if (!run_.holds(seqNo)) return ctx().fail(code::recordVanished, "");
  }
  sqlite3_stmt* s = values_.get();
  run_.bind(s, seqNo);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    out.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i)
      out.push_back(readValue(s, static_cast<int>(i), columns_[i].kind));
  }
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);  // they point into the run
  return rc == SQLITE_ROW ? code::ok : ctx().failSqlite(db_.handle(), rc);
}

Code CopyCursor::reread() {
  ctx().beginWork();
  // Only a query runs again; a statement that changed data and returned rows is not repeated.
  if (plan_.kind != sql::StatementKind::Query) return code::ok;
  Bound bound;
  if (Code c = db_.bind(plan_, bound); c != code::ok) return c;
  StmtPtr stmt;
  std::string text;
  if (Code c = renderStatement(db_, plan_, bound, text); c != code::ok) return c;
  if (Code c = db_.prepareUser(text, stmt); c != code::ok) return c;
  const std::int64_t oldPos = pos_, oldCount = count_;
  stream_.reset();
  dropTable();
  if (Code c = fill(stmt.get(), nullptr); c != code::ok) {
    count_ = 0;
    pos_ = 0;
    return c;
  }
  // After the last record stays after it; a record stays at its number, or the last one when
  // the result is now shorter.
  if (oldPos > oldCount) {
    if (Code c = finishCount(); c != code::ok) return c;
    pos_ = count_ + 1;
    return code::ok;
  }
  if (oldPos > count_ && stream_)
    if (Code c = pump(oldPos, Clock::time_point::max(), true); c != code::ok) return c;
  pos_ = std::min(oldPos, count_);
  return code::ok;
}

}  // namespace

Code openCopyCursor(LocalDatabase& db, const sql::Plan& plan, const Bound& bound,
                    sqlite3_stmt* stmt, std::unique_ptr<Cursor>& out) {
  auto cursor = std::make_unique<CopyCursor>(db, plan);
  if (Code c = cursor->fill(stmt, &bound); c != code::ok) return c;
  out = std::move(cursor);
  return code::ok;
}

}  // namespace engine
