// Format settings read from a QLocale: separators, currency string and its placements.
#include "forms/LocaleSettings.h"

#include <array>

namespace forms {
namespace {

// Spaces of any kind (a locale may use a no-break space) read as one plain space.
QString plainSpaces(QString text) {
  for (QChar& c : text) {
    if (c.isSpace()) c = u' ';
  }
  return text;
}

// Where the currency string stands around the amount "1", matched against the patterns of
// the positive (0..3) or negative (0..15) formats; -1 when none matches.
int placement(const QString& shown, const QString& symbol, const char* const* patterns, int n) {
  for (int i = 0; i < n; ++i) {
    QString pattern = QString::fromLatin1(patterns[i]);
    pattern.replace(u'$', symbol);
    if (plainSpaces(shown) == plainSpaces(pattern)) return i;
  }
  return -1;
}

}  // namespace

TFormatSettings formatSettingsOf(const QLocale& locale) {
  TFormatSettings s;
  if (locale.language() == QLocale::C) return s;
  const QString point = locale.decimalPoint();
  if (point.size() == 1 && point[0].unicode() < 0x80) s.decimalSeparator = char(point[0].unicode());
  s.thousandSeparator = locale.groupSeparator().toStdString();
  const QString symbol = locale.currencySymbol();
  if (symbol.isEmpty()) return s;
  s.currencyString = symbol.toStdString();

  const QString one = locale.toCurrencyString(1.0);
  const qsizetype dot = one.indexOf(point);
  int decimals = 0;
  if (dot >= 0) {
    for (qsizetype i = dot + 1; i < one.size() && one[i].isDigit(); ++i) ++decimals;
  }
  s.currencyDecimals = decimals;
  // Amounts without decimals, so only the placement of sign and symbol is compared.
  static const char* const positive[] = {"$1", "1$", "$ 1", "1 $"};
  static const char* const negative[] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                         "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                         "$ -1", "1- $", "($ 1)", "(1 $)"};
  const int pos = placement(locale.toCurrencyString(qlonglong(1)), symbol, positive, 4);
  const int neg =
      placement(locale.toCurrencyString(qlonglong(-1)).replace(locale.negativeSign(), "-"), symbol,
                negative, 16);
  if (pos >= 0) s.currencyFormat = pos;
  if (neg >= 0) s.negCurrFormat = neg;
  return s;
}

}  // namespace forms
