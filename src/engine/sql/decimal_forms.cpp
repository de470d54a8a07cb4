// The decimal forms of decimal_forms.h. A column is read as a float only where it is an operand
// of arithmetic inside a run that divides: not in a subquery of the run, not where it is
// compared (a comparison would lose the column's affinity), not as a function's or window's
// name.
#include "engine/sql/decimal_forms.h"

#include <set>

#include "engine/sql/decimals.h"

namespace engine::sql {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

class Reader {
 public:
  Reader(std::string_view s, const std::vector<Token>& t, const ColumnKinds* columns,
         DecimalForms& out)
      : s_(s), t_(t), columns_(columns), out_(out) {}

  bool kw(std::size_t i, std::string_view k) const {
    return i < t_.size() && isKeyword(s_, t_[i], k);
  }
  bool is(std::size_t i, TokenKind k) const { return i < t_.size() && t_[i].kind == k; }
  bool name(std::size_t i) const {
    return is(i, TokenKind::Ident) || is(i, TokenKind::QuotedIdent);
  }

  // Each whole-decimal column read by the run first..last, as CAST(column AS REAL).
  void divided(std::size_t first, std::size_t last) {
    static const char* const words[] = {
        "CASE", "WHEN", "THEN", "ELSE", "END", "AND", "OR", "NOT", "NULL", "IS", "IN", "LIKE",
        "GLOB", "BETWEEN", "DISTINCT", "ALL", "OVER", "PARTITION", "BY", "ORDER", "ASC", "DESC",
        "FILTER", "WHERE", "AS", "COLLATE", "ESCAPE", "TRUE", "FALSE", "CURRENT_DATE",
        "CURRENT_TIME", "CURRENT_TIMESTAMP"};
    for (std::size_t k = first; k <= last && k < t_.size(); ++k) {
      if (is(k, TokenKind::LeftParen) &&
          (kw(k + 1, "SELECT") || kw(k + 1, "WITH") || kw(k + 1, "VALUES"))) {
        const std::size_t c = matchingParen(t_, k);
        if (c == npos) return;
        k = c;
        continue;
      }
      if (!name(k) || is(k + 1, TokenKind::LeftParen)) continue;
      if (k > 0 && (is(k - 1, TokenKind::Dot) || kw(k - 1, "AS") || kw(k - 1, "COLLATE") ||
                    kw(k - 1, "OVER")))
        continue;
      std::size_t end = k;
      while (is(end + 1, TokenKind::Dot) && name(end + 2)) end += 2;
      const std::size_t at = k;
      k = end;
      if (is(at, TokenKind::Ident) && at == end) {
        bool word = false;
        for (const char* w : words) word = word || kw(at, w);
        if (word) continue;
      }
      if (compared(at, end, first, last) || !wrapped_.insert(at).second) continue;
      const ColumnType* c = namedColumn(s_, t_, at, end, columns_, out_.asksColumns);
      if (!c || !c->wholeDecimal()) continue;
      // A text a database file keeps stays SQLite's own, as its other arithmetic does.
      out_.divisions.push_back({t_[at].begin, t_[at].begin, "CAST(", std::string()});
      out_.divisions.push_back({t_[end].end, t_[end].end, " AS REAL)", std::string()});
    }
  }

  // CAST(x AS INTEGER) at i: x rounded as its kind rounds before SQLite's cast truncates it.
  void integerCast(std::size_t i) {
    if (!kw(i, "CAST") || !is(i + 1, TokenKind::LeftParen) || (i > 0 && is(i - 1, TokenKind::Dot)))
      return;
    const std::size_t c = matchingParen(t_, i + 1);
    if (c == npos || c < i + 5 || !kw(c - 2, "AS") || !is(c - 1, TokenKind::Ident)) return;
    if (upper(identValue(s_, t_[c - 1])).find("INT") == std::string::npos) return;
    const std::size_t as = c - 2;
    if (depthOf(i + 2, as) != 0) return;  // the AS of an inner CAST
    const char* mode = floatOperand(i + 2, as - 1) ? "1" : "0";
    out_.casts.push_back(
        {t_[i + 2].begin, t_[i + 2].begin, std::string(decimals::kRoundHalf) + "(", std::string()});
    out_.casts.push_back(
        {t_[as].begin, t_[as].begin, std::string(", ") + mode + ") ", std::string()});
  }

 private:
  // Whether the name first..last stands beside a comparison inside the run from..to (before
  // the run, "=" may be SET's).
  bool compared(std::size_t first, std::size_t last, std::size_t from, std::size_t to) const {
    static const char* const ops[] = {"=", "==", "<>", "!=", "<", ">", "<=", ">="};
    auto cmp = [&](std::size_t k) {
      if (k >= t_.size() || t_[k].kind != TokenKind::Operator) return false;
      const std::string_view o = s_.substr(t_[k].begin, t_[k].end - t_[k].begin);
      for (const char* c : ops)
        if (o == c) return true;
      return false;
    };
    return (first > from && (cmp(first - 1) || kw(first - 1, "LIKE") || kw(first - 1, "IS") ||
                             kw(first - 1, "BETWEEN"))) ||
           (last < to &&
            (cmp(last + 1) || kw(last + 1, "IN") || kw(last + 1, "LIKE") || kw(last + 1, "IS") ||
             kw(last + 1, "BETWEEN") || kw(last + 1, "NOT") || kw(last + 1, "GLOB")));
  }

  // The depth of parentheses at token `to`, counted from token `from`.
  int depthOf(std::size_t from, std::size_t to) const {
    int depth = 0;
    for (std::size_t k = from; k < to; ++k) {
      if (is(k, TokenKind::LeftParen)) depth++;
      if (is(k, TokenKind::RightParen)) depth--;
    }
    return depth;
  }

  // Whether tokens first..last are a float by their type: a column declared FLOAT (REAL,
  // DOUBLE), or a cast to such a type.
  bool floatOperand(std::size_t first, std::size_t last) {
    if (kw(first, "CAST") && is(first + 1, TokenKind::LeftParen) &&
        matchingParen(t_, first + 1) == last) {
      for (std::size_t as = last - 1; as > first + 2; --as)
        if (kw(as, "AS") && depthOf(first + 2, as) == 0)
          return affinityOf(s_.substr(t_[as + 1].begin, t_[last - 1].end - t_[as + 1].begin)) ==
                 Affinity::Real;
      return false;
    }
    const ColumnType* c = namedColumn(s_, t_, first, last, columns_, out_.asksColumns);
    return c && c->kind == FieldKind::Float;
  }

  std::string_view s_;
  const std::vector<Token>& t_;
  const ColumnKinds* columns_;
  DecimalForms& out_;
  std::set<std::size_t> wrapped_;
};

}  // namespace

DecimalForms decimalForms(std::string_view text, const std::vector<Token>& t, std::size_t from,
                          const std::vector<std::pair<std::size_t, std::size_t>>& divisions,
                          const ColumnKinds* columns) {
  DecimalForms out;
  Reader r(text, t, columns, out);
  for (std::size_t i = from; i < t.size(); ++i) r.integerCast(i);
  for (const auto& [first, last] : divisions) r.divided(first, last);
  return out;
}

}  // namespace engine::sql
