// Where this program's own text rules go into a statement that runs but is not kept:
// UPPER, LOWER, LIKE and COLLATE NOCASE by Unicode rules, and each ORDER BY term in Ukrainian
// alphabetical order unless it has a collation of its own.
#include <string>

#include "engine/sql/parser.h"
#include "engine/sql/text_rules.h"

namespace engine::sql::detail {

// Whether token i is where an expression may begin (so "like(" there is a call, not the
// operator): the start of the text, an opening parenthesis, a comma, an operator or a keyword
// that a value follows.
bool Parser::startsExpression(std::size_t i) const {
  static const char* const before[] = {"SELECT", "WHERE", "AND",      "OR",        "ON",     "WHEN",
                                       "THEN",   "ELSE",  "CASE",     "HAVING",    "BY",     "SET",
                                       "VALUES", "ALL",   "DISTINCT", "RETURNING", "BETWEEN"};
  if (i == static_cast<std::size_t>(-1)) return true;
  if (is(i, TokenKind::LeftParen) || is(i, TokenKind::Comma) || is(i, TokenKind::Operator))
    return true;
  for (const char* k : before)
    if (kw(i, k)) return true;
  return false;
}

// The text rules in a statement that runs but is not kept: UPPER, LOWER and LIKE follow
// Unicode case rules, COLLATE NOCASE means the Unicode case-insensitive order, and text in
// ORDER BY is in Ukrainian alphabetical order. Each is a replacement of one token (or an
// insertion after a term), so the user's values are never touched.
void Parser::textRules(std::size_t from) {
  for (std::size_t i = from; i < t_.size(); ++i) {
    if (!is(i, TokenKind::Ident)) continue;
    const bool call = is(i + 1, TokenKind::LeftParen) && !(i > 0 && is(i - 1, TokenKind::Dot));
    auto replace = [&](std::string_view with) {
      reps_.push_back({t_[i].begin, t_[i].end, Segment::Kind::Rule, std::string(with), -1});
    };
    if (call && kw(i, "UPPER")) {
      replace(text_rules::kUpper);
    } else if (call && kw(i, "LOWER")) {
      replace(text_rules::kLower);
    } else if (kw(i, "LIKE")) {
      const std::size_t prev = i - 1;  // wraps to npos at the start, which begins an expression
      const bool function =
          call && (startsExpression(prev) || (kw(prev, "NOT") && startsExpression(prev - 1)));
      replace(function ? text_rules::kLike : std::string_view("MATCH"));
    } else if (kw(i, "COLLATE") && i + 1 < t_.size() &&
               (is(i + 1, TokenKind::Ident) || is(i + 1, TokenKind::QuotedIdent)) &&
               upper(identValue(s_, t_[i + 1])) == "NOCASE") {
      reps_.push_back({t_[i + 1].begin, t_[i + 1].end, Segment::Kind::Rule,
                       std::string(text_rules::kNoCase), -1});
    } else if (kw(i, "ORDER") && kw(i + 1, "BY")) {
      orderTerms(i + 1);
    }
  }
}

// The terms of the ORDER BY whose BY is token `by`: each term without a COLLATE of its own
// gets a place for its collation after its expression (before ASC, DESC, NULLS).
void Parser::orderTerms(std::size_t by) {
  static const char* const ends[] = {"LIMIT", "OFFSET", "FETCH", "ROWS",
                                     "RANGE", "GROUPS", "WINDOW"};
  std::size_t i = by + 1;
  while (i < t_.size()) {
    const std::size_t first = i;
    int depth = 0;
    bool collate = false, stop = false;
    std::size_t last = first;  // the expression's last token
    for (; i < t_.size(); ++i) {
      if (is(i, TokenKind::LeftParen)) depth++;
      if (is(i, TokenKind::RightParen) && --depth < 0) {
        stop = true;
        break;
      }
      if (depth > 0) {
        last = i;
        continue;
      }
      if (is(i, TokenKind::Comma)) break;
      bool end = false;
      for (const char* k : ends) end = end || kw(i, k);
      if (end) {
        stop = true;
        break;
      }
      if (kw(i, "COLLATE")) collate = true;
      if (kw(i, "ASC") || kw(i, "DESC") || kw(i, "NULLS") || kw(i, "FIRST") || kw(i, "LAST"))
        continue;
      last = i;
    }
    if (i == first) return;
    if (!collate) {
      OrderTerm term;
      if (last == first && (is(first, TokenKind::Ident) || is(first, TokenKind::QuotedIdent)))
        term.column = identValue(s_, t_[first]);
      else if (last >= first + 2 && is(last - 1, TokenKind::Dot) &&
               (is(last, TokenKind::Ident) || is(last, TokenKind::QuotedIdent)))
        term.column = identValue(s_, t_[last]);
      else if (last == first && is(first, TokenKind::Number) && text(first).size() <= 6 &&
               text(first).find_first_not_of("0123456789") == std::string::npos)
        term.ordinal = std::stoi(text(first));
      term.collation = text_rules::kAlphabetical;
      plan_.orderTerms.push_back(term);
      reps_.push_back({t_[last].end, t_[last].end, Segment::Kind::Collation, "",
                       static_cast<int>(plan_.orderTerms.size() - 1)});
    }
    if (stop || i >= t_.size()) return;
    ++i;  // past the comma
  }
}

}  // namespace engine::sql::detail
