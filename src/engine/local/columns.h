// Describes the columns of a prepared statement: a column that comes straight from a table
// column reports that column's declared kind, size and flags; any other column is left for
// the caller to judge from its values. Single-threaded.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/sql/dialect.h"
#include "engine/sql/expression_kinds.h"

namespace engine {

class LocalDatabase;

struct Origin {
  std::string schema, table, column;  // empty for a computed column
  std::string defaultSql;             // the column's DEFAULT expression, if any
  bool isExpression() const { return column.empty(); }
};

// Table columns of another program's types are judged by their declared type's affinity and
// by the values of the table's first records (see kindOfDeclared); every column gets a kind.
void describeColumns(LocalDatabase& db, sqlite3_stmt* stmt, std::vector<ColumnDesc>& columns,
                     std::vector<Origin>& origins);

// Parses `text` again when its date arithmetic, divisions, integer casts or quantified
// comparisons ask the kinds of its names (Plan::asksColumns), now with the declared kinds and
// affinities of the bound tables' columns, and takes the rewritten segments and result kinds
// into `plan`. A refused form fails as parse() does.
struct Bound;
Code typeByColumns(LocalDatabase& db, std::string_view text, sql::Plan& plan,
                        const Bound& bound, std::string& context, sql::Span* at);

// The declared types of the bound tables' columns, for the kinds of computed columns
// (sql::expressionKind); nothing when the statement reads a view.
sql::NameTypes declaredNames(LocalDatabase& db, const Bound& bound);

// Tracks the values seen in a computed column, for the kind it then reports: integers give a
// large integer, any float a float, text (or bytes among other values) a string, only bytes a
// blob, no value a string.
struct ValueProfile {
  bool integer = false, real = false, text = false, blob = false;
  int maxLength = 0;
  void see(sqlite3_stmt* stmt, int i);
  void see(int type, int bytes);  // a value of SQLite's type, of `bytes` bytes when text
  void apply(ColumnDesc& column) const;
};

}  // namespace engine
