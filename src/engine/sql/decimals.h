// Exact decimals on SQLite, which has none: a NUMERIC(p,s) value is kept as a double, read by its
// shortest decimal text of at most 15 significant digits (every such text survives the trip
// through a double unchanged), rounded to its scale on that text, half away from zero, and
// refused past its precision. The function tarvelin_numeric applies this to the standard CAST
// and to every value written to a NUMERIC(p,s) column (see local/decimal_rounding.h).
// Pure functions and a registration; single-threaded per connection, like the connection.
#pragma once

#include <string>
#include <string_view>

struct sqlite3;

namespace engine::decimals {

// The most significant digits a double keeps exactly: a declared precision may not pass it.
inline constexpr int kMaxDigits = 15;
// MONEY and CURRENCY keep cents: a value is rounded to 2 places (and kMaxDigits digits).
inline constexpr int kMoneyScale = 2;
// tarvelin_numeric(x [, precision [, scale]]): x as a decimal (a float), rounded to `scale`
// digits after the point; an error past `precision` digits or past kMaxDigits.
inline constexpr std::string_view kNumeric = "tarvelin_numeric";

// tarvelin_round_half(x, mode): a float x rounded to a whole number, on its decimal text half
// away from zero (mode 0, as a decimal rounds) or half to even (mode 1, as a float rounds);
// any other value as it is. CAST(x AS INTEGER) calls it before SQLite's cast truncates.
inline constexpr std::string_view kRoundHalf = "tarvelin_round_half";

enum class Fault { none, notANumber, overflow, tooManyDigits, badType };

// The decimal `text` ("-12.5", "1e3", " 7 ") rounded to `scale` digits after the point, half
// away from zero, as a double in `out`. precision 0: no limit but kMaxDigits significant digits.
Fault round(std::string_view text, int precision, int scale, double& out);
// A double as the decimal it stands for: its text of kMaxDigits significant digits.
std::string text(double value);

// The message of a fault, PostgreSQL's words where it has them.
std::string message(Fault fault, std::string_view value, int precision, int scale);

// Registers tarvelin_numeric and tarvelin_round_half on `db` (deterministic; usable by the connection's own TEMP
// triggers but by no schema of a file). Returns SQLite's result code.
int registerFunctions(sqlite3* db);

}  // namespace engine::decimals
