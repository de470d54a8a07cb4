// Number texts of the fields: the general, fixed-point and currency forms and the readers of
// typed numbers. Independent of the C locale (the user interface may change it); the decimal
// separator and currency format come from TFormatSettings. Internal to the data layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/FormatSettings.h"

namespace numtext {

// C's %g (six significant digits, "1e+06" style), always with a point: for messages.
std::string printfG(double value);
// At most `digits` significant digits, without trailing zeros; exponent as "1E20", "1E-5".
std::string general(double value, char decimalSeparator, int digits = 15);
// `decimals` digits after the separator; `thousands` between groups of three (may be empty).
std::string fixed(double value, int decimals, char decimalSeparator, std::string_view thousands);
// The currency form of the settings: thousands, currency decimals, currency string placement.
std::string currency(double value, const TFormatSettings& fs);

// Reads an optionally signed decimal whole number, blanks around allowed. False when the text
// is not one or does not fit 64 bits.
bool parseInteger(std::string_view text, std::int64_t& out);
// Reads a number in the locale's notation: sign, digits, the decimal separator, and (when
// allowed) an exponent. False when it is not one or is out of the double range.
bool parseFloat(std::string_view text, char decimalSeparator, bool allowExponent, double& out);

std::string_view trimBlanks(std::string_view text);

}  // namespace numtext
