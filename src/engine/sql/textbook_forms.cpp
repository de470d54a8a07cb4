// The forms of textbook_forms.h. An operand is found without a full grammar: from the operator
// outwards, over parentheses and CASE ... END, up to a word or operator that binds less tightly
// than a comparison. Text of this program's own names its helpers tarvelin_*, names no
// statement of the user's can mean.
#include "engine/sql/textbook_forms.h"

#include <map>

#include "engine/sql/text_rules.h"

namespace engine::sql {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

struct Refusal {
  std::string form;
  Span at;
};

class Textbook {
 public:
  Textbook(std::string_view s, const std::vector<Token>& t, const ColumnKinds* columns)
      : s_(s), t_(t), columns_(columns) {}

  TextbookForms run(std::size_t from) {
    try {
      for (std::size_t i = from; i < t_.size(); ++i) {
        if (t_[i].kind != TokenKind::Ident) continue;
        // ANY and SOME are no keywords to SQLite: a column may be named so
        const bool quantifier =
            kw(i, "ALL") || ((kw(i, "ANY") || kw(i, "SOME")) && is(i + 1, TokenKind::LeftParen));
        if (quantifier && comparison(i - 1)) {
          quantified(i);
        } else if (kw(i, "BETWEEN") && (kw(i + 1, "SYMMETRIC") || kw(i + 1, "ASYMMETRIC"))) {
          between(i);
        } else if ((kw(i, "INTERSECT") || kw(i, "EXCEPT")) && kw(i + 1, "ALL")) {
          multiset(i);
        } else if (kw(i, "WITH") && kw(i + 1, "TIES") && i > from) {
          withTies(i);
        } else if (is(i + 1, TokenKind::LeftParen) &&
                   !(i > 0 && (is(i - 1, TokenKind::Dot) ||
                               anyOf(i - 1, {"INTO", "FROM", "JOIN", "UPDATE", "TABLE"})))) {
          function(i);  // not a table of that name with its column list
        }
      }
    } catch (const Refusal& r) {
      out_.refused = r.form + " is not supported here";
      out_.refusedAt = r.at;
    }
    return std::move(out_);
  }

 private:
  bool kw(std::size_t i, std::string_view k) const {
    return i < t_.size() && isKeyword(s_, t_[i], k);
  }
  bool is(std::size_t i, TokenKind k) const { return i < t_.size() && t_[i].kind == k; }
  std::string_view textOf(std::size_t i) const {
    return s_.substr(t_[i].begin, t_[i].end - t_[i].begin);
  }
  [[noreturn]] void refuse(std::string form, std::size_t firstToken, std::size_t lastToken) const {
    throw Refusal{std::move(form), {t_[firstToken].begin, t_[lastToken].end}};
  }
  void edit(std::size_t begin, std::size_t end, std::string text) {
    out_.edits.push_back({begin, end, std::move(text)});
  }

  // A comparison operator, written as one of = <> < <= > >=; empty for any other token.
  std::string comparisonText(std::size_t i) const {
    if (i >= t_.size() || t_[i].kind != TokenKind::Operator) return {};
    const std::string_view op = textOf(i);
    if (op == "=" || op == "==") return "=";
    if (op == "<>" || op == "!=") return "<>";
    if (op == "<" || op == "<=" || op == ">" || op == ">=") return std::string(op);
    return {};
  }
  bool comparison(std::size_t i) const { return !comparisonText(i).empty(); }

  // The matching ")" of the "(" at `open` (npos when unclosed), and back.
  std::size_t close(std::size_t open) const { return matchingParen(t_, open); }
  std::size_t openOf(std::size_t closeAt) const {
    int depth = 0;
    for (std::size_t i = closeAt + 1; i-- > 0;) {
      if (t_[i].kind == TokenKind::RightParen) depth++;
      if (t_[i].kind == TokenKind::LeftParen && --depth == 0) return i;
    }
    return npos;
  }
  // CASE ... END pairs at one depth, forwards and backwards.
  std::size_t caseEnd(std::size_t at) const {
    int depth = 0;
    for (std::size_t i = at; i < t_.size(); ++i) {
      if (is(i, TokenKind::LeftParen)) i = close(i);
      if (i == npos) return npos;
      if (kw(i, "CASE")) depth++;
      if (kw(i, "END") && --depth == 0) return i;
    }
    return npos;
  }
  std::size_t caseStart(std::size_t end) const {
    int depth = 0;
    for (std::size_t i = end + 1; i-- > 0;) {
      if (is(i, TokenKind::RightParen)) i = openOf(i);
      if (i == npos) return npos;
      if (kw(i, "END")) depth++;
      if (kw(i, "CASE") && --depth == 0) return i;
    }
    return npos;
  }

  bool anyOf(std::size_t i, std::initializer_list<const char*> words) const {
    for (const char* w : words)
      if (kw(i, w)) return true;
    return false;
  }

  // The first token of the operand that ends just before token `op` (`op` itself when there
  // is none).
  std::size_t operandStart(std::size_t op) const {
    std::size_t k = op;
    while (k > 0) {
      std::size_t j = k - 1;
      if (is(j, TokenKind::LeftParen) || is(j, TokenKind::Comma) || comparison(j)) break;
      if (is(j, TokenKind::RightParen)) {
        j = openOf(j);
      } else if (kw(j, "END")) {
        j = caseStart(j);
      } else if (anyOf(j, {"AND", "OR", "NOT", "WHERE", "ON", "HAVING", "WHEN", "THEN", "ELSE",
                           "SELECT", "DISTINCT", "ALL", "SET", "IS", "IN", "LIKE", "GLOB", "MATCH",
                           "REGEXP", "BETWEEN", "BY", "CASE", "VALUES", "RETURNING", "ESCAPE",
                           "SYMMETRIC", "ASYMMETRIC", "ANY", "SOME", "EXISTS", "FROM", "JOIN",
                           "USING", "LIMIT", "OFFSET"})) {
        break;
      }
      if (j == npos) return op;
      k = j;
    }
    return k;
  }

  // The last token of the operand that starts at token `at` (npos when there is none).
  std::size_t operandEnd(std::size_t at) const {
    std::size_t last = npos;
    for (std::size_t k = at; k < t_.size(); ++k) {
      if (is(k, TokenKind::RightParen) || is(k, TokenKind::Comma) || comparison(k)) break;
      if (is(k, TokenKind::LeftParen)) {
        k = close(k);
      } else if (kw(k, "CASE")) {
        k = caseEnd(k);
      } else if (k > at &&
                 anyOf(k, {"AND", "OR", "THEN", "ELSE", "WHEN", "END", "FROM", "WHERE", "GROUP",
                           "ORDER", "LIMIT", "HAVING", "UNION", "INTERSECT", "EXCEPT", "WINDOW",
                           "IS", "NOT", "IN", "LIKE", "GLOB", "MATCH", "REGEXP", "BETWEEN", "ASC",
                           "DESC", "OFFSET", "FETCH", "AS", "ON", "JOIN", "USING", "RETURNING",
                           "ESCAPE", "NULLS", "ISNULL", "NOTNULL"})) {
        break;
      }
      if (k == npos) return npos;
      last = k;
    }
    return last;
  }

  // x op ALL | ANY | SOME (subquery), the quantifier at token q.
  void quantified(std::size_t q) {
    const std::size_t op = q - 1;
    const std::string form = comparisonText(op) + " " + std::string(textOf(q));
    const bool all = kw(q, "ALL");
    if (!is(q + 1, TokenKind::LeftParen) ||
        !(kw(q + 2, "SELECT") || kw(q + 2, "WITH") || kw(q + 2, "VALUES")))
      refuse(upper(form) + " without a subquery", op, q);
    const std::size_t c = close(q + 1);
    if (c == npos) return;  // SQLite reports the missing ")"
    const std::string cmp = comparisonText(op);
    if (cmp == "=" && !all) return edit(t_[op].begin, t_[q].end, "IN");
    if (cmp == "<>" && all) return edit(t_[op].begin, t_[q].end, "NOT IN");
    const std::size_t start = operandStart(op);
    if (start == op) return;
    // x stays in the outer query; the subquery's values become one set that the function
    // compares it with (text_rules.h). The affinity a plain comparison would apply to either
    // side (a number column against '5') is applied by the functions: 1 numeric, 2 text.
    const auto numeric = [](Affinity a) {
      return a == Affinity::Integer || a == Affinity::Real || a == Affinity::Numeric;
    };
    const Affinity ax = affinity(start, op - 1), as = itemAffinity(q + 1);
    const char* toX = numeric(as) && !numeric(ax)                 ? "1"
                      : as == Affinity::Text && ax == Affinity::None ? "2"
                                                                   : "0";
    const char* toSet = numeric(ax) && !numeric(as)                 ? "1"
                        : ax == Affinity::Text && as == Affinity::None ? "2"
                                                                     : "0";
    out_.edits.push_back({t_[start].begin, t_[start].begin, std::string(text_rules::kQuantified) + "("});
    edit(t_[op].begin, t_[q].end,
         ", '" + cmp + "', " + (all ? "1" : "0") + ", " + toX + ", (SELECT " +
             std::string(text_rules::kQuantifiedSet) + "(tarvelin_c, " + toSet +
             ") FROM (SELECT NULL AS tarvelin_c WHERE 0 UNION ALL SELECT * FROM");
    edit(t_[c].end, t_[c].end, ")))");
  }

  // x [NOT] BETWEEN SYMMETRIC a AND b: a function of the three, each left where it stands.
  void between(std::size_t b) {
    if (kw(b + 1, "ASYMMETRIC")) return edit(t_[b + 1].begin, t_[b + 1].end, "");
    const bool negated = kw(b - 1, "NOT");
    const std::size_t op = negated ? b - 1 : b;
    const std::size_t start = operandStart(op);
    const std::size_t lowEnd = operandEnd(b + 2);
    if (start == op || lowEnd == npos || !kw(lowEnd + 1, "AND"))
      refuse("BETWEEN SYMMETRIC of this form", op, b + 1);
    const std::size_t and_ = lowEnd + 1, highEnd = operandEnd(and_ + 1);
    if (highEnd == npos) refuse("BETWEEN SYMMETRIC of this form", op, and_);
    out_.edits.push_back(
        {t_[start].begin, t_[start].begin, std::string(text_rules::kBetweenSymmetric) + "("});
    edit(t_[op].begin, t_[b + 1].end, ",");
    edit(t_[and_].begin, t_[and_].end, ",");
    edit(t_[highEnd].end, t_[highEnd].end, negated ? ", 1)" : ", 0)");
  }

  // The functions of this program's own that stand for standard ones.
  void function(std::size_t i) {
    using namespace text_rules;
    static const std::map<std::string, std::string_view> names = {
        {"CONCAT", kConcat}, {"LEFT", kLeft}, {"RIGHT", kRight},
        {"LPAD", kLpad},     {"RPAD", kRpad}, {"OCTET_LENGTH", kOctetLength}};
    const auto f = names.find(upper(textOf(i)));
    if (f != names.end()) edit(t_[i].begin, t_[i].end, std::string(f->second));
  }

  // The tokens from `from` to `to` that are one of `words`, at the depth of `from` (up to the
  // ")" that closes it).
  std::vector<std::size_t> topLevel(std::size_t from, std::size_t to,
                                    std::initializer_list<const char*> words) const {
    std::vector<std::size_t> out;
    for (std::size_t k = from; k < to && k < t_.size(); ++k) {
      if (is(k, TokenKind::RightParen)) break;
      if (is(k, TokenKind::LeftParen)) {
        k = close(k);
        if (k == npos) break;
        continue;
      }
      if (anyOf(k, words)) out.push_back(k);
    }
    return out;
  }

  // The query that token `i` belongs to, at i's depth: its first SELECT (after its WITH list,
  // the SELECT of CREATE VIEW, INSERT ... SELECT, a subquery's), npos when there is none; and
  // the end of its last token.
  std::size_t queryStart(std::size_t i) const {
    std::size_t first = npos;
    for (std::size_t k = i + 1; k-- > 0;) {
      if (is(k, TokenKind::LeftParen)) break;
      if (is(k, TokenKind::RightParen)) k = openOf(k);
      if (k == npos) break;
      if (kw(k, "SELECT")) first = k;
    }
    return first;
  }
  std::size_t queryEnd(std::size_t i) const {
    std::size_t k = i;
    for (; k < t_.size() && !is(k, TokenKind::RightParen); ++k)
      if (is(k, TokenKind::LeftParen) && (k = close(k)) == npos) return t_.back().end;
    return t_[k - 1].end;
  }

  // The select list of the SELECT at token `select`: the names SQLite gives its columns,
  // quoted; empty when it holds a "*". `listEnd` receives the token that ends it.
  std::vector<std::string> columnNames(std::size_t select, std::size_t& listEnd) const {
    std::size_t i = select + 1;
    if (kw(i, "DISTINCT") || kw(i, "ALL")) ++i;
    std::vector<std::string> names;
    std::size_t begin = i;
    for (std::size_t k = i;; ++k) {
      const bool end = k >= t_.size() || anyOf(k, {"FROM", "WHERE", "GROUP", "HAVING", "WINDOW",
                                                   "ORDER", "LIMIT", "UNION", "INTERSECT",
                                                   "EXCEPT", "FETCH", "OFFSET"});
      if (end || is(k, TokenKind::Comma)) {
        if (k == begin) return {};
        const std::size_t last = k - 1;
        if (is(last, TokenKind::Operator) && textOf(last) == "*") return {};
        std::string name;
        if ((is(last, TokenKind::Ident) || is(last, TokenKind::QuotedIdent)) && !kw(last, "END") &&
            (last == begin || is(last - 1, TokenKind::Dot) || kw(last - 1, "AS") ||
             is(last - 1, TokenKind::RightParen) || is(last - 1, TokenKind::Ident) ||
             is(last - 1, TokenKind::QuotedIdent)))
          name = identValue(s_, t_[last]);  // a column, or an item's alias
        else
          name = std::string(s_.substr(t_[begin].begin, t_[last].end - t_[begin].begin));
        names.push_back(quoteIdent(name));
        if (end) {
          listEnd = k;
          return names;
        }
        begin = k + 1;
      }
      if (is(k, TokenKind::LeftParen)) {
        k = close(k);
        if (k == npos) return {};
      }
    }
  }

  // "tarvelin_m1, ..., tarvelin_mN" with `each` put around every name ("NULL AS " before it).
  static std::string columns(std::size_t n, const std::string& before = "",
                             const std::vector<std::string>& aliases = {}) {
    std::string out;
    for (std::size_t k = 1; k <= n; ++k)
      out += (k > 1 ? ", " : "") + before + "tarvelin_m" + std::to_string(k) +
             (aliases.empty() ? "" : " AS " + aliases[k - 1]);
    return out;
  }

  // A INTERSECT ALL B, A EXCEPT ALL B: the rows of each numbered within their equals, so that
  // the plain INTERSECT or EXCEPT of the numbered rows keeps each row as often as it should.
  void multiset(std::size_t i) {
    const std::string form = upper(textOf(i)) + " ALL";
    const std::size_t first = queryStart(i);
    if (first == npos || topLevel(first, t_.size(), {"UNION", "INTERSECT", "EXCEPT"}).size() != 1)
      refuse(form + " among more than two queries", i, i + 1);
    std::size_t listEnd = 0;
    const std::vector<std::string> names = columnNames(first, listEnd);
    if (names.empty()) refuse(form + " of SELECT *", i, i + 1);
    const auto tail = topLevel(i + 2, t_.size(), {"ORDER", "LIMIT", "FETCH", "OFFSET"});
    const std::size_t end = tail.empty() ? queryEnd(i) : t_[tail.front()].begin;
    const std::string numbered = "SELECT *, row_number() OVER (PARTITION BY " +
                                 columns(names.size()) + ") FROM (SELECT " +
                                 columns(names.size(), "NULL AS ") + " WHERE 0 UNION ALL ";
    out_.head.push_back({t_[first].begin, t_[first].begin,
                         "SELECT " + columns(names.size(), "", names) + " FROM (" + numbered});
    edit(t_[i].begin, t_[i + 1].end, ") " + upper(textOf(i)) + " " + numbered);
    edit(end, end, "))");
  }

  // ORDER BY o FETCH FIRST n ROWS WITH TIES (WITH at token w): the rows ranked n or better by
  // o, in that order, through a window ordered by o.
  void withTies(std::size_t w) {
    const std::size_t rows = w - 1, first = queryStart(w);
    if (!(kw(rows, "ROW") || kw(rows, "ROWS")) || first == npos) return;
    std::size_t fetch = rows;
    while (fetch > first && !kw(fetch, "FETCH")) --fetch;
    if (!kw(fetch, "FETCH") || !(kw(fetch + 1, "FIRST") || kw(fetch + 1, "NEXT"))) return;
    const std::string form = "FETCH FIRST ... WITH TIES";
    const auto order = topLevel(first, fetch, {"ORDER"});
    if (order.empty() || !kw(order.back() + 1, "BY")) refuse(form + " without ORDER BY", w, w + 1);
    if (!topLevel(first, t_.size(), {"UNION", "INTERSECT", "EXCEPT",
                                                             "WINDOW", "OFFSET", "LIMIT"})
                                     .empty() ||
        kw(first + 1, "DISTINCT"))
      refuse(form + " in this query", fetch, w + 1);
    const std::size_t by = order.back() + 1;
    for (std::size_t k = by + 1; k < fetch; ++k)  // a column number would be a constant there
      if (is(k, TokenKind::Number) && (is(k - 1, TokenKind::Comma) || k == by + 1))
        refuse(form + " ordered by a column number", k, k);
    std::size_t listEnd = 0;
    const std::vector<std::string> names = columnNames(first, listEnd);
    if (names.empty()) refuse(form + " of SELECT *", fetch, w + 1);
    const std::size_t n = names.size();
    out_.head.push_back({t_[first].begin, t_[first].begin,
                         "SELECT " + columns(n, "", names) + " FROM (SELECT " +
                             columns(n, "NULL AS ") +
                             ", NULL AS tarvelin_rank, NULL AS tarvelin_row WHERE 0 UNION ALL "});
    edit(t_[listEnd].begin, t_[listEnd].begin,
         ", rank() OVER tarvelin_w, row_number() OVER tarvelin_w ");
    edit(t_[by - 1].begin, t_[by].end, "WINDOW tarvelin_w AS (ORDER BY");
    edit(t_[fetch].begin, t_[fetch + 1].end,
         std::string(")) WHERE tarvelin_rank <=") + (rows == fetch + 2 ? " 1" : ""));
    edit(t_[rows].begin, t_[w + 1].end, "ORDER BY tarvelin_row");
  }

  // SQLite's affinity of tokens first..last: a column's when they name one, none for any
  // other expression.
  Affinity affinity(std::size_t first, std::size_t last) {
    const ColumnType* c = namedColumn(s_, t_, first, last, columns_, out_.asksColumns);
    return c ? c->affinity : Affinity::None;
  }

  // The affinity of the column of the subquery whose "(" is at `open`: its one item's.
  Affinity itemAffinity(std::size_t open) {
    std::size_t first = open + 2;
    if (!kw(open + 1, "SELECT")) return Affinity::None;
    if (kw(first, "DISTINCT") || kw(first, "ALL")) ++first;
    std::size_t last = first;
    while (last + 1 < t_.size() && !kw(last + 1, "FROM") && !is(last + 1, TokenKind::RightParen))
      ++last;
    return affinity(first, last);
  }

  std::string_view s_;
  const std::vector<Token>& t_;
  const ColumnKinds* columns_;
  TextbookForms out_;
};

}  // namespace

TextbookForms textbookForms(std::string_view text, const std::vector<Token>& t,
                            std::size_t from, const ColumnKinds* columns) {
  return Textbook(text, t, columns).run(from);
}

}  // namespace engine::sql
