// The calls on a server connection: one statement sent and its answer waited for while the
// cancel check is asked, several sent at once in libpq's pipeline mode (still one statement per
// call), and the server's notices kept instead of being printed. Every wait for an answer is
// one round trip, and is counted.
#include <poll.h>

#include "engine/server/pg_database.h"

namespace engine::pg {

namespace {
// How long a call runs before the cancel check is asked, and how often after that.
constexpr auto kCancelAfter = std::chrono::milliseconds(500);
constexpr int kPollMs = 40;
constexpr std::size_t kNoticesKept = 50;

bool isError(ExecStatusType s) {
  return s == PGRES_FATAL_ERROR || s == PGRES_BAD_RESPONSE || s == PGRES_NONFATAL_ERROR;
}
}  // namespace

// libpq would print a notice ("table ... does not exist, skipping", a nonstandard use of '\' in
// a string) on the process's stderr; the user sees none of them, the newest stay for a look.
void PgDatabase::keepNotice(void* self, const char* message) {
  auto& kept = static_cast<PgDatabase*>(self)->notices_;
  if (kept.size() >= kNoticesKept) kept.erase(kept.begin());
  std::string text = message ? message : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  kept.push_back(std::move(text));
}

Code PgDatabase::awaitResult(const PGresult* earlier) {
  while (PQisBusy(conn_)) {
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    poll(&fd, 1, kPollMs);
    if (!PQconsumeInput(conn_)) return lostNow(earlier);
    if (!cancelled_ && ctx_->cancelCheck &&
        std::chrono::steady_clock::now() - callStart_ > kCancelAfter && ctx_->cancelCheck()) {
      cancelled_ = true;
      if (PGcancel* c = PQgetCancel(conn_)) {
        char buffer[256];
        PQcancel(c, buffer, sizeof buffer);
        PQfreeCancel(c);
      }
    }
  }
  return code::ok;
}

// The server's last words ("terminating connection due to administrator command") may still
// wait in libpq's buffer, read before the end of the connection was: they head the reason.
Code PgDatabase::lostNow(const PGresult* earlier) {
  Result words;
  // Only from a connection already closed: a live one would make PQgetResult wait.
  for (int i = 0; i < 8 && !earlier && !words && PQstatus(conn_) == CONNECTION_BAD; ++i) {
    Result r(PQgetResult(conn_));
    if (r && isError(PQresultStatus(r.get()))) words = std::move(r);
  }
  return failLost(earlier ? earlier : words.get());
}

Code PgDatabase::collect(Result& out, const PGresult* earlier) {
  out.reset();
  Result failed;
  for (;;) {
    if (Code c = awaitResult(earlier ? earlier : failed.get()); c != code::ok) return c;
    PGresult* r = PQgetResult(conn_);
    if (!r) break;
    const ExecStatusType s = PQresultStatus(r);
    if (isError(s)) {
      if (!failed)
        failed.reset(r);
      else
        PQclear(r);
    } else if (s == PGRES_COPY_IN) {
      PQputCopyEnd(conn_, "not supported here");
      PQclear(r);
    } else {
      out.reset(r);
    }
  }
  if (PQstatus(conn_) == CONNECTION_BAD) return failLost(earlier ? earlier : failed.get());
  if (failed) {
    out = std::move(failed);
    return code::internalError;  // the caller turns it into entries
  }
  return code::ok;
}

// Waits for the answer of the call just sent.
Code PgDatabase::wait(Result& out) {
  ++roundTrips_;
  callStart_ = std::chrono::steady_clock::now();
  cancelled_ = false;
  return collect(out);
}

Code PgDatabase::exec(const std::string& sql, const Params& params, Result& out,
                      const Rewritten* map, std::string_view original, std::size_t shift) {
  if (!isConnected()) return failLost();
  if (Code c = settleReader(); c != code::ok) return c;
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0))
    return failLost();
  if (Code c = wait(out); c != code::ok)
    return c == code::internalError ? failResult(out.get(), map, original, shift) : c;
  return code::ok;
}

Code PgDatabase::execScript(const std::string& sql, Result& out) {
  if (!isConnected()) return failLost();
  if (Code c = settleReader(); c != code::ok) return c;
  if (!PQsendQuery(conn_, sql.c_str())) return failLost();
  if (Code c = wait(out); c != code::ok)
    return c == code::internalError ? failResult(out.get(), nullptr, {}, 0) : c;
  return code::ok;
}

// The calls are sent with a single sync after them, which flushes them at once; the answers are
// read call by call. After a failure the server skips the rest up to the sync (their results
// say "aborted"), and the connection leaves pipeline mode once the sync's answer is read.
Code PgDatabase::pipeline(const std::vector<Call>& calls, std::vector<Result>& out,
                          std::size_t* failed) {
  out.clear();
  if (!isConnected()) return failLost();
  if (Code c = settleReader(); c != code::ok) return c;
  if (!PQenterPipelineMode(conn_)) return failLost();
  for (const Call& call : calls) {
    std::vector<const char*> values;
    for (const auto& p : call.params) values.push_back(p ? p->c_str() : nullptr);
    if (!PQsendQueryParams(conn_, call.sql.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0))
      return failLost();
  }
  std::size_t at = 0;
  const Code c = finishPipeline(calls.size(), out, at);
  if (failed) *failed = at;
  if (c != code::internalError) return c;
  const Result error = std::move(out[at]);
  out.clear();
  return failResult(error.get(), nullptr, {}, 0);
}

Code PgDatabase::finishPipeline(std::size_t calls, std::vector<Result>& out, std::size_t& failed) {
  out.clear();
  if (!PQpipelineSync(conn_)) return failLost();
  ++roundTrips_;
  callStart_ = std::chrono::steady_clock::now();
  cancelled_ = false;
  Code first = code::ok;
  const PGresult* error = nullptr;  // the first call's failure: a lost connection's last words
  for (std::size_t i = 0; i < calls; ++i) {
    Result r;
    const Code c = collect(r, error);
    if (c != code::ok && c != code::internalError) return c;  // the connection is lost
    if (c == code::internalError && first == code::ok) {
      first = c;
      failed = i;
      error = r.get();
    }
    out.push_back(std::move(r));
  }
  // The sync's own answer ends the pipeline.
  for (;;) {
    if (Code c = awaitResult(error); c != code::ok) return c;
    Result r(PQgetResult(conn_));
    if (!r || PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
  }
  if (PQstatus(conn_) == CONNECTION_BAD || !PQexitPipelineMode(conn_)) return failLost(error);
  return first;
}

// Parse and describe go in one round trip: a statement that does not parse is not described.
Code PgDatabase::describe(const std::string& sql, Result& out, const Rewritten& map,
                          std::string_view original) {
  if (!isConnected()) return failLost();
  if (Code c = settleReader(); c != code::ok) return c;
  if (!PQenterPipelineMode(conn_) || !PQsendPrepare(conn_, "", sql.c_str(), 0, nullptr) ||
      !PQsendDescribePrepared(conn_, ""))
    return failLost();
  std::vector<Result> results;
  std::size_t failed = 0;
  const Code c = finishPipeline(2, results, failed);
  if (c == code::internalError) return failResult(results[failed].get(), &map, original, 0);
  if (c != code::ok) return c;
  out = std::move(results[1]);
  return code::ok;
}

}  // namespace engine::pg
