// The rules by which the kinds of an expression's parts combine (kind_rules.h).
#include "engine/sql/kind_rules.h"

#include <algorithm>
#include <initializer_list>

namespace engine::sql {

// Boolean counts as a whole number here, so it combines with the other whole kinds into LargeInt.
bool isWhole(FieldKind k) {
  return k == FieldKind::SmallInt || k == FieldKind::Integer || k == FieldKind::LargeInt ||
         k == FieldKind::AutoInc || k == FieldKind::Boolean;
}

bool isNumber(FieldKind k) {
  return isWhole(k) || k == FieldKind::Float || k == FieldKind::Currency || k == FieldKind::Bcd;
}

bool isText(FieldKind k) { return k == FieldKind::String || k == FieldKind::Memo; }

bool isDated(FieldKind k) {
  return k == FieldKind::Date || k == FieldKind::Time || k == FieldKind::DateTime;
}

// Counts UTF-8 lead bytes, skipping continuation bytes (10xxxxxx), and steps over the second quote
// of a doubled pair: "a''b" is four bytes but three characters, and "é" (two bytes) counts once.
int characters(std::string_view s) {
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  }
  return n;
}

K whole() { return {FieldKind::LargeInt}; }

K text(int width) { return {FieldKind::String, width}; }

// Date is 10 wide and Time 8; any other kind passed in gets 19, the width of a date and a time
// joined by a space.
K dated(FieldKind kind) {
  return {kind, kind == FieldKind::Date ? 10 : kind == FieldKind::Time ? 8 : 19};
}

namespace {
// The NULL marker: common() hands back the other side whenever one side carries it.
K nothing() { return {FieldKind::Unknown, 0, 0, 0, true}; }
K decimal(int scale) { return {FieldKind::Bcd, 0, 0, scale}; }
}  // namespace

// Checks run in order: NULL wins first, then non-numbers give Unknown, then two whole numbers stay
// whole even for / and %.
K arithmetic(char op, const K& a, const K& b) {
  if (a.null || b.null) return nothing();  // NULL whatever the other
  if (!isNumber(a.kind) || !isNumber(b.kind)) return {};  // text and dates read as numbers
  if (isWhole(a.kind) && isWhole(b.kind)) return whole();  // also / and %: SQLite's stay whole
  const FieldKind x = a.kind, y = b.kind;
  // A float on either side, or % between non-whole numbers, always gives Float.
  if (x == FieldKind::Float || y == FieldKind::Float || op == '%') return {FieldKind::Float};
  const bool money = x == FieldKind::Currency || y == FieldKind::Currency;
  if (money) {
    // money and money, or money and a whole number, add up to money; money times or by a
    // number is money; what else money meets gives a float
    const FieldKind other = x == FieldKind::Currency ? y : x;
    const bool both = x == y;
    // Currency + Integer gives Currency, but Currency + Bcd gives Float, since Bcd is neither
    // money nor whole.
    if (op == '+' || op == '-') return both || isWhole(other) ? K{FieldKind::Currency} : K{FieldKind::Float};
    if (op == '*') return both ? K{FieldKind::Float} : K{FieldKind::Currency};
    // Division: Currency / Integer stays Currency, while Integer / Currency or Currency / Currency
    // gives Float.
    return x == FieldKind::Currency && !both ? K{FieldKind::Currency} : K{FieldKind::Float};
  }
  // decimals with decimals or whole numbers
  if (op == '*') return decimal(a.scale + b.scale);
  return decimal(std::max(a.scale, b.scale));
}

K bits(const K& a, const K& b) { return a.null || b.null ? nothing() : whole(); }

K concatenation(const K& a, const K& b) {
  if (a.null || b.null) return nothing();
  // Widths add only when both are declared: 5 and 3 give 8, but 5 and an undeclared 0 give 0.
  return text(a.width > 0 && b.width > 0 ? a.width + b.width : 0);
}

// Unknown on either side gives Unknown; NULL on one side returns the other unchanged, so NULL with
// NULL stays NULL.
K common(const K& a, const K& b) {
  if (a.null) return b;
  if (b.null) return a;
  if (a.kind == FieldKind::Unknown || b.kind == FieldKind::Unknown) return {};
  const int width = a.width > 0 && b.width > 0 ? std::max(a.width, b.width) : 0;
  if (a.kind == b.kind)
    return {a.kind, width, std::max(a.precision, b.precision), std::max(a.scale, b.scale)};
  if (isWhole(a.kind) && isWhole(b.kind)) return whole();
  if (isNumber(a.kind) && isNumber(b.kind)) {
    // A whole number beside a non-whole one takes the latter: Integer with Bcd of scale 2 gives
    // Bcd of scale 2; Currency with Float, neither whole, gives Float.
    const FieldKind other = isWhole(a.kind) ? b.kind : isWhole(b.kind) ? a.kind : FieldKind::Float;
    if (other == FieldKind::Bcd) return decimal(std::max(a.scale, b.scale));
    return {other};
  }
  if (a.kind == FieldKind::Blob || b.kind == FieldKind::Blob) return {};
  // text beside numbers or dates: each value shows as the text it is
  return text(isText(a.kind) && isText(b.kind) ? width : 0);
}

namespace {
struct Named {
  std::initializer_list<const char*> names;
  FunctionKind kind;
};

// Names are compared exactly, so callers pass them upper-cased; the first matching row wins.
const Named kFunctions[] = {
    {{"COUNT", "LENGTH", "CHAR_LENGTH", "CHARACTER_LENGTH", "OCTET_LENGTH", "INSTR", "UNICODE",
      "RANDOM", "ROW_NUMBER", "RANK", "DENSE_RANK", "NTILE", "UNIXEPOCH", "SIGN", "POSITION"},
     {FunctionRule::Fixed, FieldKind::LargeInt}},
    {{"AVG", "TOTAL", "JULIANDAY", "SQRT", "POW", "POWER", "EXP", "LN", "LOG", "LOG10", "LOG2",
      "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN", "ATAN2", "SINH", "COSH", "TANH", "ASINH",
      "ACOSH", "ATANH", "PI", "DEGREES", "RADIANS", "MOD", "PERCENT_RANK", "CUME_DIST"},
     {FunctionRule::Fixed, FieldKind::Float}},
    {{"DATE"}, {FunctionRule::Fixed, FieldKind::Date}},
    {{"TIME"}, {FunctionRule::Fixed, FieldKind::Time}},
    {{"DATETIME"}, {FunctionRule::Fixed, FieldKind::DateTime}},
    {{"UPPER", "LOWER", "TRIM", "LTRIM", "RTRIM"}, {FunctionRule::Text, FieldKind::String, true}},
    {{"REPLACE", "PRINTF", "FORMAT", "QUOTE", "HEX", "CHAR", "TYPEOF", "GROUP_CONCAT",
      "STRING_AGG", "STRFTIME", "CONCAT", "CONCAT_WS", "SOUNDEX"},
     {FunctionRule::Text, FieldKind::String}},
    {{"SUBSTR", "SUBSTRING"}, {FunctionRule::TextOfFirst}},
    {{"NULLIF", "LIKELY", "UNLIKELY", "LIKELIHOOD", "LAG", "LEAD", "FIRST_VALUE", "LAST_VALUE",
      "NTH_VALUE"},
     {FunctionRule::First}},
    {{"ABS", "CEIL", "CEILING", "FLOOR", "TRUNC"}, {FunctionRule::Numeric}},
    {{"ROUND"}, {FunctionRule::Rounded}},
    {{"SUM"}, {FunctionRule::Sum}},
    {{"COALESCE", "IFNULL"}, {FunctionRule::Common}},
    {{"IIF"}, {FunctionRule::Common, FieldKind::Unknown, false, true}},
};
}  // namespace

// MIN and MAX are decided by argument count before the table; a name not found gives rule None
// with kind Unknown.
FunctionKind functionKind(const std::string& name, std::size_t arguments) {
  // min and max of one argument are aggregates of their column; of more, the least or greatest
  if (name == "MIN" || name == "MAX")
    return {arguments == 1 ? FunctionRule::First : FunctionRule::Common};
  for (const Named& n : kFunctions)
    for (const char* each : n.names)
      if (name == each) return n.kind;
  return {};
}

}  // namespace engine::sql
