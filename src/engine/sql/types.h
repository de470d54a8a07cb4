// Column types of the local dialect: how a declared type written in CREATE TABLE or ALTER TABLE
// is stored in a table file (a SQLite type name plus a CHECK constraint that keeps out values the
// kind cannot show), and how a stored declared type reads back as a field kind.
// Pure functions, callable from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/sql/tokenizer.h"

namespace engine::sql {

struct TypeInfo {
  FieldKind kind = FieldKind::Unknown;
  int size = 0;
  int precision = 0;
  int scale = 0;
};

// The kind of a declared type as SQLite keeps it ("VARCHAR(50)", "MONEY", "INT"...). A type
// of another program maps by SQLite's affinity rules ("NVARCHAR(40)" a String of 40, "BIT" a
// Boolean, "DECIMAL(10,2)" a Bcd); a String without a length has size 0 (no limit). Unknown
// where only the values can tell: no type, BLOB affinity ("BLOB" itself is Blob).
TypeInfo kindOfDeclared(std::string_view declared);

// SQLite's affinity of a declared type, by SQLite's rules in its order: INT gives Integer;
// CHAR, CLOB or TEXT Text; BLOB or no type None; REAL, FLOA or DOUB Real; anything else
// Numeric (DATE, MONEY, NUMERIC(10,2), BOOLEAN).
enum class Affinity { None, Text, Numeric, Integer, Real };
Affinity affinityOf(std::string_view declared);

// A column of a table a statement reads: its kind and SQLite's affinity of its declared type.
struct ColumnType {
  FieldKind kind = FieldKind::Unknown;
  Affinity affinity = Affinity::None;
  bool operator==(const ColumnType&) const = default;
  // A decimal column that keeps a whole value as an integer (declared NUMERIC(10,2) or MONEY
  // without REAL, as other programs and older files declare it): it divides as an integer.
  bool wholeDecimal() const {
    return (kind == FieldKind::Bcd || kind == FieldKind::Currency) &&
           (affinity == Affinity::Numeric || affinity == Affinity::Integer);
  }
};

// The columns of the tables a statement reads, by upper-case name: their kinds and affinities;
// Unknown (and no affinity) for a name that two tables declare differently.
using ColumnKinds = std::map<std::string, ColumnType>;

// The column that tokens first..last of `text` name when they are one name (a, t.a, f.t.a) of
// the tables' `columns`; nothing for any other expression or name. Without `columns` (not
// known yet) a name sets `asks`.
const ColumnType* namedColumn(std::string_view text, const std::vector<Token>& t,
                              std::size_t first, std::size_t last, const ColumnKinds* columns,
                              bool& asks);

// A declared type of the dialect as it is written into a table file: the type text, and the
// CHECK constraint text for column `column` (empty when none). Nothing for an unknown type.
struct StoredType {
  std::string typeText;
  std::string checkText;
  bool autoInc = false;  // the column becomes the table's auto-increment key
};
std::optional<StoredType> storedType(std::string_view typeName, std::optional<int> arg1,
                                     std::optional<int> arg2, std::string_view column);

// The declared type that reads back as the column's kind, size and precision (CREATE TABLE
// ... AS): "VARCHAR(30)" for a String of 30, "TEXT" for one of no limit, "BIGINT" for a large
// integer... An AutoInc column becomes a plain INTEGER. Empty type text for Unknown.
StoredType storedTypeOf(const ColumnDesc& column);

}  // namespace engine::sql
