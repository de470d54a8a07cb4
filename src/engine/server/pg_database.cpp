// The connection to a PostgreSQL server: connecting, and server errors turned into error
// entries with the place of the fault. The calls themselves are pg_calls.cpp's, the catalog
// facts the cursors need pg_catalog.cpp's.
#include "engine/server/pg_database.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cstring>

#include "engine/server/pg_dialect.h"
#include "engine/server/pg_statement.h"

namespace engine::pg {

namespace {
std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

// libpq's whole text, a line per statement of it (the first often says why, the last what it
// means): without the "connection to server ... failed:" preambles and "FATAL:" marks.
std::vector<std::string> reason(const std::string& text) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (line.rfind("connection to server ", 0) == 0)
      if (auto at = line.find(" failed: "); at != std::string::npos) line.erase(0, at + 9);
    for (const char* mark : {"FATAL:  ", "ERROR:  "})
      if (line.rfind(mark, 0) == 0) line.erase(0, std::strlen(mark));
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
    // An indented line goes on with the sentence of the line before.
    if (first > 0 && !out.empty())
      out.back() += " " + line;
    else
      out.push_back(line);
  }
  return out;
}
}  // namespace

PgDatabase::~PgDatabase() {
  if (conn_) PQfinish(conn_);
  if (scratch_) sqlite3_close_v2(scratch_);
}

sqlite3* PgDatabase::scratch() {
  if (scratch_) return scratch_;
  sqlite3* db = nullptr;
  // An empty name: a private temporary database, in memory until its pages spill to a file.
  const int rc = sqlite3_open_v2("", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    ctx_->failSqlite(db, rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr,
               nullptr);
  ctx_->watch(db);  // a copy that would fill the disk stops, and a long one can be cancelled
  scratch_ = db;
  return scratch_;
}

Code PgDatabase::settleReader() {
  if (!reader_ || readerCall_) return code::ok;
  return reader_->finishReading();
}

Code PgDatabase::connect(const ConnectParams& p, std::string_view password) {
  std::vector<const char*> keys, values;
  SecretText pass;  // zero-terminated for libpq, in locked memory, wiped on the way out
  pass.assign(password.data(), password.size());
  auto add = [&](const char* k, const std::string& v) {
    if (v.empty()) return;
    keys.push_back(k);
    values.push_back(v.c_str());
  };
  add("host", p.host);
  add("port", p.port);
  add("dbname", p.database);
  add("user", p.user);
  if (!pass.empty()) {
    keys.push_back("password");
    values.push_back(pass.c_str());
  }
  add("sslmode", p.sslMode);
  const std::string timeout = "10", app = "tarvelin", encoding = "UTF8";
  add("connect_timeout", timeout);
  add("application_name", app);
  add("client_encoding", encoding);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    const std::vector<std::string> why = PQconnectionNeedsPassword(conn_)
                                             ? std::vector<std::string>{"The server asks for a password."}
                                             : reason(conn_ ? PQerrorMessage(conn_) : "out of memory");
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    return failWith(code::connectionFailed, why);
  }
  // libpq keeps its own copy for the connection's life (zeroed only when the connection is
  // freed); once connected, nothing reads it again: wipe it now.
  if (char* kept = PQpass(conn_)) sodium_memzero(kept, std::strlen(kept));
  PQsetNoticeProcessor(conn_, &PgDatabase::keepNotice, this);
  // Dates and times in the ISO form the fields read; intervals as the local engine and the
  // server's own tools show them (1 day 02:00:00); floats exact (the default since version
  // 12, asked for here for older servers).
  Result r;
  return execScript(
      "SET DateStyle = ISO, YMD; SET IntervalStyle = postgres; "
      "SET extra_float_digits = 3; SET lc_monetary = 'C'",
      r);
}

bool PgDatabase::standardStrings() const {
  const char* v = conn_ ? PQparameterStatus(conn_, "standard_conforming_strings") : nullptr;
  return !v || std::string_view(v) == "on";
}

Code PgDatabase::setDirectory(std::string_view) {
  return ctx_->fail(code::notPermitted, "A server database has no directory.");
}

Code PgDatabase::allocStatement(std::unique_ptr<Statement>& out) {
  ctx_->begin();
  out = std::make_unique<PgStatement>(*this);
  return code::ok;
}

// In pipeline mode libpq keeps the server's last words ("terminating connection due to
// administrator command") in the failed call's result rather than in the connection's text.
Code PgDatabase::failLost(const PGresult* last) {
  lost_ = true;
  std::string text = last ? PQresultErrorMessage(last) : "";
  if (conn_)
    if (const std::string own = PQerrorMessage(conn_); text.find(own) == std::string::npos)
      text += own;
  return failWith(code::connectionLost, reason(text));
}

Code PgDatabase::failWith(Code code, const std::vector<std::string>& lines) {
  ctx_->fail(code, lines.empty() ? "" : lines.front());
  for (std::size_t i = 1; i < lines.size(); ++i) ctx_->fail(code, lines[i]);
  return code;
}

// The server's message, then its detail and its hint, each an entry with the SQLSTATE as
// native number; the first carries the fault's place in the user's text.
Code PgDatabase::failResult(const PGresult* r, const Rewritten* map, std::string_view original,
                            std::size_t shift) {
  const std::string state = field(r, PG_DIAG_SQLSTATE);
  const Code code = codeOfSqlState(state);
  const int native = sqlStateNumber(state);
  std::string primary = field(r, PG_DIAG_MESSAGE_PRIMARY);
  if (primary.empty()) primary = r ? PQresultErrorMessage(r) : "";
  ctx_->entries.push_back({code, native, clip(primary)});
  const std::string position = field(r, PG_DIAG_STATEMENT_POSITION);
  if (map && !position.empty()) {
    // The server counts characters from 1 in the text it was sent: an ASCII prefix of
    // `shift` characters, then the rewritten statement.
    const long sentChar = std::stol(position) - 1 - static_cast<long>(shift);
    if (sentChar >= 0)
      ctx_->placeAt(placeIn(
          original, originalByte(*map, byteOfChar(map->text, static_cast<std::size_t>(sentChar)))));
  }
  if (const std::string detail = field(r, PG_DIAG_MESSAGE_DETAIL); !detail.empty())
    ctx_->entries.push_back({code, native, clip(detail)});
  if (const std::string hint = field(r, PG_DIAG_MESSAGE_HINT); !hint.empty())
    ctx_->entries.push_back({code, native, clip("Hint: " + hint)});
  if (code == code::connectionLost) lost_ = true;
  return code;
}

Code codeOfSqlState(std::string_view s) {
  if (s.size() != 5) return code::serverError;
  const std::string_view cls = s.substr(0, 2);
  if (s == "42P01") return code::tableNotFound;
  if (s == "42P07") return code::tableExists;
  if (s == "42501") return code::permissionDenied;
  if (s == "57014") return code::cancelled;
  if (s == "53100") return code::diskLow;
  if (s == "23514") return code::valueRefused;
  if (s == "40001" || s == "40P01" || s == "55P03") return code::recordLocked;
  if (s == "0A000") return code::notPermitted;
  if (cls == "42") return code::syntaxError;
  if (cls == "23") return code::constraintFailed;
  if (cls == "22") return code::valueRefused;
  if (cls == "08" || s == "57P01" || s == "57P02" || s == "57P03") return code::connectionLost;
  if (cls == "28") return code::connectionFailed;
  if (cls == "53" || cls == "58") return code::ioError;
  if (cls == "XX") return code::internalError;
  return code::serverError;
}

int sqlStateNumber(std::string_view s) {
  int n = 0;
  for (char c : s) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 0;
    n = n * 36 + digit;
  }
  return n;
}

std::string sqlStateText(int number) {
  std::string out(5, '0');
  for (int i = 4; i >= 0; --i, number /= 36) {
    const int d = number % 36;
    out[static_cast<std::size_t>(i)] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
  }
  return out;
}

}  // namespace engine::pg
