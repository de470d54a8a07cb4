// The walk over a SELECT's top level that both dialects share. It stops at the first thing that
// makes the SELECT not plain; the dialect decides what that is beyond the walk's own rules.
#include "engine/sql/select_shape.h"

namespace engine::sql {

SelectParts selectParts(std::string_view text, const std::vector<Token>& t,
                        const SelectRules& rules) {
  auto kw = [&](std::size_t i, std::string_view k) {
    return i < t.size() && isKeyword(text, t[i], k);
  };
  auto is = [&](std::size_t i, TokenKind k) { return i < t.size() && t[i].kind == k; };
  auto name = [&](std::size_t i) {
    return is(i, TokenKind::Ident) || is(i, TokenKind::QuotedIdent);
  };
  SelectParts p;
  if (!kw(0, "SELECT")) return p;
  std::size_t i = 1;
  if (kw(i, "ALL")) ++i;
  if (i >= t.size()) return p;
  p.list = i;
  int depth = 0;
  for (; i < t.size(); ++i) {
    const Token& tok = t[i];
    if (rules.parametersRefused && tok.kind == TokenKind::Variable) return p;
    if (tok.kind == TokenKind::LeftParen) depth++;
    if (tok.kind == TokenKind::RightParen) depth--;
    if (depth != 0) continue;
    for (const char* k : rules.notPlain)
      if (kw(i, k)) return p;
    if (kw(i, "FROM")) {
      if (p.from != SelectParts::npos) return p;
      p.from = i;
      // one table: not a subquery, a function or a common table expression
      std::size_t j = i + 1;
      if (rules.qualifiedTable && kw(j, "ONLY")) ++j;
      if (!name(j)) return p;
      p.tableFirst = j;
      if (rules.qualifiedTable)
        while (is(j + 1, TokenKind::Dot) && name(j + 2)) j += 2;
      if (is(j + 1, TokenKind::LeftParen)) return p;
      if (rules.cteNames && is(j, TokenKind::Ident) &&
          rules.cteNames->count(upper(text.substr(t[j].begin, t[j].end - t[j].begin))))
        return p;
      p.tableLast = j;
      if (rules.qualifiedTable) i = j;
    } else if (tok.kind == TokenKind::Comma && p.from != SelectParts::npos) {
      const bool listEnded =
          !p.clauses.empty() && (rules.clauseBeforeFromEndsList || p.clauses.back() > p.from);
      if (!listEnded) return p;
    } else if (kw(i, "WHERE") || kw(i, "ORDER")) {
      p.clauses.push_back(i);
    }
  }
  p.complete = true;
  return p;
}

}  // namespace engine::sql
