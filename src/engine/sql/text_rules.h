// Unicode text rules on an engine connection: case mapping, case-insensitive LIKE, Ukrainian
// alphabetical order and a case-insensitive order, all through ICU, and the character-counting
// functions behind the standard POSITION and TRIM forms. They are registered under
// names of their own that the dialect writes into user statements only (never into a table
// file's schema), so every table file keeps meaning the same to any SQLite tool; see
// docs/engine.md, "Text rules". Single-threaded, like the connection.
#pragma once

#include <string_view>

struct sqlite3;

namespace engine {

namespace text_rules {
// Functions, each direct-only (no schema, index or CHECK constraint can use them).
inline constexpr std::string_view kUpper = "tarvelin_upper";
inline constexpr std::string_view kLower = "tarvelin_lower";
// LIKE as a function: tarvelin_like(pattern, text [, escape]). The LIKE operator itself is
// written as MATCH, whose function ("match") the connection defines the same way.
inline constexpr std::string_view kLike = "tarvelin_like";
// The standard POSITION(a IN b) and TRIM(mode chars FROM x), counted in characters:
// tarvelin_position(a, b) and tarvelin_trim(mode, chars, x), mode 1 leading, 2 trailing, 3 both.
inline constexpr std::string_view kPosition = "tarvelin_position";
inline constexpr std::string_view kTrim = "tarvelin_trim";
// The standard CONCAT, LEFT, RIGHT, LPAD, RPAD and OCTET_LENGTH (text_functions.cpp), counted
// in characters as the standard counts them.
inline constexpr std::string_view kConcat = "tarvelin_concat";
inline constexpr std::string_view kLeft = "tarvelin_left";
inline constexpr std::string_view kRight = "tarvelin_right";
inline constexpr std::string_view kLpad = "tarvelin_lpad";
inline constexpr std::string_view kRpad = "tarvelin_rpad";
inline constexpr std::string_view kOctetLength = "tarvelin_octet_length";
// A quantified comparison x op ALL | ANY (subquery): tarvelin_quantified(x, op, all, set), the
// set made by the aggregate tarvelin_quantified_set over the subquery's values
// (comparison_functions.cpp); x [NOT] BETWEEN SYMMETRIC a AND b:
// tarvelin_between_symmetric(x, a, b, negated).
inline constexpr std::string_view kQuantified = "tarvelin_quantified";
inline constexpr std::string_view kQuantifiedSet = "tarvelin_quantified_set";
inline constexpr std::string_view kBetweenSymmetric = "tarvelin_between_symmetric";
// Collations: Ukrainian alphabetical order (the default order of text in ORDER BY) and the
// same order without regard to case (what COLLATE NOCASE means in a statement).
inline constexpr std::string_view kAlphabetical = "TARVELIN_UK";
inline constexpr std::string_view kNoCase = "TARVELIN_NOCASE";
// Sort keys of the two collations: tarvelin_sort_key(x) and tarvelin_sort_key_nocase(x) give a
// BLOB whose bytes order as the collation orders text (ICU's sort key, computed once per value
// where a sort would call the collator once per comparison). Every value keeps its place
// against every other: NULL and numbers pass through unchanged, text becomes 0x00 and its key,
// a blob 0x01 and its own bytes, so text still sorts before blobs.
inline constexpr std::string_view kSortKey = "tarvelin_sort_key";
inline constexpr std::string_view kNoCaseSortKey = "tarvelin_sort_key_nocase";
// The sort key function of a collation named in a statement, or empty when it has none.
std::string_view sortKeyFunction(std::string_view collation);
}  // namespace text_rules

// Registers the functions and collations on `db`. Returns SQLite's result code (SQLITE_OK, or
// the first failure: ICU without the collation data, out of memory).
int registerTextRules(sqlite3* db);
// The text functions and the comparison functions alone; registerTextRules registers them too.
int registerTextFunctions(sqlite3* db);
int registerComparisonFunctions(sqlite3* db);

}  // namespace engine
