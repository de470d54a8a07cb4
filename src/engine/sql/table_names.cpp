// Table files in a statement of the local dialect. The walk keeps per parenthesis depth whether
// a FROM list is open, so that every table reference (after FROM, JOIN, a FROM list comma,
// UPDATE, INTO, TABLE, INDEX ... ON) is found without a full grammar; each is checked as a file
// name and recorded as a replacement that writes it as the attached table. A column qualified by
// a file name (grabli.db.Model) is written with the attached table likewise.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "engine/sql/parser.h"

namespace engine::sql::detail {

int Parser::fileIndex(const std::string& file) {
  auto it = std::find(plan_.files.begin(), plan_.files.end(), file);
  if (it != plan_.files.end()) return static_cast<int>(it - plan_.files.begin());
  plan_.files.push_back(file);
  return static_cast<int>(plan_.files.size() - 1);
}

// A table reference at token i: name, "name", name.db or "name.db". Returns the index after it.
std::optional<std::size_t> Parser::tableRef(std::size_t i, bool allowFunction, int* index) {
  static const char* const notNames[] = {"SELECT", "VALUES", "WHERE", "SET", "DEFAULT", "WITH"};
  if (!is(i, TokenKind::Ident) && !is(i, TokenKind::QuotedIdent) && !is(i, TokenKind::String))
    return std::nullopt;
  for (const char* k : notNames)
    if (kw(i, k)) return std::nullopt;
  if (auto next = informationRef(i, index)) return next;
  std::size_t next = i + 1;
  std::string name = identValue(s_, t_[i]);
  std::string file;
  if (is(i + 1, TokenKind::Dot) &&
      (is(i + 2, TokenKind::Ident) || is(i + 2, TokenKind::QuotedIdent))) {
    const std::string ext = identValue(s_, t_[i + 2]);
    if (upper(ext) != "DB" || is(i + 3, TokenKind::Dot))
      fail(code::tableNameRefused, name + "." + ext, at(i, i + 2));
    file = name + ".db";
    next = i + 3;
  } else {
    if (allowFunction && is(i + 1, TokenKind::LeftParen)) return std::nullopt;  // table function
    if (t_[i].kind == TokenKind::Ident && cteNames_.count(upper(name))) return next;
    file = endsWithDb(name) ? name : name + ".db";
  }
  if (!isSafeTableName(file.substr(0, file.size() - 3)))
    fail(code::tableNameRefused, file.substr(0, 128), at(i, next - 1));
  const int idx = noteFile(file, next == i + 1 && !endsWithDb(name), at(i, next - 1));
  if (index) *index = idx;
  reps_.push_back({t_[i].begin, t_[next - 1].end, Segment::Kind::Table, {}, idx});
  return next;
}

// Notes a table file the statement names (bare: without ".db", so it may name a view).
int Parser::noteFile(const std::string& file, bool bare, Span span) {
  const std::size_t known = plan_.files.size();
  const int idx = fileIndex(file);
  if (plan_.fileSpans.size() < plan_.files.size()) plan_.fileSpans.push_back(span);
  if (plan_.files.size() > known) {
    plan_.bareNames.push_back(bare);
  } else {
    plan_.bareNames[idx] = plan_.bareNames[idx] && bare;
  }
  return idx;
}

// The table file that tokens from i name as a qualifier, followed by a dot: grabli.db.x or
// "grabli.db".x; `next` is then the dot's index.
std::optional<std::string> Parser::fileOf(std::size_t i, std::size_t& next) const {
  if (i > 0 && is(i - 1, TokenKind::Dot)) return std::nullopt;
  if (is(i, TokenKind::Ident) && is(i + 1, TokenKind::Dot) && kw(i + 2, "DB") &&
      is(i + 3, TokenKind::Dot)) {
    next = i + 3;
    return identValue(s_, t_[i]) + ".db";
  }
  if ((is(i, TokenKind::QuotedIdent) || is(i, TokenKind::String)) && is(i + 1, TokenKind::Dot) &&
      endsWithDb(identValue(s_, t_[i]))) {
    next = i + 1;
    return identValue(s_, t_[i]);
  }
  return std::nullopt;
}

// A column qualified by its table's file name, grabli.db.Model or "grabli.db".Model: the
// qualifier is written as the attached table.
void Parser::fileColumns(std::size_t from) {
  for (std::size_t i = from; i < t_.size(); ++i) {
    std::size_t dot = 0;
    const std::optional<std::string> file = fileOf(i, dot);
    if (!file || !(is(dot + 1, TokenKind::Ident) || is(dot + 1, TokenKind::QuotedIdent) ||
                   is(dot + 1, TokenKind::Operator)))
      continue;
    if (!isSafeTableName(file->substr(0, file->size() - 3)))
      fail(code::tableNameRefused, file->substr(0, 128), at(i, dot - 1));
    bool taken = false;  // a table reference the FROM list took already
    for (const Replacement& r : reps_)
      taken = taken || (r.begin <= t_[i].begin && t_[i].begin < r.end);
    if (taken) continue;
    const int idx = noteFile(*file, false, at(i, dot - 1));
    reps_.push_back({t_[i].begin, t_[dot - 1].end, Segment::Kind::Table, {}, idx});
    i = dot;
  }
}

void Parser::scanReferences(std::size_t start) {
  static const char* const clauseEnds[] = {"WHERE",  "GROUP",  "ORDER",     "LIMIT",  "HAVING",
                                           "WINDOW", "UNION",  "INTERSECT", "EXCEPT", "RETURNING",
                                           "SELECT", "VALUES", "SET"};
  std::vector<bool> fromList{false};
  // Per parenthesis depth: whether a SELECT opened there. A FROM inside a function's
  // parentheses ("EXTRACT(YEAR FROM Born)", "TRIM(x FROM y)") is no table list.
  std::vector<bool> selects{true};
  std::size_t skipUntil = 0;  // tokens already taken by the statement's own parse
  // From the first token: the statement's own common table expressions name files too.
  for (std::size_t i = 0; i < t_.size(); ++i) {
    if (i < skipUntil) continue;
    const Token& tok = t_[i];
    if (tok.kind == TokenKind::LeftParen) {
      // A parenthesis where a table stands ("FROM (a JOIN b)", "JOIN ((c))") holds table
      // references, which are checked like any other.
      const bool tablePlace = fromList.back() && i > 0 &&
                              (kw(i - 1, "FROM") || kw(i - 1, "JOIN") ||
                               is(i - 1, TokenKind::Comma) || is(i - 1, TokenKind::LeftParen));
      fromList.push_back(false);
      selects.push_back(false);
      if (!tablePlace) continue;
      if (is(i + 1, TokenKind::LeftParen)) {
        fromList.back() = true;
      } else if (auto n = tableRef(i + 1, true, nullptr)) {
        fromList.back() = true;
        skipUntil = *n;
      }
      continue;
    }
    if (tok.kind == TokenKind::RightParen) {
      if (fromList.size() > 1) {
        fromList.pop_back();
        selects.pop_back();
      }
      continue;
    }
    if (tok.kind == TokenKind::Comma && fromList.back()) {
      if (auto n = tableRef(i + 1, true, nullptr)) skipUntil = *n;
      continue;
    }
    if (tok.kind != TokenKind::Ident) continue;
    for (const char* k : clauseEnds)
      if (kw(i, k)) fromList.back() = false;
    if (kw(i, "SELECT")) selects.back() = true;
    if (kw(i, "FROM")) {
      // "a IS [NOT] DISTINCT FROM b" compares two values.
      if (i > 0 && kw(i - 1, "DISTINCT") && i > 1 && (kw(i - 2, "IS") || kw(i - 2, "NOT")))
        continue;
      if (!selects.back()) continue;
      fromList.back() = true;
      const bool deleted = i == start + 1 && kw(start, "DELETE");
      if (auto n = tableRef(i + 1, true, deleted ? &plan_.changeTarget : nullptr)) skipUntil = *n;
    } else if (kw(i, "JOIN")) {
      if (auto n = tableRef(i + 1, true, nullptr)) skipUntil = *n;
    } else if (kw(i, "INTO") && i > 0 && (kw(start, "INSERT") || kw(start, "REPLACE"))) {
      if (auto n = tableRef(i + 1, false, &plan_.changeTarget)) skipUntil = *n;
    } else if (kw(i, "UPDATE") && i == start) {
      std::size_t j = i + 1;
      if (kw(j, "OR")) j += 2;
      if (auto n = tableRef(j, false, &plan_.changeTarget)) skipUntil = *n;
    } else if (kw(i, "TABLE") && i == start + 1 && (kw(start, "DROP"))) {
      skipUntil = t_.size();  // DROP TABLE took its one reference already
    }
  }
}

}  // namespace engine::sql::detail

namespace engine::sql {

namespace {

bool isSafeChar(unsigned char c) {
  return c >= 0x20 && c != 0x7f && c != '/' && c != '\\' && c != ':';
}

// Control and format characters (C1 controls, bidirectional overrides, invisible joiners and
// marks) would make a name look like another one, in the grid and in a file listing.
bool isInvisibleOrControl(UChar32 c) {
  const std::int8_t type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

}  // namespace

bool isSafeTableName(std::string_view base) {
  if (base.empty() || base.front() == '.' || base.size() > 200) return false;
  for (unsigned char c : base)
    if (!isSafeChar(c)) return false;
  const auto* text = reinterpret_cast<const std::uint8_t*>(base.data());
  const auto length = static_cast<std::int32_t>(base.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(text, i, length, c);
    if (c >= 0 && isInvisibleOrControl(c)) return false;
  }
  return true;
}

}  // namespace engine::sql
