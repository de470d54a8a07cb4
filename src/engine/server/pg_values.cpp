// Server types onto the engine's kinds. The type numbers are the server's fixed numbers of its
// built-in types; any other type is shown as text.
#include "engine/server/pg_values.h"

#include <cstdio>
#include <cstdlib>

namespace engine::pg {
namespace {
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kXml = 142,
  kPoint = 600,
  kLseg = 601,
  kPath = 602,
  kBox = 603,
  kPolygon = 604,
  kLine = 628,
  kFloat4 = 700,
  kFloat8 = 701,
  kCircle = 718,
  kMoney = 790,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700
};
}  // namespace

// Reads the column's name, type and modifier, then looks up the table column it came from. A
// column that can't be traced to a table, or whose table or column number the database doesn't
// know, gets no table column and is read-only.
ColumnDesc describeColumn(PgDatabase& db, const PGresult* r, int i, const TableColumn** column) {
  ColumnDesc d;
  d.name = PQfname(r, i);
  const Oid type = PQftype(r, i);
  const int mod = PQfmod(r, i);
  *column = nullptr;
  if (const Oid table = PQftable(r, i); table != InvalidOid) {
    if (const auto* columns = db.tableColumns(table)) {
      auto it = columns->find(PQftablecol(r, i));
      if (it != columns->end()) *column = &it->second;
    }
  }
  switch (type) {
    case kBool:
      d.kind = FieldKind::Boolean;
      break;
    case kInt2:
      d.kind = FieldKind::SmallInt;
      break;
    case kInt4:
    case kOid:
      d.kind = FieldKind::Integer;
      break;
    case kInt8:
      d.kind = FieldKind::LargeInt;
      break;
    case kFloat4:
    case kFloat8:
      d.kind = FieldKind::Float;
      break;
    case kNumeric:
      // The modifier holds precision and scale above an offset of 4: mod = (10 << 16 | 2) + 4
      // gives precision 10 and scale 2. A smaller modifier is read as a float.
      if (mod >= 4) {
        d.kind = FieldKind::Bcd;
        d.precision = ((mod - 4) >> 16) & 0xffff;
        d.scale = (mod - 4) & 0xffff;
      } else {
        d.kind = FieldKind::Float;
      }
      break;
    case kDate:
      d.kind = FieldKind::Date;
      break;
    case kTime:
      d.kind = FieldKind::Time;
      break;
    case kTimestamp:
    case kTimestampTz:
      d.kind = FieldKind::DateTime;
      break;
    case kBytea:
      d.kind = FieldKind::Blob;
      break;
    case kVarchar:
    case kBpchar:
      d.kind = FieldKind::String;
      // The length is the modifier less 4, so mod 24 gives size 20.
      d.size = mod > 4 ? mod - 4 : 0;  // no declared length: as wide as the values
      break;
    case kMoney:
      d.kind = FieldKind::Currency;
      break;
    case kName:
      d.kind = FieldKind::String;
      d.size = 63;
      break;
    case kChar:
      d.kind = FieldKind::String;
      d.size = 1;
      break;
    default:  // text and every other type: their text, as wide as the values
      d.kind = FieldKind::String;
      d.size = 0;
      break;
  }
  // An auto-increment integer column becomes AutoInc. Auto-increment and generated columns are
  // read-only. A column is required only when it is NOT NULL and has no default, auto-increment or
  // generation to fill it.
  if (const TableColumn* c = *column) {
    if (c->autoInc && (type == kInt2 || type == kInt4 || type == kInt8))
      d.kind = FieldKind::AutoInc;
    d.readOnly = c->autoInc || c->generated;
    d.required = c->notNull && !c->hasDefault && !c->autoInc && !c->generated;
  } else {
    d.readOnly = true;
  }
  return d;
}

std::optional<std::string> rawValue(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return std::nullopt;
  return std::string(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
}

Value readValue(const PGresult* r, int row, int col, FieldKind kind) {
  if (PQgetisnull(r, row, col)) return std::monostate{};
  return readText(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)),
                  kind);
}

// The text is parsed by kind. Integers and floats stop at the first byte they can't read, so bad
// text gives a partial number or zero, not an error.
Value readText(const char* v, std::size_t length, FieldKind kind) {
  switch (kind) {
    case FieldKind::Boolean:
      // Only a leading 't' is true; any other text is false.
      return std::int64_t(*v == 't' ? 1 : 0);
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::LargeInt:
    case FieldKind::AutoInc:
      return std::int64_t(std::strtoll(v, nullptr, 10));
    case FieldKind::Float:
    case FieldKind::Bcd:
      return std::strtod(v, nullptr);
    case FieldKind::Currency:
      return moneyValue(std::string_view(v, length));
    case FieldKind::Time:
      // Keeps the first 8 bytes, so 12:34:56.5 becomes 12:34:56.
      return std::string(v, length).substr(0, 8);
    case FieldKind::DateTime:
      // Keeps only the first 19 bytes; anything after them is dropped.
      return std::string(v, length).substr(0, 19);
    case FieldKind::Blob: {
      std::size_t n = 0;
      // The decoded buffer must be freed with PQfreemem. A null result gives empty bytes.
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
      Bytes out(bytes, bytes + (bytes ? n : 0));
      PQfreemem(bytes);
      return out;
    }
    default:
      return std::string(v, length);
  }
}

// The connection shows money in the C locale's form, "-$1,234.56": its digits, sign and point.
double moneyValue(std::string_view text) {
  std::string plain;
  bool negative = false;
  // Digits and points are kept and every other byte is ignored. A minus or an opening parenthesis
  // anywhere makes the value negative, so "-$1,234.56" becomes -1234.56.
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.') plain += c;
    if (c == '-' || c == '(') negative = true;
  }
  const double v = std::strtod(plain.c_str(), nullptr);
  return negative ? -v : v;
}

std::optional<std::string> paramText(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    // Seventeen significant digits are enough to read back the same double.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", *d);
    return std::string(buffer);
  }
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  // The only alternative left is bytes, written in hex escape form: bytes 0x0a and 0xff give
  // \x0aff.
  static const char digits[] = "0123456789abcdef";
  std::string hex = "\\x";
  for (std::uint8_t b : std::get<Bytes>(v)) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

bool comparedAsText(Oid type) {
  // Only the listed types are compared by text; every other type, unknown ones included, gives
  // false.
  switch (type) {
    case kJson:
    case kXml:
    case kPoint:
    case kLseg:
    case kPath:
    case kBox:
    case kPolygon:
    case kLine:
    case kCircle:
      return true;
    default:
      return false;
  }
}

}  // namespace engine::pg
