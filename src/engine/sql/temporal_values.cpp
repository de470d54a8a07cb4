// The values of temporal_values.h. Day numbers follow the proleptic Gregorian calendar, counted
// by whole eras of 400 years, so any date of the years 1..9999 converts both ways exactly.
#include "engine/sql/temporal_values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace engine::sql::temporal {
namespace {

// All times are counted in microseconds, so a day is 86,400,000,000 units and fits an int64 with
// room for any date of years 1..9999.
constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Gregorian leap years: 2024 and 2000 are leap years, 1900 is not.
bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// `m` must be 1..12, since it indexes the table without a check; February takes its 29th day from
// `leap`.
int monthDays(std::int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 of a civil date, counted in eras of 400 years from March 1st.
std::int64_t daysOf(std::int64_t y, int m, int d) {
  // January and February count as the last months of the year before, so a leap day falls at the
  // end of a counted year and never shifts the months after it.
  y -= m <= 2;
  // Floor division, so that negative years still land in the era below zero rather than rounding
  // toward it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the year counted from March 1st: March gives (0+2)/5 = 0, April (153+2)/5 = 31, so d =
  // 1 of April is day 31.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t y;
  int m, d;
};
// The inverse of `daysOf`: civilOf(0) works back through era 4, doe 135080, yoe 369, doy 306, mp
// 10 to 1970-01-01.
Civil civilOf(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // A month index mp of 10 or 11 is January or February, which belong to the next civil year,
  // hence the + (m <= 2).
  return {yoe + era * 400 + (m <= 2), m, d};
}

// A reader over text: digits, expected characters, blanks.
struct Reader {
  std::string_view s;
  std::size_t i = 0;
  bool end() const { return i >= s.size(); }
  char peek() const { return end() ? '\0' : s[i]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  void blanks() {
    while (!end() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  // At least `least` and at most `most` digits as a number.
  std::optional<std::int64_t> digits(std::size_t least, std::size_t most) {
    // Stops after `most` digits even when more follow, so '20240305' can be read as 4+2+2 digits.
    // When fewer than `least` are found, the position stays after them.
    std::size_t n = 0;
    std::int64_t v = 0;
    while (n < most && !end() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 10 + (s[i++] - '0');
      ++n;
    }
    if (n < least) return std::nullopt;
    return v;
  }
  // A fraction after a '.', as microseconds (digits past the sixth are dropped).
  std::int64_t fraction() {
    // Each digit is scaled by its place: '5' gives 500000, '123' gives 123000. Past the sixth
    // digit the scale is 0, so those digits are consumed but add nothing.
    std::int64_t v = 0, scale = 100000;
    while (!end() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      v += (s[i++] - '0') * scale;
      scale /= 10;
    }
    return v;
  }
};

// Returns days from 1970-01-01; r.i ends after the date, and the caller checks what follows.
std::optional<std::int64_t> readDate(Reader& r) {
  const std::size_t start = r.i;
  auto y = r.digits(4, 4);
  if (!y) return std::nullopt;
  std::optional<std::int64_t> m, d;
  if (r.take('-')) {
    m = r.digits(1, 2);
    if (!m || !r.take('-')) return std::nullopt;
    d = r.digits(1, 2);
  } else {
    // Without a '-', the four year digits were already consumed, so the reader rewinds and reads
    // the compact form as 4, 2 and 2 digits.
    r.i = start;  // YYYYMMDD
    y = r.digits(4, 4);
    m = r.digits(2, 2);
    d = r.digits(2, 2);
  }
  // A four-digit year bounds years to 1..9999; a day past the month's end ('2024-02-30') or month
  // 13 fails here.
  if (!y || !m || !d || *y < 1 || *m < 1 || *m > 12 || *d < 1 ||
      *d > monthDays(*y, static_cast<int>(*m)))
    return std::nullopt;
  return daysOf(*y, static_cast<int>(*m), static_cast<int>(*d));
}

std::optional<std::int64_t> readTime(Reader& r) {
  // Hours take one or two digits, minutes exactly two; seconds are optional, and a fraction is
  // read only after seconds.
  const auto h = r.digits(1, 2);
  if (!h || !r.take(':')) return std::nullopt;
  const auto m = r.digits(2, 2);
  std::optional<std::int64_t> s = 0;
  std::int64_t f = 0;
  if (r.take(':')) {
    s = r.digits(2, 2);
    if (r.take('.')) f = r.fraction();
  }
  // A ':' with no seconds after it leaves `s` empty and fails: '10:30:' is refused.
  if (!m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return *h * kHour + *m * kMinute + *s * kSecond + f;
}

// A date with an optional time after it; the whole text must be read.
std::optional<Moment> readMoment(std::string_view text) {
  // Blanks may lead and trail; anything else left over refuses the text.
  Reader r{text};
  r.blanks();
  const auto days = readDate(r);
  if (!days) return std::nullopt;
  Moment m{*days, 0};
  const std::size_t before = r.i;
  r.blanks();
  // A time needs a blank or 'T' before it; a trailing blank or 'T' with nothing after it leaves
  // the time at midnight.
  if (r.i > before || r.take('T')) {
    if (!r.end()) {
      const auto t = readTime(r);
      if (!t) return std::nullopt;
      m.micros = *t;
    }
  }
  r.blanks();
  if (!r.end()) return std::nullopt;
  return m;
}

// A signed decimal number ("-1.5") as a whole part and a fraction in millionths.
struct Decimal {
  std::int64_t whole = 0, millionths = 0;
};
// On failure the position is restored, so a caller can try another reading from the same place.
std::optional<Decimal> readDecimal(Reader& r) {
  const std::size_t start = r.i;
  const bool minus = r.take('-');
  if (!minus) r.take('+');
  const std::size_t digitsAt = r.i;
  const std::int64_t w = r.digits(0, 12).value_or(0);
  const bool whole = r.i > digitsAt;
  std::int64_t f = 0;
  if (r.take('.')) {
    const std::size_t fracAt = r.i;
    f = r.fraction();
    // At least one digit is required before or after the point: '.5' and '5.' are read, a lone '.'
    // or '-' is not.
    if (!whole && r.i == fracAt) {
      r.i = start;
      return std::nullopt;
    }
  } else if (!whole) {
    r.i = start;
    return std::nullopt;
  }
  return Decimal{minus ? -w : w, minus ? -f : f};
}

// Adds `n` of `unit` (upper case, singular) to an interval; a fraction spills into the next
// smaller unit (1.5 months are 1 month 15 days).
bool addUnit(Interval& i, std::string_view unit, Decimal n) {
  // The fraction goes through a double, so it spills into the smaller unit by truncation: 1.5 YEAR
  // gives 18 months, 1.5 MONTH 1 month 15 days, 1.5 DAY 1 day 12 hours.
  const double frac = n.millionths / 1e6;
  if (unit == "YEAR" || unit == "MONTH") {
    const std::int64_t months = unit == "YEAR" ? n.whole * 12 + static_cast<std::int64_t>(frac * 12)
                                               : n.whole;
    const double rest = unit == "YEAR" ? frac * 12 - static_cast<std::int64_t>(frac * 12) : frac;
    i.months += months;
    i.days += static_cast<std::int64_t>(rest * 30);
    i.micros += static_cast<std::int64_t>((rest * 30 - static_cast<std::int64_t>(rest * 30)) * kDay);
  } else if (unit == "WEEK" || unit == "DAY") {
    const std::int64_t k = unit == "WEEK" ? 7 : 1;
    i.days += n.whole * k + static_cast<std::int64_t>(frac * k);
    i.micros += static_cast<std::int64_t>((frac * k - static_cast<std::int64_t>(frac * k)) * kDay);
  } else if (unit == "HOUR" || unit == "MINUTE" || unit == "SECOND") {
    const std::int64_t k = unit == "HOUR" ? kHour : unit == "MINUTE" ? kMinute : kSecond;
    // Hours, minutes and seconds need no spill: 1.5 HOUR adds 500000 * kHour / kSecond = 30
    // minutes on top of one hour. Negative numbers carry the sign in both parts.
    i.micros += n.whole * k + n.millionths * k / kSecond;
  } else {
    // WEEK and YEAR are spelled singular here; callers pass the forms `unitWord` or the qualifier
    // give.
    return false;
  }
  return true;
}

// The singular unit a word of an interval's text names ("mons", "days", "hrs"...).
std::string unitWord(std::string_view w) {
  // Matching ignores case; a single 'M' means minutes, never months.
  std::string u;
  for (char c : w) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> names[] = {
      {"YEARS", "YEAR"},   {"YEAR", "YEAR"},     {"Y", "YEAR"},        {"MONS", "MONTH"},
      {"MON", "MONTH"},    {"MONTHS", "MONTH"},  {"MONTH", "MONTH"},   {"WEEKS", "WEEK"},
      {"WEEK", "WEEK"},    {"DAYS", "DAY"},      {"DAY", "DAY"},       {"D", "DAY"},
      {"HOURS", "HOUR"},   {"HOUR", "HOUR"},     {"HRS", "HOUR"},      {"HR", "HOUR"},
      {"H", "HOUR"},       {"MINUTES", "MINUTE"}, {"MINUTE", "MINUTE"}, {"MINS", "MINUTE"},
      {"MIN", "MINUTE"},   {"M", "MINUTE"},      {"SECONDS", "SECOND"}, {"SECOND", "SECOND"},
      {"SECS", "SECOND"},  {"SEC", "SECOND"},    {"S", "SECOND"}};
  for (const auto& [word, unit] : names)
    if (u == word) return unit;
  return {};
}

// A signed time 'H:M[:S[.f]]' with hours of any size, as microseconds.
std::optional<std::int64_t> readSignedTime(Reader& r, bool minutesFirst) {
  const bool minus = r.take('-');
  if (!minus) r.take('+');
  // The first field has no upper bound of 23, so an interval may hold '100:00'; the sign covers
  // the whole value: '-1:30' is minus 90 minutes.
  const auto a = r.digits(1, 9);
  if (!a || !r.take(':')) return std::nullopt;
  const auto b = r.digits(1, 2);
  if (!b || *b > 59) return std::nullopt;
  std::int64_t v;
  if (minutesFirst) {  // M:S
    v = *a * kMinute + *b * kSecond;
    if (r.take('.')) v += r.fraction();
  } else {
    v = *a * kHour + *b * kMinute;
    if (r.take(':')) {
      const auto s = r.digits(1, 2);
      if (!s || *s > 59) return std::nullopt;
      v += *s * kSecond;
      if (r.take('.')) v += r.fraction();
    }
  }
  return minus ? -v : v;
}

// Text that names its units: '1 year 2 mons 3 days 04:05:06', '-1 days', '90 minutes', '5'.
std::optional<Interval> readVerbose(Reader& r) {
  Interval out;
  bool any = false;
  // Each round reads either a clock ('04:05:06') or a number with its unit word; blanks between
  // number and word are optional, so '3days' is read too.
  for (r.blanks(); !r.end(); r.blanks()) {
    const std::size_t start = r.i;
    if (auto t = readSignedTime(r, false)) {
      out.micros += *t;
      any = true;
      continue;
    }
    // A number without ':' after it fails as a clock, so the reader rewinds and reads it as a
    // number.
    r.i = start;
    const auto n = readDecimal(r);
    if (!n) return std::nullopt;
    r.blanks();
    const std::size_t w = r.i;
    while (!r.end() && std::isalpha(static_cast<unsigned char>(r.peek()))) ++r.i;
    const std::string unit = unitWord(r.s.substr(w, r.i - w));
    // A lone number with no word and nothing before it counts seconds ('5'); '1 day 5' is refused
    // by the check below.
    if (r.i == w && r.end() && !any) {  // '5': seconds
      addUnit(out, "SECOND", *n);
      return out;
    }
    if (unit.empty() || !addUnit(out, unit, *n)) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

// Only these spellings pass `knownQualifier`: upper case, one blank between words.
const char* const kQualifiers[] = {"YEAR",         "MONTH",          "DAY",
                                   "HOUR",         "MINUTE",         "SECOND",
                                   "YEAR TO MONTH", "DAY TO HOUR",   "DAY TO MINUTE",
                                   "DAY TO SECOND", "HOUR TO MINUTE", "HOUR TO SECOND",
                                   "MINUTE TO SECOND"};

}  // namespace

bool knownQualifier(std::string_view q) {
  for (const char* k : kQualifiers)
    if (q == k) return true;
  return false;
}

std::optional<std::int64_t> parseDate(std::string_view text) {
  const auto m = readMoment(text);
  if (!m) return std::nullopt;
  return m->days;
}

std::optional<Moment> parseTimestamp(std::string_view text) { return readMoment(text); }

std::optional<std::int64_t> parseTime(std::string_view text) {
  // A timestamp's text yields its time; a bare date gives midnight, 0.
  if (const auto m = readMoment(text)) return m->micros;
  Reader r{text};
  r.blanks();
  const auto t = readTime(r);
  r.blanks();
  if (!t || !r.end()) return std::nullopt;
  return t;
}

std::optional<Interval> parseInterval(std::string_view text, std::string_view qualifier) {
  Reader r{text};
  r.blanks();
  std::optional<Interval> out;
  if (qualifier.empty()) {
    out = readVerbose(r);
  } else if (qualifier == "YEAR TO MONTH") {
    // '1-2' is 14 months and '-1-2' is -14; months past 11 are refused.
    const bool minus = r.take('-');
    const auto y = r.digits(1, 9);
    const auto m = r.take('-') ? r.digits(1, 2) : std::optional<std::int64_t>(0);
    if (!y || !m || *m > 11) return std::nullopt;
    out = Interval{(minus ? -1 : 1) * (*y * 12 + *m), 0, 0};
  } else if (qualifier.find(" TO ") != std::string_view::npos) {
    Interval i;
    // The sign is seen once and applied to both days and time: '-3 04:05:06' is -3 days and
    // -(4:05:06).
    const bool minus = r.peek() == '-';
    if (qualifier.rfind("DAY", 0) == 0) {
      r.take('-');
      const auto d = r.digits(1, 9);
      if (!d) return std::nullopt;
      i.days = minus ? -*d : *d;
      r.blanks();
      if (qualifier == "DAY TO HOUR") {
        const auto h = r.digits(1, 2);
        if (!h || *h > 23) return std::nullopt;
        i.micros = *h * kHour;
      } else {
        const auto t = readSignedTime(r, false);
        if (!t) return std::nullopt;
        i.micros = *t;
      }
      if (minus) i.micros = -i.micros;
    } else {
      // HOUR TO MINUTE reads '1:30' as 90 minutes; MINUTE TO SECOND reads it as 1 minute 30
      // seconds.
      const auto t = readSignedTime(r, qualifier == "MINUTE TO SECOND");
      if (!t) return std::nullopt;
      i.micros = *t;
    }
    out = i;
  } else if (knownQualifier(qualifier)) {
    // one unit: a number of it, or text that names its units
    const std::size_t start = r.i;
    if (const auto n = readDecimal(r)) {
      r.blanks();
      if (r.end()) {
        Interval i;
        // The range qualifiers all contain " TO " and were taken above, so `qualifier` here is one
        // of the six single units and `addUnit` accepts it.
        addUnit(i, qualifier, *n);
        return i;
      }
    }
    r.i = start;
    out = readVerbose(r);
  }
  // An unknown qualifier leaves `out` empty and refuses the text.
  r.blanks();
  if (!out || !r.end()) return std::nullopt;
  return out;
}

std::string formatDate(std::int64_t days) {
  const Civil c = civilOf(days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.y), c.m, c.d);
  return buf;
}

namespace {
// HH:MM:SS with the fraction's significant digits.
std::string clock(std::int64_t micros) {
  char buf[48];
  // Hours are not wrapped at 24, so an interval's time of 30 hours prints '30:00:00'.
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(micros / kHour),
                static_cast<long long>(micros / kMinute % 60),
                static_cast<long long>(micros / kSecond % 60));
  std::string out = buf;
  // Trailing zeros of the fraction are dropped: 1500000 microseconds print '00:00:01.5'.
  if (const std::int64_t f = micros % kSecond) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(f));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out;
}
}  // namespace

std::string formatTimestamp(Moment m) { return formatDate(m.days) + " " + clock(m.micros); }

std::string formatTime(std::int64_t micros) { return clock(micros); }

std::string formatInterval(const Interval& i) {
  std::string out;
  bool zero = true, before = false;
  auto part = [&](std::int64_t v, const char* unit) {
    if (v == 0) return;
    out += zero ? "" : " ";
    if (before && v > 0) out += "+";
    out += std::to_string(v) + " " + unit + (v != 1 ? "s" : "");
    // After a negative part a positive one gets an explicit '+': {0, -1, 3600000000} prints '-1
    // days +01:00:00'. Any count but 1, including -1, takes the plural.
    before = v < 0;
    zero = false;
  };
  part(i.months / 12, "year");
  part(i.months % 12, "mon");
  part(i.days, "day");
  // The time is written when it is non-zero, or when every part is zero, so an empty interval
  // prints '00:00:00'.
  if (zero || i.micros != 0) {
    out += zero ? "" : " ";
    out += i.micros < 0 ? "-" : before ? "+" : "";
    out += clock(std::llabs(i.micros));
  }
  return out;
}

const char* kindName(char kind) {
  switch (kind) {
    case 'D': return "DATE";
    case 'T': return "TIMESTAMP";
    case 't': return "TIME";
    case 'I': return "INTERVAL";
    default: return "a number";
  }
}

const char* valueName(char kind) {
  switch (kind) {
    case 'D': return "date";
    case 'T': return "timestamp";
    case 't': return "time";
    default: return "interval";
  }
}

// Any kind other than D or T is read as a time.
std::optional<std::string> canonical(char kind, std::string_view text) {
  if (kind == 'D') {
    if (const auto d = parseDate(text)) return formatDate(*d);
  } else if (kind == 'T') {
    if (const auto m = parseTimestamp(text)) return formatTimestamp(*m);
  } else if (const auto t = parseTime(text)) {
    return formatTime(*t);
  }
  return std::nullopt;
}

bool inRange(std::int64_t days) {
  return days >= daysOf(1, 1, 1) && days <= daysOf(9999, 12, 31);
}

Moment add(Moment m, const Interval& i) {
  if (i.months != 0) {
    const Civil c = civilOf(m.days);
    // Months since year 0, so adding crosses year ends: December 2023 plus 1 month is total
    // 2023*12 + 11 + 1, giving January 2024.
    const std::int64_t total = c.y * 12 + (c.m - 1) + i.months;
    const std::int64_t y = total >= 0 ? total / 12 : (total - 11) / 12;
    const int mo = static_cast<int>(total - y * 12) + 1;
    // The day is clamped to the new month's length: 2024-01-31 plus one month gives February 29.
    const int d = std::min(c.d, y >= 1 ? monthDays(y, mo) : 28);
    m.days = daysOf(y, mo, d);
  }
  m.days += i.days;
  std::int64_t micros = m.micros + i.micros;
  std::int64_t carry = micros / kDay;
  micros %= kDay;
  // `%` keeps the sign of the dividend, so a negative remainder borrows one day: 01:00 minus 2
  // hours gives carry -1 and 23:00.
  if (micros < 0) {
    micros += kDay;
    --carry;
  }
  m.days += carry;
  m.micros = micros;
  return m;
}

Interval negate(const Interval& i) { return {-i.months, -i.days, -i.micros}; }

Interval between(Moment a, Moment b) {
  const std::int64_t micros = (a.days - b.days) * kDay + (a.micros - b.micros);
  // Both parts are truncated toward zero and share the sign: -26 hours gives -1 day and -2 hours;
  // months stay 0.
  Interval out{0, micros / kDay, micros % kDay};
  return out;
}

}  // namespace engine::sql::temporal
