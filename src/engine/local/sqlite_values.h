// Values between SQLite and the engine: a column read as the value variant of its field's kind,
// and a value bound as a statement's parameter. Used by every statement and result of the local
// database. No state; any thread may call them on a statement it owns.
#pragma once

#include <sqlite3.h>

#include "engine/engine.h"

namespace engine {

// Reads column i as the value variant of its kind, and binds a value as a parameter.
Value readValue(sqlite3_stmt* stmt, int i, FieldKind kind);
int bindValue(sqlite3_stmt* stmt, int i, const Value& value);

}  // namespace engine
