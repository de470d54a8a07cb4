// The local SQL dialect: SQLite's SQL where a table is named by its file ("grabli.db",
// "\"grabli.db\"" or "grabli"), plus the type names AUTOINC, SMALLINT, VARCHAR(n), BOOLEAN,
// MONEY... Parsing finds the table files a statement names, checks their names, maps declared
// types and notes the shape of a plain single-table SELECT. It never splices a value of the
// statement into other text: only table names and type names are replaced. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace engine::sql {

enum class StatementKind {
  Query,
  CreateTable,
  DropTable,
  CreateIndex,
  DropIndex,
  AlterTable,
  Other
};

// A piece of the rewritten text: text as it stands, or a table reference to be written with
// the schema its file is attached as.
struct Segment {
  enum class Kind { Text, Table, SchemaOnly, TableOnly };
  Kind kind = Kind::Text;
  std::string text;
  int table = -1;
  std::size_t origBegin = 0;  // the span of the original text it stands for
  std::size_t origEnd = 0;
};

// Offsets in the original text of the parts of a plain single-table SELECT.
struct SelectShape {
  bool plain = false;
  std::size_t columnsBegin = 0, fromBegin = 0, whereBegin = 0, whereExprBegin = 0, orderBegin = 0,
              end = 0;
  bool hasWhere = false;
};

struct Plan {
  StatementKind kind = StatementKind::Other;
  std::vector<std::string> files;  // the table files named, "name.db", in order of first mention
  std::vector<Segment> segments;
  int target = -1;        // CREATE/DROP/ALTER TABLE, CREATE INDEX: index into files
  bool ifExists = false;  // DROP ... IF EXISTS
  bool ifNotExists = false;
  std::string indexName;  // DROP INDEX
  SelectShape shape;
};

// Parses `text` (one statement, optionally ended by ";"). On failure returns the code
// (syntaxError, trailingText, tableNameRefused, notPermitted) and a context text.
Code parse(std::string_view text, Plan& out, std::string& context);

// Writes the rewritten text of the original span [from, to); schemas[i] and tables[i] are the
// attached schema and the table name inside file i.
std::string render(const Plan& plan, const std::vector<std::string>& schemas,
                   const std::vector<std::string>& tables, std::size_t from = 0,
                   std::size_t to = std::string::npos);

// Splits a script into its statements at top-level ";" (used for the sample table's script).
std::vector<std::string> splitStatements(std::string_view script);

// True for a table base name that stays inside its directory.
bool isSafeTableName(std::string_view base);

}  // namespace engine::sql
