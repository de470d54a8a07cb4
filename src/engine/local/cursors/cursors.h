// The results of a local statement, the face of local/cursors/. A live result (live_*) keeps a
// keyset of rowids (8 bytes a record, sparse while it is counted) and reads records by rowid; it
// writes changes by rowid with bound parameters, under a record lock (record_locks.h). A copied
// result (copy_*) is a read-only table in the connection's temporary database, numbered by its
// rowid and filled by a worker thread (copy_stream.h). A cursor never holds the result in memory,
// and never holds a table file's lock between calls.
// Single-threaded but for the copy worker; a cursor must not outlive its database.
#pragma once

#include <memory>

#include "engine/cursor_base.h"
#include "engine/local/columns.h"
#include "engine/local/local_database.h"
#include "engine/sql/dialect.h"

namespace engine {

// Opens a live result for a plain single-table SELECT. Leaves `out` null (and succeeds) when
// the statement cannot be live after all, such as a table without rowids.
Code openLiveCursor(LocalDatabase& db, const sql::Plan& plan, const Bound& bound,
                    sqlite3_stmt* stmt, std::unique_ptr<Cursor>& out);
// Runs `stmt` to its end into a temporary table. `plan` lets re-read run the query again;
// `bound` names the tables whose columns a computed column's kind comes from.
Code openCopyCursor(LocalDatabase& db, const sql::Plan& plan, const Bound& bound,
                    sqlite3_stmt* stmt, std::unique_ptr<Cursor>& out);

}  // namespace engine
