// The date arithmetic of temporal_forms.h. A small walk of expressions finds each chain of + and
// - at its own level: its terms are primaries joined by the operators that bind tighter
// (* / % ||), a primary being a literal, a name, a call, a CASE or a parenthesised expression.
// Only a chain with a date, time, timestamp or interval operand is rewritten; every other chain
// is left to SQLite as written.
#include "engine/sql/temporal_forms.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "engine/sql/form_functions.h"
#include "engine/sql/temporal_values.h"

namespace engine::sql {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Operand kinds: D date, T timestamp, t time, I interval, N a number literal, ? only the value
// can tell, x a name no table of the statement declares (a column of a view, a subquery or a
// common table expression, a result's name): only its value can tell either, so even a chain
// of such names and numbers is left to the value.
bool temporal(char k) { return k == 'D' || k == 'T' || k == 't' || k == 'I'; }

// The kind of a + b or a - b where either is temporal and neither unknown; 0 when refused.
char combined(char a, bool plus, char b) {
  const auto moment = [](char k) { return k == 'D' || k == 'T'; };
  if (a == 'D' && b == 'N') return 'D';
  if (a == 'N' && b == 'D' && plus) return 'D';
  if (a == 'D' && b == 'D' && !plus) return 'N';
  if (moment(a) && b == 'I') return 'T';
  if (a == 'I' && moment(b) && plus) return 'T';
  if (moment(a) && moment(b) && !plus && (a == 'T' || b == 'T')) return 'I';
  if (a == 't' && b == 'I') return 't';
  if (a == 'I' && b == 't' && plus) return 't';
  if (a == 't' && b == 't' && !plus) return 'I';
  if (a == 'I' && b == 'I') return 'I';
  return 0;
}

struct Fault {
  Code code;
  std::string context;
  Span at;
};

struct Chain {
  std::size_t first = 0, last = 0;
  std::vector<std::size_t> ends;  // each term's last token
  std::vector<std::size_t> ops;   // the operator before term k+1
  std::vector<char> kinds;        // each term's kind
};

class Walk {
 public:
  Walk(std::string_view s, const std::vector<Token>& t, const ColumnKinds* columns)
      : s_(s), t_(t), columns_(columns) {}

  bool kw(std::size_t i, std::string_view k) const {
    return i < t_.size() && isKeyword(s_, t_[i], k);
  }
  bool is(std::size_t i, TokenKind k) const { return i < t_.size() && t_[i].kind == k; }
  bool op(std::size_t i, std::string_view o) const {
    return is(i, TokenKind::Operator) && s_.substr(t_[i].begin, t_[i].end - t_[i].begin) == o;
  }
  std::string word(std::size_t i) const {
    return upper(s_.substr(t_[i].begin, t_[i].end - t_[i].begin));
  }

  // The token closing the "(" or CASE at `open`; npos when none does.
  std::size_t close(std::size_t open) const {
    int depth = 0;
    for (std::size_t i = open; i < t_.size(); ++i) {
      if (is(i, TokenKind::LeftParen) || kw(i, "CASE")) depth++;
      if ((is(i, TokenKind::RightParen) || kw(i, "END")) && --depth == 0) return i;
    }
    return npos;
  }

  // INTERVAL 'text' [unit [TO unit]] at i: its last token and qualifier; a refused form throws.
  std::size_t interval(std::size_t i, std::string* qualifier) const {
    static const char* const units[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    static const char* const refused[] = {"WEEK",    "WEEKS",      "QUARTER",     "DECADE",
                                          "CENTURY", "MILLENNIUM", "MILLISECOND", "MICROSECOND",
                                          "YEARS",   "MONTHS",     "DAYS",        "HOURS",
                                          "MINUTES", "SECONDS"};
    auto unit = [&](std::size_t k) {
      for (const char* u : units)
        if (kw(k, u)) return true;
      return false;
    };
    if (is(i + 1, TokenKind::Number) || (is(i + 1, TokenKind::Operator) && is(i + 2, TokenKind::Number)))
      throw Fault{code::syntaxError,
                  "INTERVAL with a number not in quotes is not supported here: write INTERVAL '3' DAY",
                  {t_[i].begin, t_[i + 1].end}};
    std::size_t last = i + 1;
    std::string q;
    if (unit(i + 2)) {
      q = word(i + 2);
      last = i + 2;
      if (kw(i + 3, "TO") && is(i + 4, TokenKind::Ident)) {
        q += " TO " + word(i + 4);
        last = i + 4;
      }
      if (!temporal::knownQualifier(q))
        throw Fault{code::syntaxError, "INTERVAL ... " + q + " is not supported here",
                    {t_[i + 2].begin, t_[last].end}};
    } else {
      for (const char* r : refused)
        if (kw(i + 2, r))
          throw Fault{code::syntaxError, "INTERVAL ... " + word(i + 2) + " is not supported here",
                      {t_[i + 2].begin, t_[i + 2].end}};
    }
    const std::string value = identValue(s_, t_[i + 1]);
    if (!temporal::parseInterval(value, q))
      throw Fault{code::valueRefused, "Not a valid interval: '" + value.substr(0, 40) + "'",
                  {t_[i + 1].begin, t_[i + 1].end}};
    if (qualifier) *qualifier = q;
    return last;
  }

  // The kind a date, time or timestamp type name gives; 0 for any other token.
  char typeKind(std::size_t i) const {
    if (kw(i, "DATE")) return 'D';
    if (kw(i, "TIMESTAMP") || kw(i, "DATETIME")) return 'T';
    if (kw(i, "TIME")) return 't';
    return 0;
  }
  bool literalAt(std::size_t i) const {
    return typeKind(i) && is(i + 1, TokenKind::String) &&
           !(i > 0 && (is(i - 1, TokenKind::Dot) || kw(i - 1, "AS")));
  }
  bool intervalAt(std::size_t i) const {
    return kw(i, "INTERVAL") && !(i > 0 && is(i - 1, TokenKind::Dot)) &&
           (is(i + 1, TokenKind::String) || is(i + 1, TokenKind::Number) ||
            (is(i + 1, TokenKind::Operator) && is(i + 2, TokenKind::Number)));
  }

  // A primary at j: its last token (npos when there is none) and its kind.
  std::size_t primary(std::size_t j, char& kind) {
    kind = '?';
    if (j >= t_.size()) return npos;
    std::size_t k = npos;
    if (is(j, TokenKind::LeftParen)) {
      k = close(j);
      if (k == npos) return npos;
      std::optional<Chain> inner = chain(j + 1);
      if (inner && inner->last + 1 == k) kind = fold(*inner, nullptr);
    } else if (intervalAt(j)) {
      k = interval(j, nullptr);
      kind = 'I';
    } else if (literalAt(j)) {
      k = j + 1;
      kind = typeKind(j);
    } else if (kw(j, "CASE")) {
      k = close(j);
    } else if (is(j, TokenKind::Ident) || is(j, TokenKind::QuotedIdent)) {
      if (is(j + 1, TokenKind::LeftParen)) {
        k = close(j + 1);
        if (k == npos) return npos;
        kind = callKind(j, k);
        if (kw(k + 1, "FILTER") && is(k + 2, TokenKind::LeftParen)) k = close(k + 2);
        if (k != npos && kw(k + 1, "OVER"))
          k = is(k + 2, TokenKind::LeftParen) ? close(k + 2) : k + 2;
      } else {
        k = j;
        while (is(k + 1, TokenKind::Dot) &&
               (is(k + 2, TokenKind::Ident) || is(k + 2, TokenKind::QuotedIdent)))
          k += 2;
        kind = nameKind(j, k);
      }
    } else if (is(j, TokenKind::Number)) {
      k = j;
      kind = 'N';
    } else if (is(j, TokenKind::String) || is(j, TokenKind::Variable) ||
               is(j, TokenKind::Blob)) {
      k = j;
    }
    if (k != npos && k >= t_.size()) return npos;
    if (k != npos && kw(k + 1, "COLLATE") && k + 2 < t_.size()) k += 2;
    return k;
  }

  // A term at j: primaries joined by * / % ||, each maybe with a sign; only a lone primary
  // keeps its kind.
  std::size_t term(std::size_t j, char& kind) {
    std::size_t signs = 0;
    while (op(j + signs, "-") || op(j + signs, "+") || op(j + signs, "~")) ++signs;
    std::size_t k = primary(j + signs, kind);
    bool signedInterval = false;
    if (signs && kind == 'I' && k != npos) {
      // -x of an interval: 0 - x; a "+" changes nothing
      std::size_t minus = 0;
      for (std::size_t s = j; s < j + signs; ++s) minus += op(s, "-") ? 1 : op(s, "+") ? 0 : 99;
      signedInterval = minus < 99;
      if (signedInterval) signedIntervals.emplace(j, j + signs - 1, minus % 2 ? k : npos);
    }
    if (signs && temporal(kind) && !signedInterval)
      throw Fault{code::syntaxError,
                  std::string("A sign before ") + temporal::kindName(kind) + " is not supported here",
                  {t_[j].begin, t_[j].end}};
    if (signs && kind != 'N' && !signedInterval) kind = '?';
    while (k != npos && (op(k + 1, "*") || op(k + 1, "/") || op(k + 1, "%") || op(k + 1, "||"))) {
      const std::size_t o = k + 1;
      char right;
      k = term(o + 1, right);
      // SQLite would multiply the number its text starts with: no answer at all is better.
      if (!op(o, "||") && (temporal(kind) || temporal(right)))
        throw Fault{code::syntaxError,
                    std::string(temporal::kindName(kind)) + " " + word(o) + " " +
                        temporal::kindName(right) + " is not supported here",
                    {t_[o].begin, t_[o].end}};
      kind = '?';
    }
    return k;
  }

  // The chain of terms joined by + and - that starts at j.
  std::optional<Chain> chain(std::size_t j) {
    Chain c;
    c.first = j;
    char kind;
    std::size_t k = term(j, kind);
    if (k == npos) return std::nullopt;
    c.ends.push_back(k);
    c.kinds.push_back(kind);
    while (op(k + 1, "+") || op(k + 1, "-")) {
      const std::size_t o = k + 1;
      k = term(o + 1, kind);
      if (k == npos) return std::nullopt;
      c.ops.push_back(o);
      c.ends.push_back(k);
      c.kinds.push_back(kind);
    }
    c.last = k;
    return c;
  }

  // The kind the chain gives; with `codes`, the code of each step that is date arithmetic
  // (empty for the others). A refused step throws.
  char fold(const Chain& c, std::vector<std::string>* codes) {
    char acc = c.kinds[0];
    for (std::size_t s = 0; s < c.ops.size(); ++s) {
      const char b = c.kinds[s + 1];
      const bool plus = op(c.ops[s], "+");
      std::string code;
      if (acc == 'x' || b == 'x') {
        code = std::string(1, acc == 'x' ? '?' : acc) + (plus ? '+' : '-') + (b == 'x' ? '?' : b);
        acc = '?';
      } else if (temporal(acc) || temporal(b)) {
        code = std::string(1, acc) + (plus ? '+' : '-') + b;
        if (acc == '?' || b == '?') {
          acc = plus && (acc == 'D' || b == 'D') ? 'D' : '?';
        } else if (const char r = combined(acc, plus, b)) {
          acc = r;
        } else if (codes) {
          throw Fault{code::syntaxError,
                      std::string(temporal::kindName(acc)) + (plus ? " + " : " - ") + temporal::kindName(b) +
                          " is not supported here",
                      {t_[c.ops[s]].begin, t_[c.ops[s]].end}};
        } else {
          acc = '?';
        }
      } else {
        acc = acc == 'N' && b == 'N' ? 'N' : '?';
      }
      if (codes) codes->push_back(code);
    }
    return acc;
  }

  bool comparison(std::size_t i) const {
    for (const char* o : {"=", "==", "<>", "!=", "<", ">", "<=", ">="})
      if (op(i, o)) return true;
    return false;
  }

  // Whether tokens first..last hold a "/" outside their parentheses and CASEs.
  bool divides(std::size_t first, std::size_t last) const {
    for (std::size_t k = first; k <= last; ++k) {
      if (op(k, "/")) return true;
      if (is(k, TokenKind::LeftParen) || kw(k, "CASE")) k = std::min(close(k), last);
    }
    return false;
  }

  bool sawName = false;  // a name whose kind the tables' columns would tell
  // Intervals with signs before them: the signs' first and last tokens, and the interval's
  // last when they turn it around (npos when they leave it as it is).
  std::set<std::tuple<std::size_t, std::size_t, std::size_t>> signedIntervals;

 private:
  char callKind(std::size_t name, std::size_t close) {
    if (kw(name, "CAST")) {
      // CAST(x AS DATE): the type name just before the ")"
      if (close >= name + 4 && kw(close - 2, "AS")) return typeKind(close - 1) ? typeKind(close - 1) : '?';
      return '?';
    }
    if (kw(name, "MIN") || kw(name, "MAX") || kw(name, "COALESCE") || kw(name, "IFNULL") ||
        kw(name, "NULLIF")) {
      std::optional<Chain> arg = chain(name + 2);
      if (arg && (arg->last + 1 == close || is(arg->last + 1, TokenKind::Comma)))
        return fold(*arg, nullptr);
    }
    return '?';
  }

  char nameKind(std::size_t first, std::size_t last) {
    if (first == last) {
      if (kw(first, "CURRENT_DATE")) return 'D';
      if (kw(first, "CURRENT_TIMESTAMP")) return 'T';
      if (kw(first, "CURRENT_TIME")) return 't';
    }
    if (!columns_) {
      sawName = true;
      return '?';
    }
    const auto f = columns_->find(upper(identValue(s_, t_[last])));
    if (f == columns_->end()) return 'x';
    switch (f->second.kind) {
      case FieldKind::Date: return 'D';
      case FieldKind::DateTime: return 'T';
      case FieldKind::Time: return 't';
      default: return '?';
    }
  }

  std::string_view s_;
  const std::vector<Token>& t_;
  const ColumnKinds* columns_;
};

// Whether an expression may start at token i: after an opening parenthesis, a comma, an
// operator or a word a value follows.
bool startsExpression(const Walk& w, const std::vector<Token>& t, std::size_t i) {
  static const char* const before[] = {
      "SELECT", "WHERE",  "AND",    "OR",   "NOT",  "ON",     "WHEN",     "THEN",  "ELSE",
      "HAVING", "BY",     "SET",    "VALUES", "DISTINCT", "ALL", "BETWEEN", "IS",  "LIKE",
      "GLOB",   "MATCH",  "REGEXP", "ESCAPE", "RETURNING", "LIMIT", "OFFSET", "CASE", "IN", "FROM"};
  if (i == 0) return false;
  const TokenKind k = t[i - 1].kind;
  if (k == TokenKind::LeftParen || k == TokenKind::Comma || k == TokenKind::Operator) return true;
  for (const char* b : before)
    if (w.kw(i - 1, b)) return true;
  return false;
}

std::string original(std::string_view s, std::size_t b, std::size_t e) {
  return std::string(s.substr(b, e - b));
}

}  // namespace

TemporalForms temporalForms(std::string_view text, const std::vector<Token>& t, std::size_t from,
                            const ColumnKinds* columns) {
  TemporalForms out;
  Walk w(text, t, columns);
  auto insert = [&](std::size_t at, std::string s) {
    out.edits.push_back({at, at, std::move(s), std::string()});
  };
  auto replace = [&](std::size_t first, std::size_t last, std::string s) {
    out.edits.push_back({t[first].begin, t[last].end, std::move(s),
                         original(text, t[first].begin, t[last].end)});
  };
  // A chain's closing parentheses go after whatever else is inserted at the end of its operands
  // (the qualifier of an INTERVAL '...' without one, the end of a literal's call).
  std::vector<Edit> closers, comparisons;
  try {
    std::vector<bool> covered(t.size(), false);
    for (std::size_t i = from; i < t.size(); ++i) {
      // INTERVAL literals, wherever they stand
      if (w.intervalAt(i)) {
        std::string q;
        const std::size_t last = w.interval(i, &q);
        replace(i, i, std::string(form_functions::kInterval) + "(");
        if (last > i + 1)
          replace(i + 2, last, ", '" + q + "')");
        else
          insert(t[i + 1].end, ", '')");
      }
      // DATE '...' and its kin: a date that does not exist is refused where it is written; a
      // short form is read as its value.
      if (w.literalAt(i)) {
        const std::string value = identValue(text, t[i + 1]);
        const char k = w.typeKind(i);
        const std::optional<std::string> canonical = temporal::canonical(k, value);
        if (!canonical)
          throw Fault{code::valueRefused,
                      std::string("Not a valid ") + temporal::valueName(k) + ": '" +
                          value.substr(0, 40) + "'",
                      {t[i + 1].begin, t[i + 1].end}};
        if (*canonical != value) {
          const std::string_view fn = k == 'D'   ? form_functions::kDate
                                      : k == 'T' ? form_functions::kTimestamp
                                                 : form_functions::kTime;
          insert(t[i + 1].begin, std::string(fn) + "(");
          insert(t[i + 1].end, ")");
        }
      }
      if (covered[i] || !startsExpression(w, t, i)) continue;
      w.sawName = false;
      const std::optional<Chain> c = w.chain(i);
      if (!c) continue;
      if (w.sawName && !c->ops.empty()) out.asksColumns = true;  // arithmetic on a name
      int depth = 0;
      for (std::size_t k = c->first; k <= c->last; ++k) {
        if (depth == 0) covered[k] = true;
        if (w.is(k, TokenKind::LeftParen) || w.kw(k, "CASE")) depth++;
        if (w.is(k, TokenKind::RightParen) || w.kw(k, "END")) depth--;
      }
      for (std::size_t s = 0; s < c->ends.size(); ++s) {
        const std::size_t first = s == 0 ? c->first : c->ops[s - 1] + 1;
        if (w.divides(first, c->ends[s])) out.divisions.emplace_back(first, c->ends[s]);
      }
      std::vector<std::string> codes;
      const char kind = w.fold(*c, &codes);
      // Intervals compare by their length, not by their text: a <op> b becomes
      // tarvelin_interval_compare(a, b) <op> 0.
      const std::size_t cmp = c->last + 1;
      if (w.comparison(cmp)) {
        if (const std::optional<Chain> d = w.chain(cmp + 1)) {
          const char other = w.fold(*d, nullptr);
          if ((kind == 'I' && other != 'D' && other != 'T' && other != 't') ||
              (other == 'I' && kind != 'D' && kind != 'T' && kind != 't')) {
            insert(t[c->first].begin, std::string(form_functions::kIntervalCompare) + "(");
            replace(cmp, cmp, ",");
            comparisons.push_back({t[d->last].end, t[d->last].end,
                                   ") " + original(text, t[cmp].begin, t[cmp].end) + " 0",
                                   std::string()});
          }
        }
      }
      // x [NOT] BETWEEN a AND b of intervals: by their lengths too.
      const std::size_t between = w.kw(cmp, "NOT") ? cmp + 1 : cmp;
      if (w.kw(between, "BETWEEN") && !w.kw(between + 1, "SYMMETRIC") &&
          !w.kw(between + 1, "ASYMMETRIC")) {
        const std::optional<Chain> low = w.chain(between + 1);
        const std::optional<Chain> high =
            low && w.kw(low->last + 1, "AND") ? w.chain(low->last + 2) : std::nullopt;
        if (high && (kind == 'I' || w.fold(*low, nullptr) == 'I' || w.fold(*high, nullptr) == 'I')) {
          insert(t[c->first].begin, std::string(form_functions::kIntervalBetween) + "(");
          replace(cmp, between, ",");
          replace(low->last + 1, low->last + 1, ",");
          comparisons.push_back({t[high->last].end, t[high->last].end,
                                 between == cmp ? ", 0)" : ", 1)", std::string()});
        }
      }
      if (c->ops.empty()) continue;
      std::string head;
      for (std::size_t s = codes.size(); s-- > 0;) {
        if (codes[s].empty()) continue;
        head += std::string(form_functions::kArithmetic) + "('" + codes[s] + "', ";
        replace(c->ops[s], c->ops[s], ",");
        closers.push_back({t[c->ends[s + 1]].end, t[c->ends[s + 1]].end, ")", std::string()});
      }
      if (!head.empty()) insert(t[c->first].begin, head);
    }
    for (const auto& [first, last, end] : w.signedIntervals) {
      if (end == npos) {
        replace(first, last, "");
        continue;
      }
      replace(first, last, std::string(form_functions::kArithmetic) + "('I-I', '00:00:00', ");
      out.edits.push_back({t[end].end, t[end].end, ")", std::string()});
    }
    for (Edit& e : closers) out.edits.push_back(std::move(e));
    for (Edit& e : comparisons) out.edits.push_back(std::move(e));
  } catch (const Fault& f) {
    out.edits.clear();
    out.fault = f.code;
    out.context = f.context;
    out.at = f.at;
  }
  return out;
}

FieldKind temporalKind(std::string_view text, const std::vector<Token>& t, std::size_t first,
                       std::size_t last, const ColumnKinds* columns) {
  Walk w(text, t, columns);
  try {
    const std::optional<Chain> c = w.chain(first);
    if (!c || c->ops.empty()) return FieldKind::Unknown;
    // the item, or the item and its alias
    std::size_t k = c->last + 1;
    if (w.kw(k, "AS")) ++k;
    if (!(c->last == last || k == last)) return FieldKind::Unknown;
    switch (w.fold(*c, nullptr)) {
      case 'D': return FieldKind::Date;
      case 'T': return FieldKind::DateTime;
      case 't': return FieldKind::Time;
      default: return FieldKind::Unknown;
    }
  } catch (const Fault&) {
    return FieldKind::Unknown;
  }
}

}  // namespace engine::sql
