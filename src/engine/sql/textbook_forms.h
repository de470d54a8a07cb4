// Standard forms a SQL course teaches that SQLite lacks and that need more than a keyword
// replaced: every operand still stays as and where the user wrote it (no text is copied or
// moved), but text of this program's own is put around it.
//   x op ALL | ANY | SOME (subquery)    the standard's answer, NULLs included (= ANY is IN,
//                                        <> ALL is NOT IN; the others compare with the
//                                        subquery's least or greatest value and its counts,
//                                        with the affinities a plain comparison applies)
//   x [NOT] BETWEEN SYMMETRIC a AND b   x BETWEEN the lesser and the greater of a and b
//   A INTERSECT ALL B, A EXCEPT ALL B    multisets: each row of A as often as it is in both, or
//                                        as much more often as it is in A
//   ... ORDER BY o FETCH FIRST n ROWS WITH TIES   the rows ranked n or better by o
//   CONCAT, LEFT, RIGHT, LPAD, RPAD, OCTET_LENGTH   this program's functions (text_rules.h)
// A form that looks like one of these but that this dialect cannot run is refused, naming
// itself and where it stands, rather than left to a syntax error at a neighbouring word.
// Pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/places.h"
#include "engine/sql/standard_forms.h"
#include "engine/sql/types.h"

namespace engine::sql {

struct TextbookForms {
  std::vector<Edit> edits;  // inside the statement, in any order
  // Text put before the statement's query (after its WITH list and the views' definitions):
  // the head of a query that wraps the whole of it.
  std::vector<Edit> head;
  // A form refused: "<form> is not supported here", at its words.
  std::optional<std::string> refused;
  Span refusedAt;
  // A quantified comparison's operand is a name whose affinity only the tables can tell.
  bool asksColumns = false;
};

// The forms among the significant tokens `t` of `text`, from token `from` on; `columns` gives
// the tables' columns (none: not known yet), whose affinities a quantified comparison keeps.
TextbookForms textbookForms(std::string_view text, const std::vector<Token>& t,
                            std::size_t from, const ColumnKinds* columns);

}  // namespace engine::sql
