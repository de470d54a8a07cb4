// Values between the server's text form and the engine's: a result column's kind from its
// server type (and, for a column of a table, from the table's catalog facts), a value read from
// its text, and a value written as the text of a parameter. Pure functions but for the catalog
// look-up through the database.
#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/server/pg_database.h"

namespace engine::pg {

// Describes column i of a result. `column` is set to the table column it comes from, or null
// for a computed column.
ColumnDesc describeColumn(PgDatabase& db, const PGresult* r, int i, const TableColumn** column);
Value readValue(const PGresult* r, int row, int col, FieldKind kind);
// A value from its text as the server sends it (not NULL), `length` bytes.
Value readText(const char* text, std::size_t length, FieldKind kind);
// A money value from its text.
double moneyValue(std::string_view text);
// The text as the server sent it (nullopt for NULL), kept for comparing originals.
std::optional<std::string> rawValue(const PGresult* r, int row, int col);
// A value as the text of a parameter; nullopt for no value.
std::optional<std::string> paramText(const Value& v);
// True for the server types that have no equality operator (compared by their text).
bool comparedAsText(Oid type);

}  // namespace engine::pg
