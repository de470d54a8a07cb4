// The local SQL dialect: SQLite's SQL where a table is named by its file ("grabli.db",
// "\"grabli.db\"" or "grabli"), plus the type names AUTOINC, SMALLINT, VARCHAR(n), BOOLEAN,
// MONEY... Parsing finds the table files a statement names, checks their names, maps declared
// types and notes the shape of a plain single-table SELECT. It never splices a value of the
// statement into other text: only table names and type names are replaced. A rewritten text
// comes with an OffsetMap back to the user's text, so a fault is shown where the user wrote it.
// Pure functions.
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
  CreateView,
  DropView,
  Reindex,  // REINDEX name, of an index (found like DROP INDEX's) or a table
  Other
};

// A span of bytes [begin, end) of the user's statement text; `none()` when it points nowhere.
// An empty span that is not none() is a caret position.
struct Span {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t begin = npos;
  std::size_t end = npos;
  bool none() const { return begin == npos; }
};

// Where each byte of a rewritten statement came from, so that a place SQLite reports in the
// text it was given is shown in the text the user wrote.
//
// The rewritten text is a row of pieces, each standing for a span of the user's text. A piece
// of the same length as its span was copied as written and maps byte for byte; any other piece
// (a table reference written with its schema, a type name replaced, text inserted) maps as a
// whole to the span it replaced. render() fills the map from the plan's segments, so a rewrite
// keeps the map true by itself when it is recorded as a replacement of the smallest span it
// changes (Parser::reps_): replace "EXTRACT(YEAR FROM" and the closing ")" as two pieces and
// leave the operand between them as written, and a fault inside the operand keeps its place.
class OffsetMap {
 public:
  // Appends the next piece: `length` rewritten bytes that stand for `original`.
  void append(std::size_t length, Span original);
  // The span of the user's text that rewritten byte `pos` stands for: a one-byte span inside a
  // piece copied as written, the whole span of a replaced piece, a caret at the end of the
  // last piece for a position past the end. None for an empty map.
  Span original(std::size_t pos) const;

 private:
  struct Piece {
    std::size_t out, length;
    Span original;
  };
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
};

// A place in the user's text as the user counts it: characters (not bytes) from 0, and the
// line and column (from 1) of its start. Lines end at LF, CR LF or CR.
struct TextPlace {
  int offset = -1;
  int length = 0;
  int line = 0;
  int column = 0;
};
// The place of `bytes` in `text`. A one-byte span grows to the whole token it falls in, so the
// place covers the word the fault is about; a caret stays a caret.
TextPlace placeOf(std::string_view text, Span bytes);
// Where a name ("Colour", "h.Nope") is first written in `text` as a name (not inside a string
// or a comment; parts compared without regard to case). For a fault SQLite names but does not
// place.
Span findName(std::string_view text, std::string_view dottedName);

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

// Offsets in the original text of the parts of a plain single-table SELECT.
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

struct Plan {
  StatementKind kind = StatementKind::Other;
  std::vector<std::string> files;  // the table files named, "name.db", in order of first mention
  std::vector<Span> fileSpans;     // where each file is first named
  std::vector<Segment> segments;
  int target = -1;        // CREATE/DROP/ALTER TABLE, CREATE INDEX: index into files
  bool ifExists = false;  // DROP ... IF EXISTS
  bool ifNotExists = false;
  std::string indexName;  // DROP INDEX, REINDEX
  Span indexSpan;         // where DROP INDEX or REINDEX names it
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
// fault lies at a token, its span in `at`.
Code parse(std::string_view text, Plan& out, std::string& context, Span* at = nullptr);

// Writes the rewritten text of the original span [from, to); schemas[i] and tables[i] are the
// attached schema and the table name inside file i. `map`, when given, receives where each
// byte of the result came from.
std::string render(const Plan& plan, const std::vector<std::string>& schemas,
                   const std::vector<std::string>& tables, std::size_t from = 0,
                   std::size_t to = std::string::npos, OffsetMap* map = nullptr);

// Splits a script into its statements at top-level ";" (used for the sample table's script).
std::vector<std::string> splitStatements(std::string_view script);

// True for a table base name that stays inside its directory.
bool isSafeTableName(std::string_view base);

}  // namespace engine::sql
