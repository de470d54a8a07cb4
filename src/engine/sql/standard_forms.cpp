// The standard forms of standard_forms.h. Each form is recognised from its keywords at the
// depth of its own parentheses; anything that does not match a form exactly is left as written,
// for SQLite to accept or refuse.
#include "engine/sql/standard_forms.h"

#include <map>

#include "engine/sql/decimals.h"
#include "engine/sql/form_functions.h"

namespace engine::sql {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

class Forms {
 public:
  Forms(std::string_view s, const std::vector<Token>& t) : s_(s), t_(t) {}

  std::vector<Edit> run(std::size_t from) {
    for (std::size_t i = from; i < t_.size(); ++i) {
      if (i < consumed_ || t_[i].kind != TokenKind::Ident) continue;
      const bool call = is(i + 1, TokenKind::LeftParen) && !(i > 0 && is(i - 1, TokenKind::Dot));
      if (call && kw(i, "CAST")) {
        cast(i);
      } else if (call && kw(i, "EXTRACT")) {
        extract(i);
      } else if (call && kw(i, "SUBSTRING")) {
        substring(i);
      } else if (call && kw(i, "POSITION")) {
        position(i);
      } else if (call && kw(i, "TRIM")) {
        trim(i);
      } else if (call && (kw(i, "CHAR_LENGTH") || kw(i, "CHARACTER_LENGTH"))) {
        edit(i, i, "length");
      } else if (!temporalType(i).empty() && is(i + 1, TokenKind::String) &&
                 !(i > 0 && (is(i - 1, TokenKind::Dot) || kw(i - 1, "AS")))) {
        out_.push_back({t_[i].begin, t_[i + 1].begin, ""});  // DATE '...': the text
      } else if (kw(i, "OFFSET")) {
        offset(i);
      } else if (kw(i, "FETCH")) {
        fetch(i, npos);
      }
    }
    return std::move(out_);
  }

  bool kw(std::size_t i, std::string_view k) const {
    return i < t_.size() && isKeyword(s_, t_[i], k);
  }
  bool is(std::size_t i, TokenKind k) const { return i < t_.size() && t_[i].kind == k; }

  // The matching ")" of the "(" at `open`, npos when it is not closed.
  std::size_t close(std::size_t open) const { return matchingParen(t_, open); }

  // The first keyword k directly inside the parentheses (open, close).
  std::size_t top(std::size_t open, std::size_t close, std::string_view k) const {
    int depth = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (t_[i].kind == TokenKind::LeftParen) depth++;
      if (t_[i].kind == TokenKind::RightParen) depth--;
      if (depth == 0 && kw(i, k)) return i;
    }
    return npos;
  }

  // SQLite's function for a date or time type name; empty for any other token.
  std::string temporalType(std::size_t i) const {
    if (kw(i, "DATE")) return "date";
    if (kw(i, "TIME")) return "time";
    if (kw(i, "TIMESTAMP") || kw(i, "DATETIME")) return "datetime";
    return {};
  }

 private:
  void edit(std::size_t first, std::size_t last, std::string text,
            std::optional<std::string> kept = std::nullopt) {
    out_.push_back({t_[first].begin, t_[last].end, std::move(text), std::move(kept)});
  }

  // CAST(x AS DATE): tarvelin_date(x), which refuses a date that does not exist
  void cast(std::size_t i) {
    const std::size_t c = close(i + 1), as = c == npos ? npos : top(i + 1, c, "AS");
    if (as == npos) return;
    if (decimalCast(i, as, c) || as + 2 != c) return;
    const std::string fn = temporalType(as + 1);
    if (fn.empty()) return;
    const std::string_view own = fn == "date"   ? form_functions::kDate
                                 : fn == "time" ? form_functions::kTime
                                                : form_functions::kTimestamp;
    edit(i, i, std::string(own), fn);
    edit(as, as + 1, "");
  }

  // CAST(x AS NUMERIC(p, s)): tarvelin_numeric(x, p, s); CAST(x AS NUMERIC): tarvelin_numeric(x);
  // CAST(x AS MONEY): tarvelin_numeric(x, 15, 2), to the cent.
  // SQLite's own CAST would keep a whole value an integer, which then divides as one.
  bool decimalCast(std::size_t i, std::size_t as, std::size_t c) {
    const std::size_t type = as + 1;
    if (!(kw(type, "NUMERIC") || kw(type, "DECIMAL") || kw(type, "DEC") || kw(type, "BCD") ||
          kw(type, "MONEY") || kw(type, "CURRENCY")))
      return false;
    const bool sized = is(type + 1, TokenKind::LeftParen) && close(type + 1) + 1 == c;
    if (!sized && type + 1 != c) return false;
    const std::string fn(decimals::kNumeric);
    out_.push_back({t_[i].begin, t_[i].end, fn, std::nullopt, true});
    if (sized) {
      out_.push_back({t_[as].begin, t_[type + 1].end, ",", std::nullopt, true});
      out_.push_back({t_[c - 1].begin, t_[c - 1].end, "", std::nullopt, true});
    } else if (kw(type, "MONEY") || kw(type, "CURRENCY")) {
      out_.push_back({t_[as].begin, t_[type].end,
                      ", " + std::to_string(decimals::kMaxDigits) + ", " +
                          std::to_string(decimals::kMoneyScale),
                      std::nullopt, true});
    } else {
      out_.push_back({t_[as].begin, t_[type].end, "", std::nullopt, true});
    }
    return true;
  }

  // EXTRACT(YEAR FROM x): tarvelin_extract('YEAR', x), which reads intervals too; a text a
  // file keeps has CAST(strftime('%Y', x) AS INTEGER). The day of the week counts from 0 on
  // Sunday, the quarter from the month.
  void extract(std::size_t i) {
    static const std::map<std::string, std::string> formats = {
        {"YEAR", "%Y"},   {"MONTH", "%m"},  {"DAY", "%d"}, {"HOUR", "%H"}, {"MINUTE", "%M"},
        {"SECOND", "%S"}, {"DOW", "%w"}, {"DOY", "%j"}, {"QUARTER", "%m"}};
    const std::size_t c = close(i + 1);
    if (c == npos || !is(i + 2, TokenKind::Ident) || !kw(i + 3, "FROM")) return;
    const auto f = formats.find(upper(s_.substr(t_[i + 2].begin, t_[i + 2].end - t_[i + 2].begin)));
    if (f == formats.end()) return;
    const bool quarter = f->first == "QUARTER";
    edit(i, i + 3, std::string(form_functions::kExtract) + "('" + f->first + "', ",
         std::string(quarter ? "((" : "") + "CAST(strftime('" + f->second + "', ");
    edit(c, c, ")", quarter ? ") AS INTEGER) + 2) / 3)" : ") AS INTEGER)");
  }

  // SUBSTRING(x FROM a FOR n): tarvelin_substring(x, a, n), which leaves out the characters
  // before the first where SQLite's substr() would count from the end
  void substring(std::size_t i) {
    const std::size_t c = close(i + 1);
    if (c == npos) return;
    const std::size_t f = top(i + 1, c, "FROM"), n = top(i + 1, c, "FOR");
    if (f == npos && n == npos) {  // SUBSTRING(x, a, n): the same count
      edit(i, i, std::string(form_functions::kSubstring), "substring");
      return;
    }
    edit(i, i, std::string(form_functions::kSubstring), "substr");
    if (f != npos) edit(f, f, ",");
    if (n != npos) edit(n, n, f == npos ? ", 1," : ",");
  }

  // POSITION(a IN b): tarvelin_position(a, b)
  void position(std::size_t i) {
    const std::size_t c = close(i + 1), in = c == npos ? npos : top(i + 1, c, "IN");
    if (in == npos) return;
    edit(i, i, "tarvelin_position");
    edit(in, in, ",");
  }

  // TRIM([LEADING | TRAILING | BOTH] [chars] FROM x): tarvelin_trim(mode, chars, x)
  void trim(std::size_t i) {
    const std::size_t c = close(i + 1), f = c == npos ? npos : top(i + 1, c, "FROM");
    if (f == npos) return;
    std::size_t j = i + 2;
    const char* mode = "3";
    if (kw(j, "LEADING") || kw(j, "TRAILING") || kw(j, "BOTH")) {
      mode = kw(j, "LEADING") ? "1" : kw(j, "TRAILING") ? "2" : "3";
      ++j;
    }
    const std::string head = std::string("tarvelin_trim(") + mode + ", ";
    if (j == f) {
      edit(i, f, head + "' ', ");
    } else {
      edit(i, j - 1, head);
      edit(f, f, ",");
    }
  }

  // The ROW or ROWS that ends the expression after token i, npos when there is none.
  std::size_t rowsAfter(std::size_t i) const {
    int depth = 0;
    for (std::size_t k = i + 1; k < t_.size(); ++k) {
      if (t_[k].kind == TokenKind::LeftParen) depth++;
      if (t_[k].kind == TokenKind::RightParen && --depth < 0) return npos;
      if (depth == 0 && (kw(k, "ROW") || kw(k, "ROWS"))) return k;
      if (depth == 0 && (kw(k, "FETCH") || kw(k, "LIMIT") || kw(k, "OFFSET"))) return npos;
    }
    return npos;
  }

  // OFFSET m ROWS [FETCH ...]: LIMIT m, n; alone: LIMIT -1 OFFSET m
  void offset(std::size_t i) {
    const std::size_t r = rowsAfter(i);
    if (r == npos || r == i + 1) return;
    if (kw(r + 1, "FETCH")) {
      edit(i, i, "LIMIT");
      fetch(r + 1, r);
    } else {
      edit(i, i, "LIMIT -1 OFFSET");
      edit(r, r, "");
      consumed_ = r + 1;
    }
  }

  // FETCH FIRST|NEXT [n] ROW|ROWS ONLY: LIMIT n (", n" after an OFFSET's "LIMIT m", whose
  // ROWS is token `offsetRows`)
  void fetch(std::size_t i, std::size_t offsetRows) {
    if (!(kw(i + 1, "FIRST") || kw(i + 1, "NEXT"))) return;
    const std::size_t r = rowsAfter(i + 1);
    if (r == npos || !kw(r + 1, "ONLY")) return;
    const bool count = r > i + 2;
    if (offsetRows != npos) {
      edit(offsetRows, i + 1, count ? "," : ", 1");
    } else {
      edit(i, i + 1, count ? "LIMIT" : "LIMIT 1");
    }
    edit(r, r + 1, "");
    consumed_ = r + 2;
  }

  std::string_view s_;
  const std::vector<Token>& t_;
  std::vector<Edit> out_;
  std::size_t consumed_ = 0;
};

}  // namespace

std::vector<Edit> standardForms(std::string_view text, const std::vector<Token>& t,
                                std::size_t from) {
  return Forms(text, t).run(from);
}

std::vector<FieldKind> selectItemKinds(
    std::string_view text, const std::vector<Token>& t, std::size_t select,
    std::vector<bool>* counts, std::vector<std::string>* items, const std::function<FieldKind(std::size_t, std::size_t)>& other) {
  Forms f(text, t);
  auto kindOf = [&](std::size_t i) {
    const std::string fn = f.temporalType(i);
    return fn == "date" ? FieldKind::Date : fn == "time" ? FieldKind::Time : FieldKind::DateTime;
  };
  auto aliasOnly = [&](std::size_t k, std::size_t last) {  // nothing, "[AS] alias"
    if (k <= last && f.kw(k, "AS")) ++k;
    return k > last || k == last;
  };
  std::vector<FieldKind> kinds;
  std::size_t i = select + 1;
  if (f.kw(i, "DISTINCT") || f.kw(i, "ALL")) ++i;
  while (i < t.size()) {
    std::size_t last = i;
    int depth = 0;
    for (; last < t.size(); ++last) {
      if (t[last].kind == TokenKind::LeftParen) depth++;
      if (t[last].kind == TokenKind::RightParen && --depth < 0) break;
      if (depth == 0 && (t[last].kind == TokenKind::Comma || f.kw(last, "FROM"))) break;
    }
    if (last == i) break;
    const std::size_t end = last - 1;  // the item is tokens i..end
    const auto star = [&](std::size_t k) {
      return t[k].kind == TokenKind::Operator && text.substr(t[k].begin, 1) == "*";
    };
    if (star(end)) {
      if (counts) counts->clear();
      if (items) items->clear();
      return {};
    }
    if (items) items->emplace_back(text.substr(t[i].begin, t[end].end - t[i].begin));
    if (counts) {
      const std::size_t c = f.kw(i, "COUNT") && f.is(i + 1, TokenKind::LeftParen) ? f.close(i + 1)
                                                                                  : npos;
      counts->push_back(c != npos && aliasOnly(c + 1, end));
    }
    FieldKind kind = FieldKind::Unknown;
    if (f.kw(i, "CAST") && f.is(i + 1, TokenKind::LeftParen)) {
      const std::size_t c = f.close(i + 1), as = c == npos ? npos : f.top(i + 1, c, "AS");
      if (as != npos && as + 2 == c && !f.temporalType(as + 1).empty() && aliasOnly(c + 1, end))
        kind = kindOf(as + 1);
    } else if (!f.temporalType(i).empty() && f.is(i + 1, TokenKind::String) &&
               aliasOnly(i + 2, end)) {
      kind = kindOf(i);
    } else if (other) {
      kind = other(i, end);
    }
    kinds.push_back(kind);
    if (last >= t.size() || t[last].kind != TokenKind::Comma) break;
    i = last + 1;
  }
  // A compound query: its column may hold other values in the records of its later SELECTs.
  if (counts)
    for (std::size_t k = i, depth = 0; k < t.size(); ++k) {
      if (t[k].kind == TokenKind::LeftParen) depth++;
      if (t[k].kind == TokenKind::RightParen && depth > 0) depth--;
      if (depth == 0 && (f.kw(k, "UNION") || f.kw(k, "INTERSECT") || f.kw(k, "EXCEPT"))) {
        counts->clear();
        if (items) items->clear();
      }
    }
  return kinds;
}

}  // namespace engine::sql
