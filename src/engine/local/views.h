// Views of a local database and how a bound statement becomes SQLite's text. A view is a small
// file `name.view` in the alias directory holding its CREATE VIEW statement as the user wrote
// it, so another running copy of the program sees it at once. A statement that reads views gets
// their definitions (and those of the views they read) as a WITH list of its own; its result is
// never live. Single-threaded, like the database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/local/local_database.h"
#include "engine/sql/dialect.h"

namespace engine {

// The file extension of a view's file.
inline constexpr std::string_view kViewExtension = ".view";

// When file i of the plan names a view (a plain name, not "x.db", with a view file of that
// name), binds it as a view and returns ok; a view named as the table a statement changes or
// creates fails (readOnlyResult, tableExists). Nothing when it is no view.
std::optional<Code> bindView(LocalDatabase& db, const sql::Plan& plan, std::size_t i, Bound& out);

// The text SQLite runs for a bound plan: the collation of each ORDER BY term chosen (none for
// a column of numbers, so an index on it still orders the result; the case-insensitive order
// for a column declared COLLATE NOCASE) and the views it reads written into plan.viewsText.
// Fails when a view cannot be read, reads itself, or reads a table that is gone (the message
// names both the view and the table).
// `map`, when given, receives where each byte of `out` came from (see sql::OffsetMap).
Code renderStatement(LocalDatabase& db, sql::Plan& plan, Bound& bound, std::string& out,
                     sql::OffsetMap* map = nullptr);

// The first view of a bound statement whose definition no longer prepares (a column of its
// table was dropped...); empty when every one does.
std::string brokenView(LocalDatabase& db, const Bound& bound);

// CREATE VIEW: checks the view's SELECT by preparing it (nothing runs).
Code checkView(LocalDatabase& db, sql::Plan& plan, Bound& bound);
// Writes the view's file; fails with tableExists when a view or table of that name exists.
Code writeView(LocalDatabase& db, const sql::Plan& plan, std::string_view text);
// The names and declared types (empty for a computed column) of the columns of the view
// `name`, as its query gives them; false when it cannot be read now (its failure is not the
// caller's: no error entry is left).
bool viewColumns(LocalDatabase& db, const std::string& name,
                 std::vector<std::pair<std::string, std::string>>& out);
// The path of the named view's file, empty when there is none.
std::string findView(LocalDatabase& db, std::string_view name);

}  // namespace engine
