// Decimal answers that need the statement's columns, found on its tokens:
//   a division whose operands read a decimal column that keeps whole values as integers (a file
//   of another program, or one made before decimals were kept as floats, declares NUMERIC(10,2)
//   or MONEY without REAL): each such column inside the run of factors is read as
//   CAST(column AS REAL), so 52000 / 12 divides as a decimal. Nothing else is rewritten: a plain
//   select item stays editable, a comparison keeps its index and its affinity;
//   CAST(x AS INTEGER) (any integer type): CAST(tarvelin_round_half(x, mode) AS INTEGER), a
//   decimal rounded half away from zero as a cast of a decimal does, a float column's value
//   (or a cast to a float type) half to even, as a cast of a float does.
// Operands stay as and where the user wrote them. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/standard_forms.h"
#include "engine/sql/temporal_forms.h"
#include "engine/sql/tokenizer.h"

namespace engine::sql {

struct DecimalForms {
  // At one place the casts' text goes around the date arithmetic's, and that around the
  // divisions' columns: the parser takes them in this order.
  std::vector<Edit> casts, divisions;
  // A name whose declared type decides the rewrite: parse again with the tables' columns.
  bool asksColumns = false;
};

// The forms among the significant tokens `t` of `text` from token `from` on. `divisions` are
// the runs of factors holding a division (TemporalForms::divisions); `columns` the tables'
// columns (none: not known yet).
DecimalForms decimalForms(std::string_view text, const std::vector<Token>& t, std::size_t from,
                          const std::vector<std::pair<std::size_t, std::size_t>>& divisions,
                          const ColumnKinds* columns);

}  // namespace engine::sql
