// Every value written through this connection (a statement, an edit in the grid, an upsert,
// the rows of CREATE TABLE ... AS) to a NUMERIC(p,s) column is rounded to the column's scale and
// refused past its precision, to a MONEY column rounded to its cents (sql/decimals.h): two TEMP
// triggers per such table, which live on this connection only and never in the table's file,
// so the file means the same to every SQLite tool.
// Called on the caller's thread, like the database.
#pragma once

#include <string>

namespace engine {

class LocalDatabase;

// Makes the triggers of the table `schema`.`table`, or makes them again when its columns
// changed; drops them when it has no such column. While its file's schema cookie stays what it
// was at the last call (and no file was attached or detached since), it looks nothing else up. A table whose triggers cannot be made (one
// without rowids, one whose columns take every name of the rowid, or one whose name another
// attached file's table shares, so that the triggers' statement could reach that one) keeps
// its values as written. Touches no error entry.
void keepDecimalScale(LocalDatabase& db, const std::string& schema, const std::string& table);
// Drops the table's triggers: before ALTER TABLE changes its columns, and before its file is
// detached.
void dropDecimalScale(LocalDatabase& db, const std::string& schema, const std::string& table);

}  // namespace engine
