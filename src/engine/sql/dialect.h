// The sql/ part of the engine: the local SQL dialect, SQLite's SQL where a table is named by its
// file ("grabli.db", "\"grabli.db\"" or "grabli"), plus the type names AUTOINC, SMALLINT,
// VARCHAR(n), BOOLEAN, MONEY... Parsing finds the table files a statement names, checks their
// names, maps declared types and notes the shape of a plain single-table SELECT; render() writes
// the statement SQLite is given, with an OffsetMap back to the user's text, so a fault is shown
// where the user wrote it.
//
// It is pure text work and must stay so: it opens no SQLite connection and touches no files (the
// local backend binds the files and runs the text). It never splices a value of the statement
// into other text: it replaces names and keywords only (table files, type names, the standard
// forms, the text rules' functions) and inserts text of its own; every literal stays as and where
// the user wrote it. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/sql/places.h"
#include "engine/sql/temporal_forms.h"

namespace engine::sql {

enum class StatementKind {
  Query,
  CreateTable,
  DropTable,
  CreateIndex,
  DropIndex,
  AlterTable,
  CreateView,
  DropView,
  Reindex,  // REINDEX name, of an index (found like DROP INDEX's) or a table
  Other
};

// A piece of the rewritten text: text as it stands, or a table reference to be written with
// the schema its file is attached as.
struct Segment {
  // Collation: the place after an ORDER BY term where its collation goes (`table` is the
  // term's index in Plan::orderTerms). Views: where the definitions of the views the statement
  // reads go (Plan::viewsText). Rule: a replacement that calls a function or collation of this
  // program's own text rules; written as the user wrote it (`original`) when a file is to keep
  // the text (Plan::textRules off).
  enum class Kind { Text, Table, SchemaOnly, TableOnly, Collation, Views, Rule };
  Kind kind = Kind::Text;
  std::string text;
  int table = -1;
  std::size_t origBegin = 0;  // the span of the original text it stands for
  std::size_t origEnd = 0;
  std::string original;  // Rule: the text as written
};

// Offsets in the original text of the parts of a plain single-table SELECT, as the walk of
// select_shape.h finds them.
struct SelectShape {
  bool plain = false;
  std::size_t columnsBegin = 0, fromBegin = 0, whereBegin = 0, whereExprBegin = 0, orderBegin = 0,
              end = 0;
  bool hasWhere = false;
};

// An ORDER BY term without a COLLATE of its own: it is ordered by `collation` (the Ukrainian
// alphabetical order unless the statement's preparation finds a number column or a NOCASE
// column). `column` is the column it names, when it is just a column.
struct OrderTerm {
  std::string column;  // a bare or qualified name: a table's column, or the result's by its name
  int ordinal = 0;     // ORDER BY n: the result's n-th column
  std::string collation;
};

// The INFORMATION_SCHEMA views of a local database, read-only: a statement names them as
// INFORMATION_SCHEMA.TABLES and INFORMATION_SCHEMA.COLUMNS; the rewritten text reads these
// names, which the backend defines in the statement's WITH list from the alias's tables.
inline constexpr const char* kInformationTables = "tarvelin_information_tables";
inline constexpr const char* kInformationColumns = "tarvelin_information_columns";

struct Plan {
  StatementKind kind = StatementKind::Other;
  // The INFORMATION_SCHEMA views the statement reads.
  bool readsInformationTables = false, readsInformationColumns = false;
  std::vector<std::string> files;  // the table files named, "name.db", in order of first mention
  std::vector<Span> fileSpans;     // where each file is first named
  std::vector<Segment> segments;
  int target = -1;        // CREATE/DROP/ALTER TABLE, CREATE INDEX: index into files
  bool ifExists = false;  // DROP ... IF EXISTS
  bool ifNotExists = false;
  std::string indexName;          // DROP INDEX, REINDEX
  Span indexSpan;                 // where DROP INDEX or REINDEX names it
  std::size_t asSelectBegin = 0;  // CREATE TABLE ... AS: where the query starts; 0 for none
  SelectShape shape;
  std::vector<bool> bareNames;  // per file: named without ".db", so it may name a view
  int changeTarget = -1;        // INSERT, UPDATE, DELETE: index into files of the changed table
  std::vector<OrderTerm> orderTerms;
  // CREATE VIEW name [(columns)] AS select / DROP VIEW name: the view's name; the column list
  // spans [viewColumnsBegin, viewColumnsEnd) (empty when none) and the select starts at
  // viewSelectBegin.
  std::string viewName;
  std::size_t viewColumnsBegin = 0, viewColumnsEnd = 0, viewSelectBegin = 0;
  std::string viewsText;  // set after binding: "WITH v AS (...) " for the views the text reads
  // SELECT: per item of the select list, the kind a CAST(x AS DATE) or DATE '...' item shows
  // (Unknown for any other); empty when the list holds a "*".
  std::vector<FieldKind> columnKinds;
  // SELECT: per item of the select list, whether it is just count(...) (with an alias or none),
  // a whole number in every record whatever the values; empty in a compound query or with "*".
  std::vector<bool> countItems;
  // SELECT: the text of each item of the select list, to tell a computed column's kind from;
  // empty where countItems is, and in a statement with a nested query.
  std::vector<std::string> selectItems;
  // An operand of date arithmetic is a name: parse again with the kinds of the bound tables'
  // columns (parse's `columns`) to tell a DATE column from a number.
  bool asksColumns = false;
  // ALTER TABLE with several clauses (ADD a ..., ADD b ..., DROP c): each clause as the span of
  // the original text it covers; they run as statements of their own after the text up to
  // alterHeadEnd ("ALTER TABLE file"), in one transaction. Empty for one clause.
  std::vector<std::pair<std::size_t, std::size_t>> alterClauses;
  std::size_t alterHeadEnd = 0;
  // Whether render() writes the text rules (Rule and Collation segments). Off for a statement
  // whose text a database file keeps (CREATE VIEW of a database-file alias): the file then
  // holds nothing of this program's own.
  bool textRules = true;
  // ALTER TABLE file SET PASSWORD 'text' | DROP PASSWORD: the file is encrypted anew or made
  // plain; nothing else of the statement goes to SQLite. `password` is the new one (SET).
  enum class Protection { Keep, Set, Drop };
  Protection protection = Protection::Keep;
  std::string password;
};

// Parses `text` (one statement, optionally ended by ";"). On failure returns the code
// (syntaxError, trailingText, tableNameRefused, notPermitted), a context text and, when the
// fault lies at a token, its span in `at`. `columns`: the kinds of the columns of the tables the
// statement reads, when known (see Plan::asksColumns).
Code parse(std::string_view text, Plan& out, std::string& context, Span* at = nullptr,
           const ColumnKinds* columns = nullptr);

// Writes the rewritten text of the original span [from, to); schemas[i] and tables[i] are the
// attached schema and the table name inside file i. `map`, when given, receives where each
// byte of the result came from.
std::string render(const Plan& plan, const std::vector<std::string>& schemas,
                   const std::vector<std::string>& tables, std::size_t from = 0,
                   std::size_t to = std::string::npos, OffsetMap* map = nullptr);

// Splits a script into its statements at top-level ";" (used for the sample table's script).
std::vector<std::string> splitStatements(std::string_view script);

// True for a table base name that stays inside its directory and holds no control or format
// character (nothing invisible that would make it look like another name).
bool isSafeTableName(std::string_view base);

}  // namespace engine::sql
