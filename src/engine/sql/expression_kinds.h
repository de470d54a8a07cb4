// The kind a computed column of a result shows, decided from its expression before any value is
// read: from its literals, the declared types of the columns it names, its operators, CASTs and
// functions (avg of numbers a float, min/max the kind of their column, sum of whole numbers a
// whole number, of decimals a decimal, text functions and concatenation text...). Where only the
// values could tell (a name of no known declared type, a parameter, a subquery, a function it does
// not know, arithmetic on text), the kind is Unknown and the caller judges by the values.
// Pure functions, callable from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/sql/types.h"

namespace engine::sql {

// Columns the expression may name, by upper-case name (the last part of a qualified name):
// their declared kinds; a kind Unknown for a name whose kind is not settled (two tables declare
// it differently, or it has no declared type).
using NameTypes = std::map<std::string, TypeInfo>;

// A decided kind. A String has no size (a computed text has no limit); `width` is the
// characters it is shown by: the declared lengths it is built from, or 0 where a part has none
// (the caller then measures the first values). Unknown: not decided.
struct ExpressionKind {
  FieldKind kind = FieldKind::Unknown;
  int width = 0;
  int precision = 0;
  int scale = 0;
};

// The kind of one item of a select list as written ("expr [[AS] alias]"); Unknown when the item
// is anything else.
ExpressionKind expressionKind(std::string_view item, const NameTypes& names);

}  // namespace engine::sql
