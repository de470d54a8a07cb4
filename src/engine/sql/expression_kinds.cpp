// Kinds of computed columns from their expressions (expression_kinds.h). The item is read by
// SQLite's grammar and precedence as far as it needs to: a part it cannot judge makes the whole
// Unknown, never a guess. The kinds follow the values SQLite gives (a division of whole numbers
// stays whole; avg and round give floats) and PostgreSQL's types where the values allow
// (sum of money is money, of a decimal a decimal; a comparison's 0 or 1 stays a whole number).
#include "engine/sql/expression_kinds.h"

#include <algorithm>
#include <vector>

#include "engine/sql/kind_rules.h"
#include "engine/sql/tokenizer.h"

namespace engine::sql {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

class Reader {
 public:
  Reader(std::string_view text, const NameTypes& names) : s_(text), names_(names) {
    for (const Token& tok : tokenize(text))
      if (tok.kind != TokenKind::Space && tok.kind != TokenKind::Comment) t_.push_back(tok);
  }

  ExpressionKind item() {
    if (t_.empty()) return {};
    K k = expr(0);
    if (kw("AS")) ++i_;
    if (i_ < t_.size() && (is(TokenKind::Ident) || is(TokenKind::QuotedIdent) ||
                           is(TokenKind::String)))
      ++i_;  // the alias
    if (i_ != t_.size() || failed_) return {};
    if (k.null) return {FieldKind::String, 0, 0, 0};  // only NULL: a text column by its name
    if (k.kind == FieldKind::Unknown) return {};
    return {k.kind, k.width, k.precision, k.scale};
  }

 private:
  bool is(TokenKind kind, std::size_t at) const { return at < t_.size() && t_[at].kind == kind; }
  bool is(TokenKind kind) const { return is(kind, i_); }
  bool kw(std::string_view word, std::size_t at) const {
    return at < t_.size() && t_[at].kind == TokenKind::Ident && isKeyword(s_, t_[at], word);
  }
  bool kw(std::string_view word) const { return kw(word, i_); }
  bool op(std::string_view o) const {
    return is(TokenKind::Operator) && s_.substr(t_[i_].begin, t_[i_].end - t_[i_].begin) == o;
  }
  bool take(std::string_view word) {
    if (!kw(word)) return false;
    ++i_;
    return true;
  }
  bool takeOp(std::string_view o) {
    if (!op(o)) return false;
    ++i_;
    return true;
  }
  K fail() {
    failed_ = true;
    i_ = t_.size();
    return {};
  }
  void expect(TokenKind kind) {
    if (is(kind)) {
      ++i_;
    } else {
      fail();
    }
  }
  // Skips a parenthesised part whose "(" is the current token.
  void skipParens() {
    const std::size_t close = is(TokenKind::LeftParen) ? matchingParen(t_, i_) : npos;
    if (close == npos) {
      fail();
      return;
    }
    i_ = close + 1;
  }

  // Levels of SQLite's precedence, loosest first: OR, AND, NOT, the comparisons (one level
  // here: every one gives 0 or 1), the bit operators, + -, * / %, ||, then the unary operators.
  K expr(int level) {
    if (failed_) return {};
    switch (level) {
      case 0:
      case 1: {
        K k = expr(level + 1);
        while (!failed_ && take(level == 0 ? "OR" : "AND")) {
          expr(level + 1);
          k = whole();
        }
        return k;
      }
      case 2:
        if (take("NOT")) {
          expr(2);
          return whole();
        }
        return expr(3);
      case 3:
        return comparison();
      case 4:
      case 5:
      case 6: {
        K k = expr(level + 1);
        while (!failed_) {
          std::string_view o;
          if (level == 4) {
            for (std::string_view b : {"&", "|", "<<", ">>"})
              if (op(b)) o = b;
          } else if (level == 5) {
            o = op("+") ? "+" : op("-") ? "-" : "";
          } else {
            o = op("*") ? "*" : op("/") ? "/" : op("%") ? "%" : "";
          }
          if (o.empty()) break;
          ++i_;
          const K r = expr(level + 1);
          k = level == 4 ? bits(k, r) : arithmetic(o[0], k, r);
        }
        return k;
      }
      case 7: {
        K k = unary();
        while (!failed_ && takeOp("||")) k = concatenation(k, unary());
        return k;
      }
      default:
        return unary();
    }
  }

  K comparison() {
    K k = expr(4);
    for (;;) {
      if (failed_) return {};
      const bool negated = kw("NOT") && (kw("IN", i_ + 1) || kw("LIKE", i_ + 1) ||
                                         kw("GLOB", i_ + 1) || kw("BETWEEN", i_ + 1) ||
                                         kw("REGEXP", i_ + 1) || kw("MATCH", i_ + 1));
      if (negated) ++i_;
      if (take("ISNULL") || take("NOTNULL")) {
      } else if (kw("NOT") && kw("NULL", i_ + 1)) {
        i_ += 2;
      } else if (take("IS")) {
        take("NOT");
        if (take("DISTINCT") && !take("FROM")) return fail();
        expr(4);
      } else if (take("IN")) {
        if (is(TokenKind::LeftParen)) {
          skipParens();
        } else {
          unary();  // a table's name or a function
        }
      } else if (take("BETWEEN")) {
        expr(4);
        if (!take("AND")) return fail();
        expr(4);
      } else if (take("LIKE") || take("GLOB") || take("REGEXP") || take("MATCH")) {
        expr(4);
        if (take("ESCAPE")) expr(4);
      } else if (op("=") || op("==") || op("<>") || op("!=") || op("<") || op(">") || op("<=") ||
                 op(">=")) {
        ++i_;
        expr(4);
      } else if (negated) {
        return fail();
      } else {
        return k;
      }
      k = whole();
    }
  }

  K unary() {
    if (failed_) return {};
    if (takeOp("-") || takeOp("+")) {
      const K k = unary();
      return k.null || isNumber(k.kind) ? k : K{};
    }
    if (takeOp("~")) {
      unary();
      return whole();
    }
    K k = primary();
    while (!failed_ && take("COLLATE")) {
      if (!is(TokenKind::Ident) && !is(TokenKind::QuotedIdent)) return fail();
      ++i_;
    }
    return k;
  }

  K primary() {
    if (i_ >= t_.size()) return fail();
    const Token& tok = t_[i_];
    switch (tok.kind) {
      case TokenKind::Number: {
        ++i_;
        const std::string_view n = s_.substr(tok.begin, tok.end - tok.begin);
        const bool hex = n.size() > 1 && n[0] == '0' && (n[1] == 'x' || n[1] == 'X');
        const bool real = !hex && n.find_first_of(".eE") != std::string_view::npos;
        return {real ? FieldKind::Float : FieldKind::LargeInt};
      }
      case TokenKind::String:
        ++i_;
        return text(characters(s_.substr(tok.begin + 1, tok.end - tok.begin - 2)));
      case TokenKind::Blob:
        ++i_;
        return {FieldKind::Blob};
      case TokenKind::Variable:  // a parameter: any value
        ++i_;
        return {};
      case TokenKind::LeftParen: {
        if (kw("SELECT", i_ + 1) || kw("VALUES", i_ + 1) || kw("WITH", i_ + 1)) {
          skipParens();  // a subquery: any value
          return {};
        }
        ++i_;
        K k = expr(0);
        if (is(TokenKind::Comma)) return fail();  // a row value
        expect(TokenKind::RightParen);
        return k;
      }
      case TokenKind::Ident:
        return word();
      case TokenKind::QuotedIdent:
        return name();
      default:
        return fail();
    }
  }

  K word() {
    if (take("NULL")) return K{FieldKind::Unknown, 0, 0, 0, true};
    if (take("TRUE") || take("FALSE")) return whole();
    if (take("CURRENT_DATE")) return dated(FieldKind::Date);
    if (take("CURRENT_TIME")) return dated(FieldKind::Time);
    if (take("CURRENT_TIMESTAMP")) return dated(FieldKind::DateTime);
    if (is(TokenKind::String, i_ + 1)) {
      // DATE '...', TIME '...', TIMESTAMP '...'
      const FieldKind k = kw("DATE")        ? FieldKind::Date
                          : kw("TIME")      ? FieldKind::Time
                          : kw("TIMESTAMP") ? FieldKind::DateTime
                                            : FieldKind::Unknown;
      if (k == FieldKind::Unknown) return fail();
      i_ += 2;
      return dated(k);
    }
    if (take("CASE")) return caseKind();
    if (kw("CAST") && is(TokenKind::LeftParen, i_ + 1)) return cast();
    if (take("EXISTS")) {
      skipParens();
      return whole();
    }
    if (kw("NOT") || kw("SELECT") || kw("FROM") || kw("INTERVAL")) return fail();
    return name();
  }

  // A column's name (bare or qualified), or a function's call.
  K name() {
    std::size_t last = i_;
    while (is(TokenKind::Dot, last + 1) &&
           (is(TokenKind::Ident, last + 2) || is(TokenKind::QuotedIdent, last + 2)))
      last += 2;
    const std::string n = upper(identValue(s_, t_[last]));
    if (last == i_ && t_[i_].kind == TokenKind::Ident && is(TokenKind::LeftParen, i_ + 1)) {
      ++i_;
      return call(n);
    }
    i_ = last + 1;
    const auto it = names_.find(n);
    return it == names_.end() ? K{} : ofType(it->second);
  }

  K call(const std::string& fn) {
    const std::size_t open = i_, close = matchingParen(t_, open);
    if (close == npos) return fail();
    std::vector<K> args;
    ++i_;
    const bool distinct = take("DISTINCT");
    if (!distinct) take("ALL");
    if (op("*") && i_ + 1 == close) {
      ++i_;
    } else if (i_ < close) {
      for (;;) {
        args.push_back(expr(0));
        if (!is(TokenKind::Comma)) break;
        ++i_;
      }
    }
    // A form with words of its own between its parentheses (SUBSTRING(x FROM 2), an ordered
    // aggregate): its arguments are not told apart, which only a text function can do without.
    const bool plainArguments = !failed_ && i_ == close;
    failed_ = false;
    i_ = close + 1;
    if (take("FILTER")) skipParens();
    if (take("OVER")) {
      if (is(TokenKind::LeftParen)) {
        skipParens();
      } else if (is(TokenKind::Ident) || is(TokenKind::QuotedIdent)) {
        ++i_;
      } else {
        return fail();
      }
    }
    if (failed_) return {};
    const FunctionKind f = functionKind(fn, args.size());
    const K first = args.empty() ? K{} : args[0];
    switch (f.rule) {
      case FunctionRule::Fixed:  // whatever its arguments
        return isDated(f.kind) ? dated(f.kind) : K{f.kind};
      case FunctionRule::Text:
        return text(f.widthOfFirst && plainArguments && isText(first.kind) ? first.width : 0);
      case FunctionRule::TextOfFirst:  // SUBSTRING(x FROM 2) too: its first argument tells
        return isText(first.kind) ? text(first.width) : K{};
      default:
        break;
    }
    if (!plainArguments || args.empty()) return fail();
    switch (f.rule) {
      case FunctionRule::First:
        return first;
      case FunctionRule::Numeric:  // abs, ceil, floor: a number's own kind
        return first.null || isNumber(first.kind) ? first : K{};
      case FunctionRule::Rounded:
        if (!first.null && !isNumber(first.kind)) return {};
        return first.kind == FieldKind::Bcd || first.kind == FieldKind::Currency
                   ? first
                   : K{FieldKind::Float};
      case FunctionRule::Sum:
        return args.size() == 1 ? sum(first) : fail();
      case FunctionRule::Common: {
        K k{FieldKind::Unknown, 0, 0, 0, true};
        for (std::size_t a = f.skipFirst ? 1 : 0; a < args.size(); ++a) k = common(k, args[a]);
        return k;
      }
      default:
        return fail();  // a function it does not know
    }
  }

  K sum(const K& k) {
    if (k.null) return k;
    if (isWhole(k.kind)) return whole();
    if (k.kind == FieldKind::Bcd) return {FieldKind::Bcd, 0, 0, k.scale};
    if (k.kind == FieldKind::Float || k.kind == FieldKind::Currency) return {k.kind};
    return {};  // text, dates: SQLite sums what their values read as
  }

  // CASE [operand] WHEN a THEN r ... [ELSE e] END: the common kind of its results.
  K caseKind() {
    if (!kw("WHEN")) expr(0);
    K k{FieldKind::Unknown, 0, 0, 0, true};
    while (!failed_ && take("WHEN")) {
      expr(0);
      if (!take("THEN")) return fail();
      k = common(k, expr(0));
    }
    if (take("ELSE")) k = common(k, expr(0));
    if (!take("END")) return fail();
    return k;
  }

  // CAST(x AS type): the kind the type names.
  K cast() {
    const std::size_t close = matchingParen(t_, i_ + 1);
    if (close == npos) return fail();
    i_ += 2;
    expr(0);
    if (failed_ || !kw("AS") || i_ + 1 >= close) return fail();
    const std::string type(s_.substr(t_[i_ + 1].begin, t_[close - 1].end - t_[i_ + 1].begin));
    i_ = close + 1;
    const TypeInfo info = kindOfDeclared(type);
    if (info.kind == FieldKind::Blob && upper(type) != "BLOB") return {};
    return ofType(info);
  }

  // A declared type as a computed value shows it: text of no size, an AutoInc a plain integer.
  K ofType(const TypeInfo& t) {
    switch (t.kind) {
      case FieldKind::Unknown:
        return {};
      case FieldKind::String:
        return text(t.size);
      case FieldKind::AutoInc:
        return {FieldKind::Integer};
      case FieldKind::Date:
      case FieldKind::Time:
      case FieldKind::DateTime:
        return dated(t.kind);
      default:
        return {t.kind, 0, t.precision, t.scale};
    }
  }

  std::string_view s_;
  const NameTypes& names_;
  std::vector<Token> t_;
  std::size_t i_ = 0;
  bool failed_ = false;
};

}  // namespace

ExpressionKind expressionKind(std::string_view item, const NameTypes& names) {
  return Reader(item, names).item();
}

}  // namespace engine::sql
