// The one walk that both dialects, local and server, use to tell a plain single-table SELECT
// (one whose rows can be read live from its one table) and to find where its parts begin. It
// reads the statement's top level only: what stands inside parentheses is passed over. Each
// dialect brings its own rules (SelectRules) and turns the token indexes found into the places
// it needs. It only locates; it never changes the text. Pure function, callable from any thread.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/tokenizer.h"

namespace engine::sql {

// What a dialect adds to the walk's own rules (one FROM, one table after it, no comma in the
// table list).
struct SelectRules {
  // Words that make the SELECT not plain where they stand at its top level (DISTINCT, JOIN,
  // LIMIT...).
  std::span<const char* const> notPlain;
  // A parameter (?, :name) anywhere in the statement makes it not plain.
  bool parametersRefused = false;
  // How the table after FROM is written. Unqualified: one name, not called as a function; the
  // walk reads on from that name as from any word, so a table named like a word of `notPlain`
  // (FROM left) leaves the SELECT not plain. Qualified: [ONLY] schema.table (any number of
  // dotted names; the file form table.db among them), passed over as a whole.
  bool qualifiedTable = false;
  // Names (upper case) of the statement's common table expressions: FROM one of them reads no
  // table, and the SELECT is not plain. None when null.
  const std::set<std::string>* cteNames = nullptr;
  // A comma after FROM names a second table until a WHERE or ORDER ends the table list. With
  // this set, one written before the FROM ends it as well.
  bool clauseBeforeFromEndsList = false;
};

// The parts found, as indexes into the walked tokens; npos for a part not found. When the walk
// stops at what makes the SELECT not plain, the parts are those found up to there.
struct SelectParts {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  bool complete = false;    // read to its end with nothing refused
  std::size_t list = npos;  // the select list's first token (after SELECT [ALL])
  std::size_t from = npos;  // the FROM
  std::size_t tableFirst = npos, tableLast = npos;  // the table reference after it
  std::vector<std::size_t> clauses;                 // each WHERE and ORDER at top level, in order
  // Plain: read to its end, with its FROM and the one table.
  bool plain() const { return complete && from != npos; }
};

// Walks `tokens`, the significant tokens of `text` up to the statement's ";". A statement that
// does not start with SELECT has no parts.
SelectParts selectParts(std::string_view text, const std::vector<Token>& tokens,
                        const SelectRules& rules);

}  // namespace engine::sql
