// The field classes: text, whole numbers, floats and currency, fixed-point, logical, date and
// time, memo and blob. Each gives its texts and reads typed text, failing with its kind's
// message (EDatabaseError without the data set's name).
#include "data/FieldKinds.h"

#include <cstdio>

#include "data/Exceptions.h"
#include "data/FormatSettings.h"
#include "data/NumberText.h"

namespace {

// Wraps text in single quotes for the messages below: abc gives 'abc'.
std::string quoted(std::string_view s) {
  std::string out(1, '\'');
  out.append(s);
  out += '\'';
  return out;
}

// The first `n` characters of UTF-8 text.
std::string firstChars(std::string_view text, int n) {
  // Each step passes a lead byte and its continuation bytes, so i stays on a character boundary:
  // "héllo" with n = 2 ends at i = 3 and gives "hé".
  size_t i = 0;
  for (int count = 0; i < text.size(); ++count) {
    if (count == n) break;
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

class StringField : public TField {
 public:
  StringField(TDataSet* ds, const engine::ColumnDesc& c, int no) : TField(ds, c, ftString, no) {
    // Text of no declared length is as wide as the engine found its values (capped), else 20.
    setDefaultLayout(size() > 0 ? size() : (c.width > 0 ? c.width : 20), taLeftJustify);
  }

 protected:
  // Longer text is cut to size() characters, not refused, and the cut counts characters, not
  // bytes: size 3 and "abcdef" store "abc". Size 0 keeps the text whole.
  TValue parse(std::string_view text) const override {
    return TValue(size() > 0 ? firstChars(text, size()) : std::string(text));
  }
};

class IntegerField : public TField {
 public:
  IntegerField(TDataSet* ds, const engine::ColumnDesc& c, TFieldType type, int no,
               std::int64_t lowest, std::int64_t highest)
      : TField(ds, c, type, no), lowest_(lowest), highest_(highest) {
    setDefaultLayout(type == ftLargeint ? 15 : 10, taRightJustify);
  }

 protected:
  // The editing flag is unused here, and a double keeps a point whatever the locale's separator.
  std::string textOf(const TValue& v, bool) const override {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* t = std::get_if<std::string>(&v)) return *t;  // a value of another kind
    if (const auto* f = std::get_if<double>(&v)) return numtext::general(*f, '.');
    return {};
  }
  TValue parse(std::string_view text) const override {
    // Blank text means no value (a null TValue), not an error.
    if (numtext::trimBlanks(text).empty()) return TValue();
    std::int64_t n = 0;
    if (!numtext::parseInteger(text, n))
      throw EDatabaseError(quoted(text) + " is not a valid integer value for field " +
                           quoted(fieldName()));
    // The range is checked after the parse, so a 16-bit field given 40000 fails here. printfG
    // keeps six significant digits, so a 32-bit field's bounds read -2.14748e+09 to 2.14748e+09.
    // For ftLargeint the bounds are the whole int64 range, so only parseInteger can refuse.
    if (n < lowest_ || n > highest_)
      throw EDatabaseError(numtext::printfG(static_cast<double>(n)) +
                           " is not a valid value for field " + quoted(fieldName()) +
                           ". The allowed range is " +
                           numtext::printfG(static_cast<double>(lowest_)) + " to " +
                           numtext::printfG(static_cast<double>(highest_)));
    return TValue(n);
  }

 private:
  // Inclusive bounds, set per kind by makeField.
  std::int64_t lowest_;
  std::int64_t highest_;
};

class FloatField : public TField {
 public:
  FloatField(TDataSet* ds, const engine::ColumnDesc& c, TFieldType type, int no)
      : TField(ds, c, type, no) {
    // A BCD field is one column wider than its precision (12 gives 13), or 10 when it has none.
    setDefaultLayout(type == ftBCD ? (precision() > 0 ? precision() + 1 : 10) : 10, taRightJustify);
  }

 protected:
  std::string textOf(const TValue& v, bool editing) const override {
    double f = 0;
    if (const auto* d = std::get_if<double>(&v)) {
      f = *d;
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
      f = static_cast<double>(*i);
    } else if (const auto* t = std::get_if<std::string>(&v)) {
      return *t;  // a value of another kind, shown as it is stored
    } else {
      return {};
    }
    const TFormatSettings& fs = formatSettings();
    // While editing, currency keeps its decimals but drops the thousands separator and currency
    // string, so parse can read it back: with the defaults 1234.5 edits as "1234.50" and shows as
    // "$1,234.50".
    if (dataType() == ftCurrency) {
      if (editing) return numtext::fixed(f, fs.currencyDecimals, fs.decimalSeparator, "");
      return numtext::currency(f, fs);
    }
    return numtext::general(f, fs.decimalSeparator);
  }
  TValue parse(std::string_view text) const override {
    if (numtext::trimBlanks(text).empty()) return TValue();
    double f = 0;
    // Only ftBCD refuses an exponent: "1E3" is 1000 in a float field and an error in a BCD field.
    // With ',' as separator, "1.5" fails.
    if (!numtext::parseFloat(text, formatSettings().decimalSeparator, dataType() != ftBCD, f))
      throw EDatabaseError(quoted(text) + " is not a valid floating point value for field " +
                           quoted(fieldName()));
    return TValue(f);
  }
};

class BooleanField : public TField {
 public:
  BooleanField(TDataSet* ds, const engine::ColumnDesc& c, int no) : TField(ds, c, ftBoolean, no) {
    setDefaultLayout(5, taLeftJustify);
  }

 protected:
  std::string textOf(const TValue& v, bool) const override {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i ? "True" : "False";
    if (const auto* f = std::get_if<double>(&v)) return *f != 0 ? "True" : "False";
    if (const auto* t = std::get_if<std::string>(&v)) return *t;  // a value of another kind
    return {};
  }
  TValue parse(std::string_view text) const override {
    // This must come first, since beginsWord would accept empty text for "false". Blanks are not
    // trimmed here.
    if (text.empty()) return TValue();
    // True when the text, lower-cased in ASCII, is a prefix of the word: "f", "FA" and "False"
    // match "false", while " true" and "truer" match neither word.
    const auto beginsWord = [&](std::string_view word) {
      if (text.size() > word.size()) return false;
      for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
      }
      return true;
    };
    if (beginsWord("false")) return TValue(std::int64_t(0));
    if (beginsWord("true")) return TValue(std::int64_t(1));
    throw EDatabaseError(quoted(text) + " is not a valid boolean value for field " +
                         quoted(fieldName()));
  }
};

// Dates and times travel as ISO texts; typed text must be one, and is stored normalised.
bool readNumber(std::string_view& s, int digits, int& out) {
  // Takes exactly `digits` ASCII digits and removes them from s only on success; on failure out
  // may hold a partial value.
  if (s.size() < static_cast<size_t>(digits)) return false;
  out = 0;
  for (int i = 0; i < digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(digits);
  return true;
}

bool readDate(std::string_view& s, std::string& out) {
  int y = 0, m = 0, d = 0;
  // The exact shape is YYYY-MM-DD, so a one-digit month or day fails.
  if (!readNumber(s, 4, y) || s.empty() || s[0] != '-') return false;
  s.remove_prefix(1);
  if (!readNumber(s, 2, m) || s.empty() || s[0] != '-') return false;
  s.remove_prefix(1);
  if (!readNumber(s, 2, d)) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year divisible by 100 is leap only when it is also divisible by 400.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // || stops at the first failed test, so days[m - 1] is read only with m in 1..12. Day 29 of
  // month 02 passes only in a leap year, and year 0 fails.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  out = buf;
  return true;
}

// HH:MM with optional :SS, two digits each, always written as HH:MM:SS: "09:30" gives "09:30:00",
// while "9:30" fails.
bool readTime(std::string_view& s, std::string& out) {
  int h = 0, mi = 0, se = 0;
  if (!readNumber(s, 2, h) || s.empty() || s[0] != ':') return false;
  s.remove_prefix(1);
  if (!readNumber(s, 2, mi)) return false;
  if (!s.empty() && s[0] == ':') {
    s.remove_prefix(1);
    if (!readNumber(s, 2, se)) return false;
  }
  // No fractional or leap seconds are accepted.
  if (h > 23 || mi > 59 || se > 59) return false;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, se);
  out = buf;
  return true;
}

class DateTimeField : public TField {
 public:
  DateTimeField(TDataSet* ds, const engine::ColumnDesc& c, TFieldType type, int no)
      : TField(ds, c, type, no) {
    setDefaultLayout(type == ftDateTime ? 18 : 10, taLeftJustify);
  }

 protected:
  TValue parse(std::string_view text) const override {
    std::string_view s = numtext::trimBlanks(text);
    if (s.empty()) return TValue();
    std::string date, time;
    bool ok = false;
    if (dataType() == ftDate) {
      // Each kind also needs s used up, so any trailing character fails the whole text.
      ok = readDate(s, date) && s.empty();
    } else if (dataType() == ftTime) {
      ok = readTime(s, time) && s.empty();
      date.clear();
    } else {
      ok = readDate(s, date);
      // A date alone, or a date, one space and a time; the comma operator drops the space only
      // once s[0] == ' ' held. No time gives 00:00:00, while a "T" or two spaces fail.
      if (ok && !s.empty()) ok = s[0] == ' ' && (s.remove_prefix(1), readTime(s, time));
      if (ok && time.empty()) time = "00:00:00";
      ok = ok && s.empty();
    }
    if (!ok) {
      const char* what = dataType() == ftDate   ? "date"
                         : dataType() == ftTime ? "time"
                                                : "date and time";
      throw EDatabaseError(quoted(text) + " is not a valid " + what);
    }
    // The normalised text is stored, not the typed one: " 09:30 " typed in a time field stores
    // "09:30:00".
    if (dataType() == ftDate) return TValue(date);
    if (dataType() == ftTime) return TValue(time);
    return TValue(date + " " + time);
  }
};

// Memo and blob: shown by kind name only, "(MEMO)" with a value and "(Memo)" without.
class BlobField : public TField {
 public:
  BlobField(TDataSet* ds, const engine::ColumnDesc& c, TFieldType type, int no)
      : TField(ds, c, type, no) {
    setDefaultLayout(10, taLeftJustify);
  }

 protected:
  std::string textOf(const TValue& v, bool) const override {
    // ASCII letters of the name are upper-cased only for non-empty text or bytes; an empty string
    // or empty bytes shows like no value.
    std::string name = fieldTypeName(dataType());
    const auto* text = std::get_if<std::string>(&v);
    const auto* bytes = std::get_if<engine::Bytes>(&v);
    if ((text && !text->empty()) || (bytes && !bytes->empty()))
      for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return "(" + name + ")";
  }
  TValue parse(std::string_view text) const override {
    // Empty text means no value; otherwise a memo keeps the text unchanged, blanks included, and a
    // blob stores its bytes.
    if (text.empty()) return TValue();
    if (dataType() == ftMemo) return TValue(std::string(text));
    return TValue(engine::Bytes(text.begin(), text.end()));
  }
};

}  // namespace

// The integer kinds differ only in type and bounds: 16-bit SmallInt, 32-bit Integer and AutoInc,
// full 64-bit LargeInt. Unknown, or any unlisted kind value, leaves the switch and gives null.
std::unique_ptr<TField> makeField(TDataSet* ds, const engine::ColumnDesc& c, int no) {
  using K = engine::FieldKind;
  switch (c.kind) {
    case K::String:
      return std::make_unique<StringField>(ds, c, no);
    case K::SmallInt:
      return std::make_unique<IntegerField>(ds, c, ftSmallint, no, -32768, 32767);
    case K::Integer:
      // The LL suffix makes 2147483648 a long long before the minus applies.
      return std::make_unique<IntegerField>(ds, c, ftInteger, no, -2147483648LL, 2147483647LL);
    case K::AutoInc:
      return std::make_unique<IntegerField>(ds, c, ftAutoInc, no, -2147483648LL, 2147483647LL);
    case K::LargeInt:
      return std::make_unique<IntegerField>(ds, c, ftLargeint, no, INT64_MIN, INT64_MAX);
    case K::Float:
      return std::make_unique<FloatField>(ds, c, ftFloat, no);
    case K::Currency:
      return std::make_unique<FloatField>(ds, c, ftCurrency, no);
    case K::Bcd:
      return std::make_unique<FloatField>(ds, c, ftBCD, no);
    case K::Boolean:
      return std::make_unique<BooleanField>(ds, c, no);
    case K::Date:
      return std::make_unique<DateTimeField>(ds, c, ftDate, no);
    case K::Time:
      return std::make_unique<DateTimeField>(ds, c, ftTime, no);
    case K::DateTime:
      return std::make_unique<DateTimeField>(ds, c, ftDateTime, no);
    case K::Memo:
      return std::make_unique<BlobField>(ds, c, ftMemo, no);
    case K::Blob:
      return std::make_unique<BlobField>(ds, c, ftBlob, no);
    case K::Unknown:
      break;
  }
  return nullptr;
}
