// The functions of form_functions.h. A value that is no date (or time, timestamp, interval) is
// refused as a DATE column refuses it: the statement stops with SQLite's CHECK failure code,
// which the engine reports as a value that does not fit its type.
#include "engine/sql/form_functions.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/sql/temporal_values.h"

namespace engine {
namespace {
namespace tv = sql::temporal;

std::string textOf(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string();
}

void result(sqlite3_context* c, const std::string& s) {
  sqlite3_result_text64(c, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void refuse(sqlite3_context* c, const std::string& message) {
  sqlite3_result_error(c, message.c_str(), -1);
  sqlite3_result_error_code(c, SQLITE_CONSTRAINT_CHECK);
}

void unsupported(sqlite3_context* c, const std::string& message) {
  sqlite3_result_error(c, message.c_str(), -1);
}

std::string shown(sqlite3_value* v) {
  std::string s = textOf(v);
  if (s.size() > 40) s = s.substr(0, 40) + "...";
  return "'" + s + "'";
}

// A value that only its type can tell as a date: text of a number is read as written.
bool textual(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_TEXT; }

// CAST(x AS DATE), AS TIMESTAMP, AS TIME: kind D, T or t.
template <char kind>
void cast(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  const auto text = textual(v[0]) ? tv::canonical(kind, textOf(v[0])) : std::nullopt;
  if (!text)
    return refuse(c, std::string("Not a valid ") + tv::valueName(kind) + ": " + shown(v[0]));
  result(c, *text);
}

void interval(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  const auto i = tv::parseInterval(textOf(v[0]), textOf(v[1]));
  if (!i) return refuse(c, "Not a valid interval: " + shown(v[0]));
  result(c, tv::formatInterval(*i));
}

// The kind a value of kind '?' shows: text that reads as a date, timestamp or interval is one;
// anything else a number.
char kindOfValue(sqlite3_value* v) {
  if (!textual(v) || sqlite3_value_numeric_type(v) != SQLITE_TEXT) return 'N';
  const std::string s = textOf(v);
  if (const auto m = tv::parseTimestamp(s))
    return s.find(':') == std::string::npos ? 'D' : 'T';
  if (tv::parseInterval(s, "")) return 'I';
  return 'N';
}

// One operand read as its kind; false when the value is not of it.
struct Operand {
  char kind;
  tv::Moment moment;  // D (midnight), T; t in micros
  tv::Interval interval;
  std::int64_t number = 0;
};

bool read(sqlite3_value* v, char kind, Operand& out, std::string& fault) {
  out.kind = kind;
  const std::string s = textOf(v);
  if (kind == 'I') {
    if (const auto i = tv::parseInterval(s, "")) {
      out.interval = *i;
      return true;
    }
  } else if (kind == 'D' || kind == 'T' || kind == 't') {
    std::optional<tv::Moment> m;
    if (textual(v) && kind == 't') {
      if (const auto t = tv::parseTime(s)) m = tv::Moment{0, *t};
    } else if (textual(v) && (m = tv::parseTimestamp(s)) && kind == 'D') {
      m->micros = 0;
    }
    if (m) {
      out.moment = *m;
      return true;
    }
  } else {
    const int type = sqlite3_value_numeric_type(v);
    const double d = sqlite3_value_double(v);
    if (type == SQLITE_INTEGER ||
        (type == SQLITE_FLOAT && std::trunc(d) == d && std::fabs(d) < 1e9)) {
      out.number = sqlite3_value_int64(v);
      return true;
    }
    fault = "A date moves by a whole number of days, not " + shown(v);
    return false;
  }
  fault = std::string("Not a valid ") + tv::valueName(kind) + ": " + shown(v);
  return false;
}

// a + b or a - b of two values that are no dates: SQLite's own arithmetic, integers kept whole
// unless they overflow, text read as the number it starts with.
void numeric(sqlite3_context* c, sqlite3_value* a, sqlite3_value* b, bool plus) {
  auto whole = [](sqlite3_value* v, std::int64_t& out) {
    const int type = sqlite3_value_numeric_type(v);
    if (type == SQLITE_INTEGER) {
      out = sqlite3_value_int64(v);
      return true;
    }
    if (type == SQLITE_FLOAT) return false;
    const double d = sqlite3_value_double(v);  // text: the number it starts with
    if (std::trunc(d) != d || std::fabs(d) > 9e18) return false;
    out = static_cast<std::int64_t>(d);
    return true;
  };
  std::int64_t x, y, r;
  if (whole(a, x) && whole(b, y) &&
      !(plus ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r)))
    return sqlite3_result_int64(c, r);
  const double dx = sqlite3_value_double(a), dy = sqlite3_value_double(b);
  sqlite3_result_double(c, plus ? dx + dy : dx - dy);
}

void arithmetic(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[1]) == SQLITE_NULL || sqlite3_value_type(v[2]) == SQLITE_NULL)
    return sqlite3_result_null(c);
  const std::string code = textOf(v[0]);
  if (code.size() != 3) return unsupported(c, "date arithmetic of an unknown form");
  const char ka = code[0] == '?' ? kindOfValue(v[1]) : code[0];
  const char kb = code[2] == '?' ? kindOfValue(v[2]) : code[2];
  const bool plus = code[1] == '+';
  const auto dated = [](char k) { return k == 'D' || k == 'T' || k == 't' || k == 'I'; };
  if (!dated(ka) && !dated(kb)) return numeric(c, v[1], v[2], plus);
  Operand a, b;
  std::string fault;
  if (!read(v[1], ka, a, fault) || !read(v[2], kb, b, fault)) return refuse(c, fault);
  auto date = [&](std::int64_t days) {
    if (!tv::inRange(days)) return refuse(c, "The date is out of range.");
    result(c, tv::formatDate(days));
  };
  auto stamp = [&](tv::Moment m) {
    if (!tv::inRange(m.days)) return refuse(c, "The timestamp is out of range.");
    result(c, tv::formatTimestamp(m));
  };
  const auto moment = [](char k) { return k == 'D' || k == 'T'; };
  if (ka == 'D' && kb == 'N') return date(a.moment.days + (plus ? b.number : -b.number));
  if (ka == 'N' && kb == 'D' && plus) return date(b.moment.days + a.number);
  if (ka == 'D' && kb == 'D' && !plus)
    return sqlite3_result_int64(c, a.moment.days - b.moment.days);
  if (moment(ka) && kb == 'I') return stamp(tv::add(a.moment, plus ? b.interval : tv::negate(b.interval)));
  if (ka == 'I' && moment(kb) && plus) return stamp(tv::add(b.moment, a.interval));
  if (moment(ka) && moment(kb) && !plus && (ka == 'T' || kb == 'T'))
    return result(c, tv::formatInterval(tv::between(a.moment, b.moment)));
  const auto timeOfDay = [&](tv::Moment m, const tv::Interval& i) {
    const tv::Moment r = tv::add({0, m.micros}, {0, 0, i.micros});
    result(c, tv::formatTime(r.micros));
  };
  if (ka == 't' && kb == 'I') return timeOfDay(a.moment, plus ? b.interval : tv::negate(b.interval));
  if (ka == 'I' && kb == 't' && plus) return timeOfDay(b.moment, a.interval);
  if (ka == 't' && kb == 't' && !plus)
    return result(c, tv::formatInterval({0, 0, a.moment.micros - b.moment.micros}));
  if (ka == 'I' && kb == 'I') {
    const tv::Interval r = plus ? b.interval : tv::negate(b.interval);
    return result(c, tv::formatInterval({a.interval.months + r.months, a.interval.days + r.days,
                                         a.interval.micros + r.micros}));
  }
  unsupported(c, std::string(tv::kindName(ka)) + (plus ? " + " : " - ") + tv::kindName(kb) +
                     " is not supported here");
}

// The length of an interval, a month as 30 days, a day as 24 hours: how intervals compare.
std::optional<long double> lengthOf(sqlite3_value* v) {
  const auto i = tv::parseInterval(textOf(v), "");
  if (!i) return std::nullopt;
  return static_cast<long double>(i->months * 30 + i->days) * 86400e6L + i->micros;
}

void intervalCompare(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
    return sqlite3_result_null(c);
  const auto x = lengthOf(v[0]), y = lengthOf(v[1]);
  if (!x || !y) return refuse(c, "Not a valid interval: " + shown(x ? v[1] : v[0]));
  sqlite3_result_int(c, *x < *y ? -1 : *x > *y ? 1 : 0);
}

// x BETWEEN a AND b as x >= a AND x <= b, NULLs as the standard's AND takes them.
void intervalBetween(sqlite3_context* c, int, sqlite3_value** v) {
  std::optional<long double> len[3];
  for (int k = 0; k < 3; ++k) {
    if (sqlite3_value_type(v[k]) == SQLITE_NULL) continue;
    if (!(len[k] = lengthOf(v[k]))) return refuse(c, "Not a valid interval: " + shown(v[k]));
  }
  const bool negated = sqlite3_value_int(v[3]) != 0;
  const bool belowLow = len[0] && len[1] && *len[0] < *len[1];
  const bool aboveHigh = len[0] && len[2] && *len[0] > *len[2];
  if (belowLow || aboveHigh) return sqlite3_result_int(c, negated ? 1 : 0);
  if (!len[0] || !len[1] || !len[2]) return sqlite3_result_null(c);
  sqlite3_result_int(c, negated ? 0 : 1);
}

// A number as SQLite keeps it: whole numbers as integers.
void number(sqlite3_context* c, double d) {
  if (std::trunc(d) == d && std::fabs(d) < 9e15)
    return sqlite3_result_int64(c, static_cast<std::int64_t>(d));
  sqlite3_result_double(c, d);
}

// EXTRACT(field FROM x): of a timestamp or a date (text that reads as one), or of an interval's
// own parts (a time of day reads as the interval since midnight), as the standard reads them;
// NULL for a value that is none.
void extract(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[1]) == SQLITE_NULL || !textual(v[1])) return sqlite3_result_null(c);
  const std::string f = textOf(v[0]), s = textOf(v[1]);
  const auto clock = [&](std::int64_t micros) -> std::optional<double> {
    if (f == "HOUR") return double(micros / 3600000000LL);
    if (f == "MINUTE") return double(micros / 60000000LL % 60);
    if (f == "SECOND") return double(micros % 60000000LL) / 1e6;
    return std::nullopt;
  };
  std::optional<double> out;
  if (const auto m = tv::parseTimestamp(s)) {
    const std::string date = tv::formatDate(m->days);  // YYYY-MM-DD
    const int month = std::stoi(date.substr(5, 2));
    if (f == "YEAR") out = std::stoi(date.substr(0, 4));
    if (f == "MONTH") out = month;
    if (f == "QUARTER") out = (month + 2) / 3;
    if (f == "DAY") out = std::stoi(date.substr(8, 2));
    if (f == "DOW") out = double(((m->days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    if (f == "DOY") out = double(m->days - *tv::parseDate(date.substr(0, 4) + "-01-01") + 1);
    if (!out) out = clock(m->micros);
  } else if (const auto i = tv::parseInterval(s, "")) {  // '10:30:00' too: the same clock
    if (f == "YEAR") out = double(i->months / 12);
    if (f == "MONTH") out = double(i->months % 12);
    if (f == "QUARTER") out = double(i->months % 12 / 3 + 1);
    if (f == "DAY") out = double(i->days);
    if (f == "DOW" || f == "DOY")
      return unsupported(c, "EXTRACT(" + f + " FROM an interval) is not supported here");
    if (!out) out = clock(i->micros);
  } else if (const auto t = tv::parseTime(s)) {
    out = clock(*t);
  }
  if (!out) return sqlite3_result_null(c);
  number(c, *out);
}

// The characters from `start` to start+length-1 (every one from `start` on without a length),
// counted from 1; those before the first are left out.
void substring(sqlite3_context* c, int argc, sqlite3_value** v) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(v[i]) == SQLITE_NULL) return sqlite3_result_null(c);
  const std::string s = textOf(v[0]);
  const std::int64_t start = sqlite3_value_int64(v[1]);
  std::int64_t end = INT64_MAX;  // one past the last character, counted from 1
  if (argc == 3) {
    const std::int64_t length = sqlite3_value_int64(v[2]);
    if (length < 0) return refuse(c, "A substring's length cannot be negative.");
    end = start > INT64_MAX - length ? INT64_MAX : start + length;
  }
  std::size_t from = s.size(), to = s.size();
  std::int64_t n = 0;  // the number of the character starting at byte i
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    ++n;
    if (n == std::max<std::int64_t>(start, 1) && from == s.size()) from = i;
    if (n == end) {
      to = i;
      break;
    }
  }
  if (end <= std::max<std::int64_t>(start, 1) || from >= to) return result(c, "");
  result(c, s.substr(from, to - from));
}

int add(sqlite3* db, std::string_view name, int args,
        void (*fn)(sqlite3_context*, int, sqlite3_value**)) {
  return sqlite3_create_function_v2(db, std::string(name).c_str(), args,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                    nullptr, fn, nullptr, nullptr, nullptr);
}

}  // namespace

int registerFormFunctions(sqlite3* db) {
  using namespace form_functions;
  int rc = add(db, kDate, 1, cast<'D'>);
  if (rc == SQLITE_OK) rc = add(db, kTimestamp, 1, cast<'T'>);
  if (rc == SQLITE_OK) rc = add(db, kTime, 1, cast<'t'>);
  if (rc == SQLITE_OK) rc = add(db, kInterval, 2, interval);
  if (rc == SQLITE_OK) rc = add(db, kArithmetic, 3, arithmetic);
  if (rc == SQLITE_OK) rc = add(db, kIntervalCompare, 2, intervalCompare);
  if (rc == SQLITE_OK) rc = add(db, kIntervalBetween, 4, intervalBetween);
  if (rc == SQLITE_OK) rc = add(db, kExtract, 2, extract);
  if (rc == SQLITE_OK) rc = add(db, kSubstring, 2, substring);
  if (rc == SQLITE_OK) rc = add(db, kSubstring, 3, substring);
  return rc;
}

}  // namespace engine
