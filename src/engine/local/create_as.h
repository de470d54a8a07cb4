// CREATE TABLE ... AS query: the new table gets declared types of the dialect that read back as
// the kinds the query's columns have (a String of the source's size, a Boolean, an integer or
// float kind for an aggregate), where SQLite alone would write only the bare affinities.
// Single-threaded.
#pragma once

#include <sqlite3.h>

#include <string>

#include "engine/local/local_database.h"
#include "engine/sql/dialect.h"

namespace engine {

// Runs the query `select` (prepared from `selectText`, the statement's query part rendered)
// twice: once to learn the kinds of its computed columns from their values, once to fill the
// table made for it. Makes nothing when the table exists and the statement says IF NOT EXISTS.
// All or nothing: a failure (a value the new column refuses...) leaves no table.
Code createTableAs(LocalDatabase& db, const sql::Plan& plan, const Bound& bound,
                   sqlite3_stmt* select, const std::string& selectText);

}  // namespace engine
