// Dates, timestamps, times and intervals as values: read from the text forms a learner writes
// (as the SQL standard reads them), checked, moved by days and intervals, and
// written in the forms table files keep ('YYYY-MM-DD', 'YYYY-MM-DD HH:MM:SS', 'HH:MM:SS') and
// intervals in their standard text form ('1 year 2 mons', '1 day 02:00:00', '-01:30:00').
// Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::sql::temporal {

// A point in time: days from 1970-01-01 and microseconds into that day.
struct Moment {
  std::int64_t days = 0;
  std::int64_t micros = 0;
};

// An interval keeps its months, days and time apart: a month is not a fixed number of days.
struct Interval {
  std::int64_t months = 0;
  std::int64_t days = 0;
  std::int64_t micros = 0;
};

// A date: 'YYYY-M-D' (one or two digits of month and day), 'YYYYMMDD', optionally followed by a
// time, which a date drops. Nothing for a date that does not exist ('2024-02-30').
std::optional<std::int64_t> parseDate(std::string_view text);
// A timestamp: a date, optionally with 'H:M[:S[.f]]' after a blank or 'T'.
std::optional<Moment> parseTimestamp(std::string_view text);
// A time of day 'H:M[:S[.f]]', or the time of a timestamp: microseconds since midnight.
std::optional<std::int64_t> parseTime(std::string_view text);
// An interval literal's text under its qualifier: "" (the text names its units: '1 day',
// '2 years 3 mons', '1 day 02:00:00', or a number of seconds), a single unit ("DAY": '3'), or
// a range ("YEAR TO MONTH": '1-2'; "DAY TO SECOND": '3 04:05:06'; "HOUR TO MINUTE": '1:30').
std::optional<Interval> parseInterval(std::string_view text, std::string_view qualifier);
// Whether `qualifier` (upper case, words separated by one blank) is one parseInterval reads.
bool knownQualifier(std::string_view qualifier);

std::string formatDate(std::int64_t days);
std::string formatTimestamp(Moment m);
std::string formatTime(std::int64_t micros);
std::string formatInterval(const Interval& i);

// Kinds of values by one letter, as the dialect's date arithmetic names them: D a date, T a
// timestamp, t a time, I an interval (any other: a number). Their names in a message ("DATE",
// "a number") and in a refusal of a value ("date").
const char* kindName(char kind);
const char* valueName(char kind);
// The text a table file keeps for the date, timestamp or time of kind D, T or t written as
// `text` ('2024-3-5' gives '2024-03-05'); nothing when it is no such value.
std::optional<std::string> canonical(char kind, std::string_view text);

// The years a date may have: 1..9999, as a table file's DATE column reads them.
bool inRange(std::int64_t days);
// Adds months first (a day past the new month's end becomes its last day: 2024-01-31 plus one
// month is 2024-02-29), then days, then the time.
Moment add(Moment m, const Interval& i);
Interval negate(const Interval& i);
// a - b, its whole days apart from the time ('2 days 02:00:00').
Interval between(Moment a, Moment b);

}  // namespace engine::sql::temporal
