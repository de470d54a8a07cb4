// Date and time arithmetic in the local dialect, found on the tokens of a statement: the
// operands of each chain of + and - whose kinds are dates, timestamps, times or intervals, as
// literals (DATE '...', INTERVAL '3' DAY), casts, CURRENT_DATE and CURRENT_TIMESTAMP, or columns
// of those declared types. Such a chain is written as calls of the form functions
// (form_functions.h) by inserting text around its operands and replacing the operators, so every
// operand stays as and where the user wrote it. A form that is refused names itself and its
// place. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/sql/places.h"
#include "engine/sql/standard_forms.h"
#include "engine/sql/tokenizer.h"
#include "engine/sql/types.h"

namespace engine::sql {

struct TemporalForms {
  std::vector<Edit> edits;
  // An operand of a chain is a name whose kind only the tables' columns can tell.
  bool asksColumns = false;
  // The first and last tokens of each run of factors joined by * / % that holds a division,
  // as the walk found them (decimal_forms.h reads their operands).
  std::vector<std::pair<std::size_t, std::size_t>> divisions;
  // A refused form: its code (syntaxError, valueRefused), what it is, and where.
  Code fault = code::ok;
  std::string context;
  Span at;
};

// The forms among the significant tokens `t` of `text` from token `from` on; `columns` gives
// the kinds of names (none: every name of unknown kind).
TemporalForms temporalForms(std::string_view text, const std::vector<Token>& t, std::size_t from,
                            const ColumnKinds* columns);

// The kind the expression of tokens first..last shows when it is a chain of date arithmetic
// (a Date, DateTime or Time; an interval shows as text); Unknown for anything else.
FieldKind temporalKind(std::string_view text, const std::vector<Token>& t, std::size_t first,
                       std::size_t last, const ColumnKinds* columns);

}  // namespace engine::sql
