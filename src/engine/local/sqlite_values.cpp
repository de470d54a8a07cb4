// Values between SQLite and the engine (sqlite_values.h): a stored value of any type read as the
// variant of its field's kind, and a value bound with a copy of its bytes.
#include "engine/local/sqlite_values.h"

#include <string>

namespace engine {

Value readValue(sqlite3_stmt* stmt, int i, FieldKind kind) {
  const int type = sqlite3_column_type(stmt, i);
  if (type == SQLITE_NULL) return std::monostate{};
  auto text = [&] {
    const unsigned char* p = sqlite3_column_text(stmt, i);
    return std::string(p ? reinterpret_cast<const char*>(p) : "", sqlite3_column_bytes(stmt, i));
  };
  auto bytes = [&] {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
    return Bytes(p, p + sqlite3_column_bytes(stmt, i));
  };
  // A cell may hold a value of another kind than its column's (a table of another program):
  // text and bytes in a number column, or a fraction in a whole-number column, come as they
  // are, so the field shows them as text rather than as a number they are not.
  const bool foreign = type == SQLITE_TEXT || type == SQLITE_BLOB;
  switch (kind) {
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::LargeInt:
    case FieldKind::AutoInc:
    case FieldKind::Boolean:
      if (foreign) return text();
      if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt, i);
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case FieldKind::Float:
    case FieldKind::Currency:
    case FieldKind::Bcd:
      if (foreign) return text();
      return sqlite3_column_double(stmt, i);
    case FieldKind::String:
    case FieldKind::Memo:
    case FieldKind::Date:
    case FieldKind::Time:
    case FieldKind::DateTime:
      return text();
    case FieldKind::Blob:
      return bytes();
    case FieldKind::Unknown:
      break;
  }
  switch (type) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT:
      return text();
    default:
      return bytes();
  }
}

int bindValue(sqlite3_stmt* stmt, int i, const Value& v) {
  if (std::holds_alternative<std::int64_t>(v))
    return sqlite3_bind_int64(stmt, i, std::get<std::int64_t>(v));
  if (std::holds_alternative<double>(v)) return sqlite3_bind_double(stmt, i, std::get<double>(v));
  if (const auto* s = std::get_if<std::string>(&v))
    return sqlite3_bind_text64(stmt, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (const auto* b = std::get_if<Bytes>(&v))
    return sqlite3_bind_blob64(stmt, i, b->data(), b->size(), SQLITE_TRANSIENT);
  return sqlite3_bind_null(stmt, i);
}

}  // namespace engine
