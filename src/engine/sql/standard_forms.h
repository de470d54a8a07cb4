// Standard SQL forms that SQLite does not know, found on the tokens of a statement and written
// as SQLite's equivalents by replacing keywords only: every operand stays as and where the user
// wrote it, so a literal stays a literal and a fault inside an operand keeps its place.
//   CAST(x AS DATE | TIME | TIMESTAMP)      tarvelin_date(x)... (date(x)... in a kept text)
//   CAST(x AS NUMERIC(p, s)), DECIMAL...    tarvelin_numeric(x, p, s): a decimal of that scale
//   CAST(x AS NUMERIC | MONEY ...)          tarvelin_numeric(x): a decimal
//   DATE 'd', TIME 't', TIMESTAMP 'ts'      the text literal itself
//   EXTRACT(YEAR FROM x) ... DOW, QUARTER   tarvelin_extract('YEAR', x), of an interval too
//                                           (CAST(strftime('%Y', x) AS INTEGER) in a kept text)
//   SUBSTRING(x FROM a [FOR n]), (x, a, n)  tarvelin_substring(x, a [, n]) (substr in a kept text)
//   POSITION(a IN b)                        tarvelin_position(a, b)
//   TRIM([LEADING|TRAILING|BOTH] [c] FROM x) tarvelin_trim(mode, c, x)
//   CHAR_LENGTH(x), CHARACTER_LENGTH(x)     length(x)
//   [OFFSET m ROWS] [FETCH FIRST|NEXT [n] ROWS ONLY]   LIMIT m, n / LIMIT n / LIMIT -1 OFFSET m
// Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/sql/tokenizer.h"

namespace engine::sql {

// Replace the text [begin, end) of the statement by `text` (begin == end: insert).
// `kept`, when given, is what a text a file keeps gets instead (see Plan::textRules): the
// edit then calls a function of this program's own.
struct Edit {
  std::size_t begin, end;
  std::string text;
  std::optional<std::string> kept = {};  // the text instead, where the statement is kept
  bool ownFunction = false;              // part of a call of this program's own function
};

// The rewrites of the significant tokens `t` of `text`, from token `from` on.
std::vector<Edit> standardForms(std::string_view text, const std::vector<Token>& t,
                                std::size_t from);

// The kinds the items of the select list starting after token `select` (a SELECT) report when
// an item is just a date, time or timestamp CAST or literal (Unknown for every other item);
// empty when the list holds a "*". `counts`, when given, says per item whether it is just
// count(...) [[AS] alias]; it is left empty for a compound query, whose later SELECTs may give
// other values in the same column. `items`, when given, receives each item's text (its alias
// included), and is left empty like `counts`. `other`, when given, tells the kind of any other
// item (its tokens first..last, its alias included).
std::vector<FieldKind> selectItemKinds(
    std::string_view text, const std::vector<Token>& t, std::size_t select,
    std::vector<bool>* counts = nullptr, std::vector<std::string>* items = nullptr,
    const std::function<FieldKind(std::size_t, std::size_t)>& other = {});

}  // namespace engine::sql
