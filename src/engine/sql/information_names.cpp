// The names a statement of the local dialect gives the database's own description:
// INFORMATION_SCHEMA.TABLES and INFORMATION_SCHEMA.COLUMNS, read-only, which the backend
// defines for the statement (dialect.h); and SQLite's own schema table, refused with a pointer
// to them.
#include "engine/sql/parser.h"

namespace engine::sql::detail {

// A reference at token i to INFORMATION_SCHEMA.TABLES or .COLUMNS: written as the name the
// backend defines, under the view's own name unless an alias follows. Returns the index after
// it; nothing for any other name. `index` is where the statement wants the table it changes
// or drops: these views are read-only.
std::optional<std::size_t> Parser::informationRef(std::size_t i, const int* index) {
  const std::string name = upper(identValue(s_, t_[i]));
  if (name == "SQLITE_MASTER" || name == "SQLITE_SCHEMA" || name == "SQLITE_TEMP_MASTER")
    fail(code::notPermitted,
         identValue(s_, t_[i]) +
             ": INFORMATION_SCHEMA.TABLES and INFORMATION_SCHEMA.COLUMNS list the tables and "
             "their columns",
         at(i));
  if (name != "INFORMATION_SCHEMA" || !is(i + 1, TokenKind::Dot) ||
      !(is(i + 2, TokenKind::Ident) || is(i + 2, TokenKind::QuotedIdent)))
    return std::nullopt;
  const std::string view = upper(identValue(s_, t_[i + 2]));
  if (view != "TABLES" && view != "COLUMNS")
    fail(code::syntaxError, "INFORMATION_SCHEMA." + view + " is not supported here", at(i, i + 2));
  if (index && (index == &plan_.changeTarget || index == &plan_.target))
    fail(code::notPermitted, "INFORMATION_SCHEMA." + view + " is read-only", at(i, i + 2));
  const bool tables = view == "TABLES";
  (tables ? plan_.readsInformationTables : plan_.readsInformationColumns) = true;
  static const char* const notAliases[] = {
      "WHERE", "GROUP",  "HAVING", "ORDER", "LIMIT",   "JOIN",      "LEFT",   "RIGHT",
      "INNER", "CROSS",  "NATURAL", "FULL", "OUTER",   "ON",        "USING",  "UNION",
      "WINDOW", "FETCH", "OFFSET", "EXCEPT", "INTERSECT", "RETURNING"};
  bool aliased = kw(i + 3, "AS") || is(i + 3, TokenKind::QuotedIdent) || is(i + 3, TokenKind::Ident);
  for (const char* k : notAliases) aliased = aliased && !kw(i + 3, k);
  std::string text = tables ? kInformationTables : kInformationColumns;
  if (!aliased) text += tables ? " AS tables" : " AS columns";
  reps_.push_back({t_[i].begin, t_[i + 2].end, Segment::Kind::Text, text, -1});
  return i + 3;
}

}  // namespace engine::sql::detail
