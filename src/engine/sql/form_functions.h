// SQLite functions behind the standard forms of dates, times and intervals and of SUBSTRING,
// registered on every engine connection beside the text rules. The dialect writes their names
// into statements that run; a text a file keeps never holds them. Single-threaded, like the
// connection.
#pragma once

#include <string_view>

struct sqlite3;

namespace engine {

namespace form_functions {
// CAST(x AS DATE | TIMESTAMP | TIME) and literals written in a short form ('2024-3-5'): the
// value in the form a table file keeps, refused when it is no such value.
inline constexpr std::string_view kDate = "tarvelin_date";
inline constexpr std::string_view kTimestamp = "tarvelin_timestamp";
inline constexpr std::string_view kTime = "tarvelin_time";
// INTERVAL 'text' [qualifier]: tarvelin_interval('text', 'QUALIFIER'), its standard text form.
inline constexpr std::string_view kInterval = "tarvelin_interval";
// a + b, a - b where either is a date, time, timestamp or interval:
// tarvelin_datetime('D+N', a, b). The code names the operands' kinds as the statement shows
// them (D date, T timestamp, t time, I interval, N number, ? known only by the value).
inline constexpr std::string_view kArithmetic = "tarvelin_datetime";
// a <op> b where either is an interval: tarvelin_interval_compare(a, b) <op> 0, comparing their
// lengths (a month as 30 days, a day as 24 hours).
inline constexpr std::string_view kIntervalCompare = "tarvelin_interval_compare";
// EXTRACT(field FROM x): tarvelin_extract('FIELD', x), the field of a date, timestamp or time,
// or of an interval (YEAR, MONTH, QUARTER, DAY, HOUR, MINUTE, SECOND of its own parts).
inline constexpr std::string_view kExtract = "tarvelin_extract";
// x [NOT] BETWEEN a AND b where one of them is an interval: tarvelin_interval_between(x, a, b,
// negated), comparing lengths as kIntervalCompare does.
inline constexpr std::string_view kIntervalBetween = "tarvelin_interval_between";
// SUBSTRING(x FROM a [FOR n]): the characters a..a+n-1 of x, those below 1 left out.
inline constexpr std::string_view kSubstring = "tarvelin_substring";
}  // namespace form_functions

// Registers the functions on `db`; SQLite's result code.
int registerFormFunctions(sqlite3* db);

}  // namespace engine
