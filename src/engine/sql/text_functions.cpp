// The standard text functions SQLite lacks, behind the dialect's CONCAT, LEFT, RIGHT, LPAD,
// RPAD and OCTET_LENGTH, with the answers a learner reads in a textbook: text counted in
// characters (Unicode code points, read with ICU's UTF-8 macros), NULL arguments of CONCAT
// read as empty text, a negative count in LEFT and RIGHT counting from the other end, and LPAD
// and RPAD cutting text longer than the length asked for.
#include <sqlite3.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>

#include "engine/sql/text_rules.h"

namespace engine {
namespace {

std::string_view textArg(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string_view();
}

bool anyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  return false;
}

void resultText(sqlite3_context* c, std::string_view s) {
  sqlite3_result_text64(c, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The number of characters of UTF-8 text.
sqlite3_int64 charCount(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  sqlite3_int64 count = 0;
  for (int32_t i = 0; i < n; ++count) U8_FWD_1(p, i, n);
  return count;
}

// The byte offset of character `chars` of UTF-8 text (its end when it has fewer).
std::size_t byteOf(std::string_view s, sqlite3_int64 chars) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  for (; i < n && chars > 0; --chars) U8_FWD_1(p, i, n);
  return static_cast<std::size_t>(i);
}

// The first `chars` characters of s (none for a count below 1).
std::string_view head(std::string_view s, sqlite3_int64 chars) {
  return s.substr(0, chars > 0 ? byteOf(s, chars) : 0);
}

// concat(a, b, ...): the text of every argument, NULLs as empty text.
void concat(sqlite3_context* c, int argc, sqlite3_value** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) != SQLITE_NULL) out += textArg(argv[i]);
  resultText(c, out);
}

// left(s, n): the first n characters; a negative n: all but the last -n.
void left(sqlite3_context* c, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(c);
  const std::string_view s = textArg(argv[0]);
  const sqlite3_int64 n = sqlite3_value_int64(argv[1]);
  resultText(c, head(s, n >= 0 ? n : charCount(s) + n));
}

// right(s, n): the last n characters; a negative n: all but the first -n.
void right(sqlite3_context* c, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(c);
  const std::string_view s = textArg(argv[0]);
  const sqlite3_int64 n = sqlite3_value_int64(argv[1]), total = charCount(s);
  const sqlite3_int64 skip = n >= 0 ? total - n : -n;
  resultText(c, s.substr(skip > 0 ? byteOf(s, skip) : 0));
}

// lpad(s, n [, fill]) and rpad: s cut to n characters, or filled up to n with fill (a blank
// when not given) repeated, before it (lpad) or after it (rpad). An empty fill leaves s as is.
void pad(sqlite3_context* c, int argc, sqlite3_value** argv, bool before) {
  if (anyNull(argc, argv)) return sqlite3_result_null(c);
  const std::string_view s = textArg(argv[0]);
  const std::string_view fill = argc > 2 ? textArg(argv[2]) : std::string_view(" ");
  const sqlite3_int64 n = sqlite3_value_int64(argv[1]), have = charCount(s);
  if (n <= have) return resultText(c, head(s, n));
  if (fill.empty()) return resultText(c, s);
  const sqlite3_int64 fillChars = charCount(fill);
  const sqlite3_int64 limit = sqlite3_limit(sqlite3_context_db_handle(c), SQLITE_LIMIT_LENGTH, -1);
  if ((n - have) / fillChars * static_cast<sqlite3_int64>(fill.size()) > limit)
    return sqlite3_result_error_toobig(c);
  std::string filler;
  for (sqlite3_int64 left = n - have; left > 0; left -= fillChars)
    filler += left >= fillChars ? fill : head(fill, left);
  resultText(c, before ? filler + std::string(s) : std::string(s) + filler);
}

// octet_length(x): the bytes of x as UTF-8 text (of a blob, its bytes).
void octetLength(sqlite3_context* c, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB)
    return sqlite3_result_int64(c, sqlite3_value_bytes(argv[0]));
  sqlite3_result_int64(c, static_cast<sqlite3_int64>(textArg(argv[0]).size()));
}

}  // namespace

int registerTextFunctions(sqlite3* db) {
  using namespace text_rules;
  using Fn = void (*)(sqlite3_context*, int, sqlite3_value**);
  const struct {
    std::string_view name;
    int args;
    Fn fn;
  } functions[] = {
      {kConcat, -1, concat},
      {kLeft, 2, left},
      {kRight, 2, right},
      {kLpad, 2, [](sqlite3_context* c, int n, sqlite3_value** v) { pad(c, n, v, true); }},
      {kLpad, 3, [](sqlite3_context* c, int n, sqlite3_value** v) { pad(c, n, v, true); }},
      {kRpad, 2, [](sqlite3_context* c, int n, sqlite3_value** v) { pad(c, n, v, false); }},
      {kRpad, 3, [](sqlite3_context* c, int n, sqlite3_value** v) { pad(c, n, v, false); }},
      {kOctetLength, 1, octetLength},
  };
  for (const auto& f : functions) {
    const int rc = sqlite3_create_function_v2(
        db, std::string(f.name).c_str(), f.args,
        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr, f.fn, nullptr, nullptr,
        nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace engine
