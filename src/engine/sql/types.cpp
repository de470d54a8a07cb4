// Declared types of the local dialect. A table file keeps the declared type text SQLite-style,
// so any SQLite tool shows a sensible type, and a named CHECK constraint per column so that a
// value the field could not show is refused at the file itself, whoever writes it.
#include "engine/sql/types.h"

#include <cctype>
#include <cstdlib>

#include "engine/sql/decimals.h"
#include "engine/sql/tokenizer.h"

namespace engine::sql {
namespace {

struct Named {
  const char* name;
  FieldKind kind;
};

// Type words of the dialect and of plain SQLite files, by the kind they read back as.
constexpr Named kNames[] = {
    {"AUTOINC", FieldKind::AutoInc},
    {"SMALLINT", FieldKind::SmallInt},
    {"SHORT", FieldKind::SmallInt},
    {"INTEGER", FieldKind::Integer},
    {"INT", FieldKind::Integer},
    {"LONG", FieldKind::Integer},
    {"BIGINT", FieldKind::LargeInt},
    {"LARGEINT", FieldKind::LargeInt},
    {"VARCHAR", FieldKind::String},
    {"CHAR", FieldKind::String},
    {"CHARACTER", FieldKind::String},
    {"ALPHA", FieldKind::String},
    {"TEXT", FieldKind::String},  // no length: as long as it likes, shown as text
    {"MEMO", FieldKind::Memo},
    {"CLOB", FieldKind::String},
    {"FLOAT", FieldKind::Float},
    {"REAL", FieldKind::Float},
    {"DOUBLE", FieldKind::Float},
    {"DOUBLE PRECISION", FieldKind::Float},
    {"NUMBER", FieldKind::Float},
    {"NUM", FieldKind::Float},
    {"MONEY", FieldKind::Currency},
    {"CURRENCY", FieldKind::Currency},
    // How the dialect writes MONEY and NUMERIC into a file: the word REAL gives the column
    // SQLite's REAL affinity, so a whole value stays a float and divides as a decimal.
    {"MONEY REAL", FieldKind::Currency},
    {"NUMERIC REAL", FieldKind::Bcd},
    {"NUMERIC", FieldKind::Bcd},
    {"DECIMAL", FieldKind::Bcd},
    {"BCD", FieldKind::Bcd},
    {"BOOLEAN", FieldKind::Boolean},
    {"BOOL", FieldKind::Boolean},
    {"LOGICAL", FieldKind::Boolean},
    {"DATE", FieldKind::Date},
    {"TIME", FieldKind::Time},
    {"TIMESTAMP", FieldKind::DateTime},
    {"DATETIME", FieldKind::DateTime},
    {"BLOB", FieldKind::Blob},
    {"BINARY", FieldKind::Blob},
    {"GRAPHIC", FieldKind::Blob},
    {"BYTES", FieldKind::Blob},
};

std::optional<FieldKind> kindOfName(const std::string& upperName) {
  for (const Named& n : kNames)
    if (upperName == n.name) return n.kind;
  return std::nullopt;
}

constexpr int kDefaultStringSize = 255;

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

Affinity affinityOf(std::string_view declared) {
  const std::string name = upper(declared);
  if (contains(name, "INT")) return Affinity::Integer;
  if (contains(name, "CHAR") || contains(name, "CLOB") || contains(name, "TEXT"))
    return Affinity::Text;
  if (name.empty() || contains(name, "BLOB")) return Affinity::None;
  if (contains(name, "REAL") || contains(name, "FLOA") || contains(name, "DOUB"))
    return Affinity::Real;
  return Affinity::Numeric;
}

namespace {

// A type name the dialect does not know, as written by other SQLite programs ("NVARCHAR",
// "UNSIGNED BIG INT", "DATETIME2", "BIT"): SQLite's own affinity rules, in SQLite's order,
// then the words that name logical values, dates and decimals. Unknown when only the values
// can tell (BLOB affinity, or a NUMERIC one named by no such word).
FieldKind kindOfForeignName(const std::string& name) {
  switch (affinityOf(name)) {
    case Affinity::Integer: return FieldKind::LargeInt;
    case Affinity::Text: return FieldKind::String;
    case Affinity::None: return FieldKind::Unknown;
    case Affinity::Real: return FieldKind::Float;
    case Affinity::Numeric: break;
  }
  if (contains(name, "BOOL") || name == "BIT") return FieldKind::Boolean;
  if (contains(name, "DATE")) return contains(name, "TIME") ? FieldKind::DateTime : FieldKind::Date;
  if (contains(name, "TIME")) return FieldKind::Time;
  if (contains(name, "MONEY")) return FieldKind::Currency;
  if (contains(name, "DEC") || contains(name, "NUM")) return FieldKind::Bcd;
  return FieldKind::Unknown;
}

}  // namespace

TypeInfo kindOfDeclared(std::string_view declared) {
  // "NAME", "NAME(n)" or "NAME(p,s)"; several words are kept as one name with single blanks.
  std::string text = upper(declared);
  std::string name;
  std::size_t paren = text.find('(');
  for (char c : text.substr(0, paren)) {
    if (std::isspace((unsigned char)c)) {
      if (!name.empty() && name.back() != ' ') name += ' ';
    } else {
      name += c;
    }
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  int args[2] = {0, 0};
  int count = 0;
  if (paren != std::string::npos) {
    const char* p = text.c_str() + paren + 1;
    while (count < 2) {
      char* end = nullptr;
      long v = std::strtol(p, &end, 10);
      if (end == p) break;
      args[count++] = static_cast<int>(v);
      p = end;
      while (*p == ' ') ++p;
      if (*p != ',') break;
      ++p;
    }
  }
  TypeInfo info;
  info.kind = kindOfName(name).value_or(kindOfForeignName(name));
  if (info.kind == FieldKind::AutoInc) info.kind = FieldKind::Integer;  // AutoInc needs the key
  // Without a length (TEXT, or a bare VARCHAR of another program) the text has no limit: 0.
  if (info.kind == FieldKind::String) info.size = count > 0 && args[0] > 0 ? args[0] : 0;
  if (info.kind == FieldKind::Bcd) {
    if (count == 0 || args[0] < 1 || args[1] < 0 || args[1] > args[0]) {
      info.kind = FieldKind::Float;
    } else {
      info.precision = args[0];
      info.scale = count > 1 ? args[1] : 0;
    }
  }
  return info;
}

std::optional<StoredType> storedType(std::string_view typeName, std::optional<int> arg1,
                                     std::optional<int> arg2, std::string_view column) {
  const std::string name = upper(typeName);
  std::optional<FieldKind> kind = kindOfName(name);
  if (!kind) return std::nullopt;
  const std::string c = quoteIdent(column);
  StoredType out;
  auto check = [&](const std::string& condition) {
    out.checkText = "CONSTRAINT " + c + " CHECK (" + c + " IS NULL OR (" + condition + "))";
  };
  auto intRange = [&](const char* low, const char* high) {
    check("typeof(" + c + ")='integer' AND " + c + " BETWEEN " + low + " AND " + high);
  };
  switch (*kind) {
    case FieldKind::AutoInc:
      out.typeText = "INTEGER";
      out.autoInc = true;
      return out;
    case FieldKind::SmallInt:
      out.typeText = "SMALLINT";
      intRange("-32768", "32767");
      return out;
    case FieldKind::Integer:
      out.typeText = "INTEGER";
      intRange("-2147483648", "2147483647");
      return out;
    case FieldKind::LargeInt:
      out.typeText = "BIGINT";
      check("typeof(" + c + ")='integer'");
      return out;
    case FieldKind::String: {
      if (arg2) return std::nullopt;
      if (!arg1 && (name == "TEXT" || name == "CLOB")) {
        // Text of no limit; the column's affinity keeps every number it is given as text.
        out.typeText = "TEXT";
        return out;
      }
      const int size = arg1.value_or(kDefaultStringSize);
      if (size < 1) return std::nullopt;
      out.typeText = "VARCHAR(" + std::to_string(size) + ")";
      check("typeof(" + c + ")='text' AND length(" + c + ")<=" + std::to_string(size));
      return out;
    }
    case FieldKind::Memo:
      out.typeText = "TEXT";
      check("typeof(" + c + ")='text'");
      return out;
    case FieldKind::Float:
    case FieldKind::Currency:
    case FieldKind::Bcd:
      out.typeText = *kind == FieldKind::Float      ? "FLOAT"
                     : *kind == FieldKind::Currency ? "MONEY REAL"
                                                    : "NUMERIC REAL";
      if (*kind == FieldKind::Bcd && arg1) {
        // A double keeps 15 significant digits exactly: a wider precision could not be kept.
        const int p = *arg1, s = arg2.value_or(0);
        if (p < 1 || p > decimals::kMaxDigits || s < 0 || s > p) return std::nullopt;
        out.typeText += "(" + std::to_string(p) + "," + std::to_string(s) + ")";
      }
      check("typeof(" + c + ") IN ('integer','real')");
      return out;
    case FieldKind::Boolean:
      out.typeText = "BOOLEAN";
      check("typeof(" + c + ")='integer' AND " + c + " IN (0,1)");
      return out;
    case FieldKind::Date:
      out.typeText = "DATE";
      // The '+0 days' makes SQLite carry a day past the month's end over, so 2023-02-29 differs.
      check("typeof(" + c + ")='text' AND date(" + c + ",'+0 days') IS " + c);
      return out;
    case FieldKind::Time:
      out.typeText = "TIME";
      check("typeof(" + c + ")='text' AND time(" + c + ") IS " + c);
      return out;
    case FieldKind::DateTime:
      out.typeText = "TIMESTAMP";
      check("typeof(" + c + ")='text' AND datetime(" + c + ",'+0 days') IS " + c);
      return out;
    case FieldKind::Blob:
      out.typeText = "BLOB";
      check("typeof(" + c + ")='blob'");
      return out;
    case FieldKind::Unknown:
      break;
  }
  return std::nullopt;
}

StoredType storedTypeOf(const ColumnDesc& c) {
  std::optional<StoredType> out;
  auto as = [&](const char* name, std::optional<int> a1 = {}, std::optional<int> a2 = {}) {
    out = storedType(name, a1, a2, c.name);
  };
  switch (c.kind) {
    case FieldKind::String:
      c.size > 0 ? as("VARCHAR", c.size) : as("TEXT");
      break;
    case FieldKind::SmallInt:
      as("SMALLINT");
      break;
    case FieldKind::Integer:
    case FieldKind::AutoInc:  // a copy of the keys, not a key of its own
      as("INTEGER");
      break;
    case FieldKind::LargeInt:
      as("BIGINT");
      break;
    case FieldKind::Float:
      as("FLOAT");
      break;
    case FieldKind::Currency:
      as("MONEY");
      break;
    case FieldKind::Bcd:
      as("NUMERIC", c.precision, c.scale);
      if (!out) as("FLOAT");  // a precision the dialect cannot keep
      break;
    case FieldKind::Boolean:
      as("BOOLEAN");
      break;
    case FieldKind::Date:
      as("DATE");
      break;
    case FieldKind::Time:
      as("TIME");
      break;
    case FieldKind::DateTime:
      as("TIMESTAMP");
      break;
    case FieldKind::Memo:
      as("MEMO");
      break;
    case FieldKind::Blob:
      as("BLOB");
      break;
    case FieldKind::Unknown:
      break;
  }
  return out.value_or(StoredType{});
}

const ColumnType* namedColumn(std::string_view text, const std::vector<Token>& t,
                              std::size_t first, std::size_t last, const ColumnKinds* columns,
                              bool& asks) {
  const auto name = [&](std::size_t k) {
    return k < t.size() && (t[k].kind == TokenKind::Ident || t[k].kind == TokenKind::QuotedIdent);
  };
  if (!name(first) || (first + 1 < t.size() && t[first + 1].kind == TokenKind::LeftParen))
    return nullptr;
  std::size_t end = first;
  while (end + 2 < t.size() && t[end + 1].kind == TokenKind::Dot && name(end + 2)) end += 2;
  if (end != last) return nullptr;
  if (!columns) {
    asks = true;
    return nullptr;
  }
  const auto f = columns->find(upper(identValue(text, t[last])));
  return f == columns->end() ? nullptr : &f->second;
}

}  // namespace engine::sql
