// INFORMATION_SCHEMA.TABLES and INFORMATION_SCHEMA.COLUMNS of a local database: built when a
// statement names them, from what the alias holds at that moment (the table files and views
// of a directory, the tables and views of a database file), as definitions of the statement's
// WITH list, so the statement reads them like any query (also on a copy's second connection).
// Single-threaded, like the database.
#pragma once

#include <string>

#include "engine/local/local_database.h"

namespace engine {

// The WITH-list definitions of the views `plan` reads (empty when none). A table file that
// cannot be opened now (protected by a password the session lacks, damaged) is listed in
// TABLES; its columns are left out of COLUMNS.
std::string informationSchemaText(LocalDatabase& db, const sql::Plan& plan);

}  // namespace engine
