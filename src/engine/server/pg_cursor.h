// Results of a server database. A result is read under a server cursor in a transaction of
// its own: the first records at once, the rest in pieces into the database's private SQLite
// file, behind the planner's estimated count until the last piece (see pg_pieces.cpp). A plain
// single-table SELECT over a table with a primary key is live: each record carries its key, and
// changes are written by key, an update only where every original value is still the same.
// Single-threaded; a cursor must not outlive its database.
#pragma once

#include <memory>

#include "engine/engine.h"
#include "engine/server/pg_database.h"
#include "engine/server/pg_dialect.h"

namespace engine::pg {

// Opens the result of a prepared statement that gives records; `description` is its server
// description. Live when `live` is asked and the statement and its table allow it.
Code openCursor(PgDatabase& db, const Rewritten& statement, std::string_view original,
                const PGresult* description, bool live, std::unique_ptr<Cursor>& out);

}  // namespace engine::pg
