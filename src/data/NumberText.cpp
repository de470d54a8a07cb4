// Number texts of the fields (see NumberText.h). Built on std::to_chars / std::from_chars,
// which ignore the C locale.
#include "data/NumberText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace numtext {

// Only spaces and tabs are blanks; CR, LF and other white space stay. The result views the same
// characters as text.
std::string_view trimBlanks(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string printfG(double value) {
  char buf[64];
  // Six significant digits in general style, always with '.': 1234567 gives "1.23457e+06".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

std::string general(double value, char decimalSeparator, int digits) {
  // Handled first, since to_chars would write "nan" and "inf".
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
  std::string s(buf, r.ptr);
  // Negative zero shows as "0"; "-0.5" is left untouched.
  if (s == "-0") s = "0";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      out += decimalSeparator;
    } else if (s[i] == 'e') {
      // "e+07" becomes "E7", "e-05" becomes "E-5".
      out += 'E';
      size_t j = i + 1;
      // to_chars always writes a sign after 'e'; only '-' is kept, then leading exponent zeros are
      // dropped.
      if (s[j] == '-') out += '-';
      if (s[j] == '+' || s[j] == '-') ++j;
      while (j + 1 < s.size() && s[j] == '0') ++j;
      out.append(s, j, std::string::npos);
      break;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string fixed(double value, int decimals, char decimalSeparator, std::string_view thousands) {
  // NaN and infinities take the general form.
  if (!std::isfinite(value)) return general(value, decimalSeparator);
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string s(buf, r.ptr);
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  size_t point = s.find('.');
  std::string whole = s.substr(0, point);
  std::string frac = point == std::string::npos ? "" : s.substr(point + 1);
  // A negative value that rounds to all zeros loses its sign: -0.001 with 2 decimals gives "0.00".
  if (negative && whole.find_first_not_of('0') == std::string::npos &&
      frac.find_first_not_of('0') == std::string::npos)
    negative = false;  // no "-0.00"
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A separator goes before digit i when the digits left are a multiple of three: "1234567"
    // gives "1,234,567".
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += thousands;
    grouped += whole[i];
  }
  std::string out = negative ? "-" : "";
  out += grouped;
  // With 0 decimals to_chars writes no point, so frac is empty and no separator follows.
  if (!frac.empty()) {
    out += decimalSeparator;
    out += frac;
  }
  return out;
}

std::string currency(double value, const TFormatSettings& fs) {
  // In each pattern '$' stands for the currency string and '1' for the amount; other characters
  // are copied.
  static const char* const positive[] = {"$1", "1$", "$ 1", "1 $"};
  static const char* const negative[] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                         "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                         "$ -1", "1- $", "($ 1)", "(1 $)"};
  if (!std::isfinite(value)) return general(value, fs.decimalSeparator);
  std::string amount =
      fixed(std::fabs(value), fs.currencyDecimals, fs.decimalSeparator, fs.thousandSeparator);
  // The value counts as negative only when the rounded amount has a nonzero digit, so -0.001 shows
  // in the positive form as "$0.00".
  const bool isNegative = value < 0 && amount.find_first_of("123456789") != std::string::npos;
  // Out-of-range settings fall back to formats 1 and 0: -1234.5 with the defaults gives
  // "-$1,234.50".
  const char* pattern =
      isNegative
          ? negative[(fs.negCurrFormat >= 0 && fs.negCurrFormat < 16) ? fs.negCurrFormat : 1]
          : positive[(fs.currencyFormat >= 0 && fs.currencyFormat < 4) ? fs.currencyFormat : 0];
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '$') {
      out += fs.currencyString;
    } else if (*p == '1') {
      out += amount;
    } else {
      out += *p;
    }
  }
  return out;
}

bool parseInteger(std::string_view text, std::int64_t& out) {
  text = trimBlanks(text);
  // from_chars takes no '+', so it is skipped here; "+-5" is refused, since from_chars alone would
  // read what follows as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  // Overflow sets result_out_of_range and trailing characters leave ptr short of the end; both
  // give false.
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool parseFloat(std::string_view text, char decimalSeparator, bool allowExponent, double& out) {
  text = trimBlanks(text);
  std::string plain;
  // Rebuilds the number in plain notation with '.' for from_chars: with ',' as separator "1,5"
  // becomes "1.5".
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') plain += '-';
    ++i;
  }
  int digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') plain += text[i++], ++digits;
  if (i < text.size() && text[i] == decimalSeparator) {
    plain += '.';
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') plain += text[i++], ++digits;
  }
  // At least one mantissa digit is needed: ".5" and "5." read, "." and "-" fail. A thousands
  // separator stops the scan, so "1,234" fails under '.'.
  if (digits == 0) return false;
  if (allowExponent && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    int expDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') plain += text[i++], ++expDigits;
    // An exponent needs digits: "1e" fails.
    if (expDigits == 0) return false;
  }
  if (i != text.size()) return false;
  auto r = std::from_chars(plain.data(), plain.data() + plain.size(), out);
  // Out-of-range results such as "1e400" fail.
  return r.ec == std::errc() && r.ptr == plain.data() + plain.size() && std::isfinite(out);
}

}  // namespace numtext
