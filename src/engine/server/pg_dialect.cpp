// The server dialect's rewriter. It walks the statement's tokens once, read by the server's own
// lexical rules (pg_tokens.h), keeping per parenthesis depth whether a FROM list is open, so that
// every table reference is found without a full grammar; the server checks everything else.
#include "engine/server/pg_dialect.h"

#include <algorithm>
#include <cctype>

#include "engine/server/pg_tokens.h"
#include "engine/sql/select_shape.h"

namespace engine::pg {
namespace {
using sql::Token;
using sql::TokenKind;

bool endsWithDb(std::string_view name) {
  return name.size() > 3 && sql::upper(name.substr(name.size() - 3)) == ".DB";
}

// The tokens the server reads as code, by its own lexical rules.
std::vector<Token> significant(std::string_view s, bool standardStrings) {
  std::vector<Token> out;
  for (const Token& t : tokenize(s, standardStrings))
    if (t.kind != TokenKind::Space && t.kind != TokenKind::Comment) out.push_back(t);
  return out;
}

struct Replacement {
  std::size_t begin, end;
  std::string text;
};

struct Failure {
  Code code;
  std::string context;
  std::size_t offset;
};

class Rewriter {
 public:
  Rewriter(std::string_view s, bool standardStrings, Rewritten& out)
      : s_(s), standardStrings_(standardStrings), out_(out) {}
  void run();

 private:
  std::string_view s_;
  bool standardStrings_;
  Rewritten& out_;
  std::vector<Token> t_, tail_;
  std::vector<Replacement> reps_;

  bool kw(std::size_t i, std::string_view k) const {
    return i < t_.size() && sql::isKeyword(s_, t_[i], k);
  }
  bool is(std::size_t i, TokenKind k) const { return i < t_.size() && t_[i].kind == k; }
  bool name(std::size_t i) const {
    return is(i, TokenKind::Ident) || is(i, TokenKind::QuotedIdent);
  }
  std::size_t tableRef(std::size_t i);
  void scanReferences();
  void autoInc();
  void foldKeyTail();
  void shape();
  void build();
};

void Rewriter::run() {
  bool after = false;
  for (const Token& tok : significant(s_, standardStrings_)) {
    if (!after && tok.kind == TokenKind::Semicolon) {
      after = true;
      continue;
    }
    (after ? tail_ : t_).push_back(tok);
  }
  if (t_.empty()) throw Failure{code::syntaxError, "The statement is empty.", 0};
  static const char* const refused[] = {"BEGIN", "START",     "COMMIT",  "END",     "ROLLBACK",
                                        "ABORT", "SAVEPOINT", "RELEASE", "PREPARE", "DECLARE",
                                        "FETCH", "MOVE",      "CLOSE",   "COPY",    "LISTEN"};
  for (const char* k : refused)
    if (kw(0, k)) throw Failure{code::notPermitted, k, t_[0].begin};
  out_.query = kw(0, "SELECT") || kw(0, "VALUES") || kw(0, "TABLE") || kw(0, "WITH");
  if (kw(0, "CREATE") && kw(1, "TABLE")) {
    autoInc();
    foldKeyTail();
  } else if (kw(0, "ALTER") && kw(1, "TABLE")) {
    // A table password is the local database's: sent on, it would stand in the server's log.
    for (std::size_t i = 2; i + 2 < t_.size(); ++i)
      if (kw(i, "SET") && kw(i + 1, "PASSWORD") && is(i + 2, TokenKind::String))
        throw Failure{code::notPermitted,
                      "A table password protects a table file of a local database; a server "
                      "database keeps its tables closed by its own roles and grants.",
                      t_[i].begin};
    autoInc();
  }
  if (!tail_.empty())
    throw Failure{code::trailingText, std::string(s_.substr(tail_[0].begin, 100)), tail_[0].begin};
  scanReferences();
  shape();
  build();
}

// A table reference at token i: grabli.db and "grabli.db" lose the file extension; any other
// name stays as written. Returns the index after the reference.
std::size_t Rewriter::tableRef(std::size_t i) {
  static const char* const notNames[] = {"SELECT", "VALUES",  "WHERE", "SET", "DEFAULT",
                                         "WITH",   "LATERAL", "ONLY",  "IF"};
  if (!name(i)) return i;
  for (const char* k : notNames)
    if (kw(i, k)) return i;
  if (is(i, TokenKind::Ident) && is(i + 1, TokenKind::Dot) && is(i + 2, TokenKind::Ident) &&
      sql::upper(s_.substr(t_[i + 2].begin, t_[i + 2].end - t_[i + 2].begin)) == "DB" &&
      !is(i + 3, TokenKind::Dot)) {
    reps_.push_back(
        {t_[i].begin, t_[i + 2].end, std::string(s_.substr(t_[i].begin, t_[i].end - t_[i].begin))});
    return i + 3;
  }
  if (is(i, TokenKind::QuotedIdent) && s_[t_[i].begin] == '"' && !is(i + 1, TokenKind::Dot)) {
    const std::string value = sql::identValue(s_, t_[i]);
    if (endsWithDb(value))
      reps_.push_back({t_[i].begin, t_[i].end, sql::quoteIdent(value.substr(0, value.size() - 3))});
  }
  return i + 1;
}

void Rewriter::scanReferences() {
  static const char* const clauseEnds[] = {
      "WHERE",  "GROUP",     "ORDER",  "LIMIT",  "HAVING", "WINDOW", "UNION", "INTERSECT",
      "EXCEPT", "RETURNING", "SELECT", "VALUES", "SET",    "OFFSET", "FETCH", "FOR"};
  std::vector<bool> fromList{false};
  std::size_t skipUntil = 0;
  for (std::size_t i = 0; i < t_.size(); ++i) {
    if (i < skipUntil) continue;
    const Token& tok = t_[i];
    if (tok.kind == TokenKind::LeftParen) {
      fromList.push_back(false);
      continue;
    }
    if (tok.kind == TokenKind::RightParen) {
      if (fromList.size() > 1) fromList.pop_back();
      continue;
    }
    if (tok.kind == TokenKind::Comma && fromList.back()) {
      skipUntil = tableRef(i + 1);
      continue;
    }
    if (tok.kind != TokenKind::Ident) continue;
    for (const char* k : clauseEnds)
      if (kw(i, k)) fromList.back() = false;
    std::size_t at = i + 1;
    while (kw(at, "ONLY") || kw(at, "LATERAL")) ++at;
    if (kw(i, "FROM")) {
      // "a IS [NOT] DISTINCT FROM b" compares two values.
      if (i > 1 && kw(i - 1, "DISTINCT") && (kw(i - 2, "IS") || kw(i - 2, "NOT"))) continue;
      fromList.back() = true;
      skipUntil = tableRef(at);
    } else if (kw(i, "JOIN") || (kw(i, "INTO") && (kw(0, "INSERT") || kw(0, "MERGE"))) ||
               (kw(i, "UPDATE") && i == 0) || (kw(i, "TRUNCATE") && i == 0)) {
      if (kw(at, "TABLE")) ++at;
      skipUntil = tableRef(at);
    } else if (kw(i, "TABLE") && (i == 0 || i == 1 || (i == 2 && kw(1, "UNLOGGED")))) {
      // TABLE x; CREATE / DROP / ALTER [UNLOGGED] TABLE [IF [NOT] EXISTS] x [, y...]
      if (kw(at, "IF")) at += kw(at + 1, "NOT") ? 3 : 2;
      while (kw(at, "ONLY")) ++at;
      std::size_t n = tableRef(at);
      while (kw(0, "DROP") && is(n, TokenKind::Comma)) n = tableRef(n + 1);
      skipUntil = n;
    } else if (kw(i, "ON") && kw(0, "CREATE") &&
               (kw(1, "INDEX") || (kw(1, "UNIQUE") && kw(2, "INDEX")))) {
      skipUntil = tableRef(at);
    }
  }
}

// AUTOINC, the local type of an automatic key, becomes an identity column; a table whose
// statement names no key anywhere gets that column as its key.
void Rewriter::autoInc() {
  bool anyKey = false;
  for (std::size_t i = 0; i + 1 < t_.size(); ++i)
    anyKey = anyKey || (kw(i, "PRIMARY") && kw(i + 1, "KEY"));
  for (std::size_t i = 0; i + 1 < tail_.size(); ++i)
    anyKey = anyKey ||
             (sql::isKeyword(s_, tail_[i], "PRIMARY") && sql::isKeyword(s_, tail_[i + 1], "KEY"));
  for (std::size_t i = 1; i < t_.size(); ++i) {
    if (!kw(i, "AUTOINC") || !name(i - 1)) continue;
    std::string type = "integer GENERATED BY DEFAULT AS IDENTITY";
    if (!anyKey && kw(0, "CREATE")) type += " PRIMARY KEY";
    anyKey = true;
    reps_.push_back({t_[i].begin, t_[i].end, type});
  }
}

// "CREATE TABLE t (...); PRIMARY KEY (a, b)": the key clause joins the field list.
void Rewriter::foldKeyTail() {
  if (tail_.empty()) return;
  auto tk = [&](std::size_t i, std::string_view k) {
    return i < tail_.size() && sql::isKeyword(s_, tail_[i], k);
  };
  std::size_t n = tail_.size();
  if (tail_.back().kind == TokenKind::Semicolon) --n;
  bool ok = n >= 5 && tk(0, "PRIMARY") && tk(1, "KEY") && tail_[2].kind == TokenKind::LeftParen &&
            tail_[n - 1].kind == TokenKind::RightParen && (n - 4) % 2 == 1;
  for (std::size_t i = 3; ok && i < n - 1; ++i)
    ok = (i - 3) % 2 == 0
             ? (tail_[i].kind == TokenKind::Ident || tail_[i].kind == TokenKind::QuotedIdent)
             : tail_[i].kind == TokenKind::Comma;
  // The field list is the statement's last token.
  ok = ok && t_.back().kind == TokenKind::RightParen;
  if (!ok) return;
  const std::string clause(s_.substr(tail_[0].begin, tail_[n - 1].end - tail_[0].begin));
  const std::size_t at = t_.back().begin;
  reps_.push_back({at, at, ", " + clause});
  tail_.clear();
}

// The shape of a plain SELECT by the shared walk, with the server's own words that make it not
// plain (locking, SELECT INTO, sampling) and its table written [ONLY] schema.table.
void Rewriter::shape() {
  static const char* const notPlain[] = {
      "DISTINCT", "GROUP", "HAVING",    "WINDOW", "LIMIT", "OFFSET",  "FETCH",
      "FOR",      "UNION", "INTERSECT", "EXCEPT", "JOIN",  "NATURAL", "CROSS",
      "INNER",    "LEFT",  "RIGHT",     "FULL",   "OUTER", "INTO",    "TABLESAMPLE"};
  const sql::SelectParts parts =
      sql::selectParts(s_, t_, {.notPlain = notPlain, .qualifiedTable = true});
  if (!parts.plain()) return;
  out_.plain = true;
  // still places in the user's text; build() moves them
  out_.listBegin = t_[parts.list].begin;
  out_.fromBegin = t_[parts.from].begin;
  out_.fromEnd = t_.back().end;
  for (std::size_t k : parts.clauses)
    if (k > parts.tableLast) {  // the first WHERE or ORDER after the table
      out_.fromEnd = t_[k].begin;
      break;
    }
  const std::size_t tableBegin = t_[parts.tableFirst].begin;
  out_.table = std::string(s_.substr(tableBegin, t_[parts.tableLast].end - tableBegin));
}

void Rewriter::build() {
  std::stable_sort(reps_.begin(), reps_.end(),
                   [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
  std::string& o = out_.text;
  std::size_t pos = t_.front().begin;
  const std::size_t end = t_.back().end;
  auto verbatim = [&](std::size_t from, std::size_t to) {
    if (to <= from) return;
    out_.pieces.push_back({o.size(), o.size() + (to - from), from, to, true});
    o.append(s_.substr(from, to - from));
  };
  for (const Replacement& r : reps_) {
    verbatim(pos, r.begin);
    out_.pieces.push_back({o.size(), o.size() + r.text.size(), r.begin, r.end, false});
    o += r.text;
    pos = std::max(pos, r.end);
  }
  verbatim(pos, end);
  if (out_.plain) {
    // Places of the plain SELECT's parts in the sent text, and its table as sent.
    auto sentOf = [&](std::size_t orig) {
      for (const Piece& p : out_.pieces)
        if (orig >= p.origBegin && orig < p.origEnd)
          return p.verbatim ? p.outBegin + (orig - p.origBegin) : p.outBegin;
      return o.size();
    };
    const std::size_t tableOrig = out_.table.empty() ? 0 : s_.find(out_.table, out_.fromBegin);
    std::size_t tableSent = sentOf(tableOrig);
    std::size_t tableSentEnd = sentOf(tableOrig + out_.table.size() - 1) + 1;
    for (const Piece& p : out_.pieces)
      if (!p.verbatim && p.origBegin == tableOrig) tableSentEnd = p.outEnd;
    out_.listBegin = sentOf(out_.listBegin);
    out_.fromBegin = sentOf(out_.fromBegin);
    out_.fromEnd = sentOf(out_.fromEnd);
    out_.table = o.substr(tableSent, tableSentEnd - tableSent);
  }
}

}  // namespace

Code rewrite(std::string_view text, Rewritten& out, std::string& context, std::size_t& offset,
             bool standardStrings) {
  out = Rewritten{};
  try {
    Rewriter(text, standardStrings, out).run();
  } catch (const Failure& f) {
    out = Rewritten{};
    context = f.context.substr(0, 128);
    offset = f.offset;
    return f.code;
  }
  return code::ok;
}

std::size_t originalByte(const Rewritten& r, std::size_t sent) {
  for (const Piece& p : r.pieces)
    if (sent >= p.outBegin && sent < p.outEnd)
      return p.verbatim ? p.origBegin + (sent - p.outBegin) : p.origBegin;
  return r.pieces.empty() ? 0 : r.pieces.back().origEnd;
}

std::size_t byteOfChar(std::string_view text, std::size_t chars) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (n == chars) return i;
    ++n;
  }
  return text.size();
}

int charOfByte(std::string_view text, std::size_t bytes) {
  int n = 0;
  for (std::size_t i = 0; i < bytes && i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

sql::TextPlace placeIn(std::string_view text, std::size_t at) {
  sql::Span span{at, std::min(at + 1, text.size())};
  for (const Token& t : tokenize(text))
    if (t.begin == at && t.kind != TokenKind::Space) span.end = t.end;
  return sql::placeOf(text, span);
}

}  // namespace engine::pg
