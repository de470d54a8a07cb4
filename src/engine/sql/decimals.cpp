// The decimal rounding of decimals.h, done on digits so that a value such as 2.675, which no
// double holds exactly, rounds as written: to 2.68, not to 2.67 as its double would.
#include "engine/sql/decimals.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace engine::decimals {
namespace {

// A decimal as its significant digits (no leading zero) and where the point falls among them:
// the value is 0.<digits> x 10^point.
struct Digits {
  bool negative = false;
  // parse fills this without leading zeros, though trailing zeros may remain until round strips
  // them; empty digits stand for zero.
  std::string digits;
  long point = 0;
};

// Reads an optional sign, digits with at most one point, an optional exponent and blanks around it
// all, and returns false for anything else. Example: "-0.050" gives negative, digits "50", point
// -1, that is -0.50 x 10^-1.
bool parse(std::string_view text, Digits& d) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  blanks();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  bool any = false, afterPoint = false;
  long point = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // A second point ends the number, so "1.2.3" is then refused by the check that the whole text
    // was read.
    if (c == '.' && !afterPoint) {
      afterPoint = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      any = true;
      d.digits += c;
      if (!afterPoint) ++point;
    } else {
      break;
    }
  }
  // At least one digit is needed: "+", "." and "e5" are refused, while ".5" is read.
  if (!any) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    const long exponent = std::strtol(std::string(text.substr(start, i - start)).c_str(), nullptr, 10);
    // Bounding the exponent keeps point, and every count later derived from it, far from the
    // limits of a long.
    if (exponent > 100000 || exponent < -100000) return false;
    point += exponent;
  }
  blanks();
  // Only blanks may follow the number: "12abc" is refused.
  if (i != text.size()) return false;
  // Example: "000.12" gives digits "00012" and point 3; dropping three zeros leaves "12" and point
  // 0. An all-zero text ends with no digits at all.
  std::size_t zeros = 0;
  while (zeros < d.digits.size() && d.digits[zeros] == '0') ++zeros;
  d.digits.erase(0, zeros);
  d.point = point - static_cast<long>(zeros);
  return true;
}

// Keeps `scale` digits after the point, the next one deciding: half away from zero.
void roundTo(Digits& d, int scale) {
  // keep is how many leading digits stay. "2.675" at scale 2 has point 1, so keep is 3: "267"
  // stays, and the '5' after it rounds that up to "268".
  const long keep = d.point + scale;
  if (keep >= static_cast<long>(d.digits.size())) return;
  // The first digit lies at least two places past the last kept one, so the value is under half a
  // unit and becomes zero: 0.0004 at scale 2 has point -3 and keep -1.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (!up) return;
  std::size_t k = d.digits.size();
  while (k > 0 && d.digits[k - 1] == '9') d.digits[--k] = '0';
  // Every kept digit was 9, or none was kept: 0.005 at scale 2 has keep 0, so digits become "1"
  // and point -1, that is 0.01.
  if (k == 0) {
    d.digits.insert(d.digits.begin(), '1');
    ++d.point;
  } else {
    ++d.digits[k - 1];
  }
}

}  // namespace

// Zero comes back as a plain 0 whatever its sign. Trailing zeros are stripped after rounding, so
// "1.500" counts two significant digits.
Fault round(std::string_view text, int precision, int scale, double& out) {
  Digits d;
  if (!parse(text, d)) return Fault::notANumber;
  // With precision 0 nothing is rounded; only the limit of kMaxDigits digits applies.
  if (precision > 0) roundTo(d, scale);
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) {
    out = 0;
    return Fault::none;
  }
  // The integer digits are checked against the room that precision leaves them: NUMERIC(5,2)
  // allows point 3, so 999.995, which rounds to 1000 with point 4, overflows.
  if (precision > 0 && d.point > precision - scale) return Fault::overflow;
  if (static_cast<int>(d.digits.size()) > kMaxDigits) return Fault::tooManyDigits;
  // The rounded digits go back into one decimal text, such as "0.268e1", so strtod converts the
  // value once.
  const std::string exact = (d.negative ? "-0." : "0.") + d.digits + "e" + std::to_string(d.point);
  out = std::strtod(exact.c_str(), nullptr);
  return Fault::none;
}

// The %g form may use an exponent, as in "1e+20", which parse accepts.
std::string text(double value) {
  char out[40];
  std::snprintf(out, sizeof out, "%.*g", kMaxDigits, value);
  return out;
}

// The offending value is cut to 40 bytes in each message.
std::string message(Fault fault, std::string_view value, int precision, int scale) {
  switch (fault) {
    case Fault::none:
      return {};
    case Fault::notANumber:
      return "invalid input syntax for type numeric: \"" + std::string(value.substr(0, 40)) + "\"";
    case Fault::overflow:
      return "numeric field overflow: a field with precision " + std::to_string(precision) +
             ", scale " + std::to_string(scale) + " must round to an absolute value less than 10^" +
             std::to_string(precision - scale);
    case Fault::tooManyDigits:
      return "numeric value " + std::string(value.substr(0, 40)) + " has more than " +
             std::to_string(kMaxDigits) + " significant digits, the most kept here";
    // badType leaves the switch and describes the declared type instead: a precision past
    // kMaxDigits, otherwise the pair of scale and precision.
    case Fault::badType:
      break;
  }
  if (precision > kMaxDigits)
    return "NUMERIC precision " + std::to_string(precision) + " is past the " +
           std::to_string(kMaxDigits) + " digits kept here";
  return "NUMERIC scale " + std::to_string(scale) + " must be between 0 and precision " +
         std::to_string(precision);
}

namespace {

// Without the precision argument, precision is 0, so only parsing and the digit limit apply.
// Integers and floats are handled through their decimal text, so a float 0.1 is read as "0.1".
void numeric(sqlite3_context* c, int argc, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) return sqlite3_result_null(c);
  const int precision = argc > 1 ? sqlite3_value_int(argv[1]) : 0;
  const int scale = argc > 2 ? sqlite3_value_int(argv[2]) : 0;
  Fault fault = Fault::none;
  double out = 0;
  std::string shown;
  // Checked only when a precision is passed; a bad pair refuses the call before the value is
  // looked at.
  if (argc > 1 && (precision < 1 || precision > kMaxDigits || scale < 0 || scale > precision)) {
    fault = Fault::badType;
  } else if (type == SQLITE_INTEGER) {
    shown = std::to_string(sqlite3_value_int64(argv[0]));
    fault = round(shown, precision, scale, out);
  } else if (type == SQLITE_FLOAT) {
    const double v = sqlite3_value_double(argv[0]);
    shown = text(v);
    // Infinities and NaN have no decimal text and count as overflow.
    fault = std::isfinite(v) ? round(shown, precision, scale, out) : Fault::overflow;
  } else {
    // Blobs are read only for the message and refused as notANumber; text is parsed as written.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    shown = p ? std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))) : "";
    fault = type == SQLITE_TEXT ? round(shown, precision, scale, out) : Fault::notANumber;
  }
  if (fault == Fault::none) return sqlite3_result_double(c, out);
  // The message is set first and the extended code after it, so the error carries both.
  sqlite3_result_error(c, message(fault, shown, precision, scale).c_str(), -1);
  // A value past its field refuses the write as a value the field cannot take.
  sqlite3_result_error_code(c, SQLITE_CONSTRAINT_CHECK);
}

// Integers, text and NULL come back unchanged. Mode 1 uses nearbyint; any other mode rounds the
// decimal text with precision INT_MAX, which makes round apply scale 0 with no overflow check that
// can trigger. Example 2.5: mode 1 gives 2, mode 0 gives 3; -2.5 in mode 0 gives -3.
void roundHalf(sqlite3_context* c, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_FLOAT) return sqlite3_result_value(c, argv[0]);
  const double v = sqlite3_value_double(argv[0]);
  double out = v;
  if (!std::isfinite(v)) return sqlite3_result_double(c, v);
  if (sqlite3_value_int(argv[1]) == 1) {
    out = std::nearbyint(v);  // the default rounding of the floating point unit: half to even
  } else if (round(text(v), std::numeric_limits<int>::max(), 0, out) != Fault::none) {
    out = std::round(v);  // past the digits a double keeps, the double itself is whole
  }
  sqlite3_result_double(c, out);
}

}  // namespace

// One registration per argument count, 1 to 3; the first failing code is returned before
// tarvelin_round_half is registered.
int registerFunctions(sqlite3* db) {
  const std::string name(kNumeric);
  for (int argc = 1; argc <= 3; ++argc)
    if (int rc = sqlite3_create_function_v2(db, name.c_str(), argc,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                            nullptr, numeric, nullptr, nullptr, nullptr);
        rc != SQLITE_OK)
      return rc;
  return sqlite3_create_function_v2(db, std::string(kRoundHalf).c_str(), 2,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                    nullptr, roundHalf, nullptr, nullptr, nullptr);
}

}  // namespace engine::decimals
