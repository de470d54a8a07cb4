// The locale facts the fields use to show and read numbers: decimal separator and currency
// format. The application sets them once at start (from the system's locale); the data layer
// never reads a locale itself. User-interface thread only.
#pragma once

#include <string>

struct TFormatSettings {
  char decimalSeparator = '.';
  std::string thousandSeparator = ",";  // UTF-8; may be empty or a no-break space
  std::string currencyString = "$";     // UTF-8
  // Placement of the currency string for positive amounts: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  int currencyFormat = 0;
  // Negative amounts: 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-",
  // 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)".
  int negCurrFormat = 1;
  int currencyDecimals = 2;
};

// The settings in force (the defaults above until the application sets its own).
const TFormatSettings& formatSettings();
void setFormatSettings(const TFormatSettings& settings);
