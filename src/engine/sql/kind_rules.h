// How the kinds of a computed expression's parts combine (private to expression_kinds.cpp): the
// kind of an arithmetic, a concatenation, a common kind of several branches, and what each
// function known by name gives. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace engine::sql {

// A part's kind: Unknown when undecided; `null` for the literal NULL (or a part of only NULLs),
// which takes the kind of whatever it stands beside. `width`: declared characters of a text or
// a date, 0 where none is declared.
struct K {
  FieldKind kind = FieldKind::Unknown;
  int width = 0;
  int precision = 0;
  int scale = 0;
  bool null = false;
};

bool isWhole(FieldKind k);   // SmallInt, Integer, LargeInt, AutoInc, Boolean
bool isNumber(FieldKind k);  // a whole number, Float, Currency or Bcd
bool isText(FieldKind k);    // String or Memo
bool isDated(FieldKind k);   // Date, Time or DateTime
int characters(std::string_view utf8);  // characters of a literal's text (doubled quotes count once)

K whole();                     // a whole number (a comparison's 0 or 1, a count)
K text(int width);             // text of `width` declared characters (0: none declared)
K dated(FieldKind kind);       // a date, time or timestamp, by its text's width
K arithmetic(char op, const K& a, const K& b);  // + - * / %
K bits(const K& a, const K& b);                 // & | << >>
K concatenation(const K& a, const K& b);        // ||
K common(const K& a, const K& b);               // of CASE's branches, COALESCE's arguments

// What a function known by name gives, from its arguments' kinds.
enum class FunctionRule {
  None,         // not known: undecided
  Fixed,        // always `kind`
  Text,         // text whatever its arguments (`widthOfFirst`: as wide as its first argument)
  TextOfFirst,  // text when its first argument is text (substr: of bytes it gives bytes)
  First,        // its first argument's kind (min and max of one argument, nullif, lag...)
  Numeric,      // its first argument's kind, which must be a number (abs, ceil)
  Rounded,      // round: a decimal stays one, any other number is a float
  Sum,          // sum of whole numbers is whole, of decimals a decimal of their scale
  Common,       // the common kind of its arguments (after the first, with `skipFirst`)
};
struct FunctionKind {
  FunctionRule rule = FunctionRule::None;
  FieldKind kind = FieldKind::Unknown;
  bool widthOfFirst = false;
  bool skipFirst = false;
};
FunctionKind functionKind(const std::string& upperName, std::size_t arguments);

}  // namespace engine::sql
