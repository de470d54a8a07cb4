// The server's lexical rules. Every token the server reads as code is code here and every
// comment, string or quoted name ends where the server ends it: a statement that looked like
// one statement here but like two there could slip a second statement past the dialect.
#include "engine/server/pg_tokens.h"

#include <cctype>
#include <cstring>

namespace engine::pg {
namespace {
using sql::Token;
using sql::TokenKind;
constexpr std::size_t npos = std::string_view::npos;

bool identStart(unsigned char c) {
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool identChar(unsigned char c) {
  return identStart(c) || std::isdigit(c) || c == '$';
}
bool space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool opChar(unsigned char c) {
  return c != 0 && std::strchr("~!@#^&|`?+-*/%<>=", c) != nullptr;
}
bool at(std::string_view s, std::size_t i, std::string_view what) {
  return s.substr(i, what.size()) == what;
}

// The end of quoted text whose opening quote is at `open`: a doubled quote stands for itself,
// and with `backslash` a backslash takes the byte after it. npos when unterminated.
std::size_t quotedEnd(std::string_view s, std::size_t open, char quote, bool backslash) {
  for (std::size_t j = open + 1; j < s.size(); ++j) {
    if (backslash && s[j] == '\\') {
      ++j;
      continue;
    }
    if (s[j] != quote) continue;
    if (j + 1 < s.size() && s[j + 1] == quote) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return npos;
}

// A string goes on in a quote that follows it after blanks holding a line break (comments may
// stand among them): 'a'<newline>'b' is the one string 'ab', read by the rules of its start.
std::size_t continuedAt(std::string_view s, std::size_t k) {
  bool newline = false;
  while (k < s.size()) {
    const char c = s[k];
    if (c == '\n' || c == '\r') {
      newline = true;
      ++k;
    } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      ++k;
    } else if (at(s, k, "--")) {
      while (k < s.size() && s[k] != '\n' && s[k] != '\r') ++k;
    } else {
      break;
    }
  }
  return newline && k < s.size() && s[k] == '\'' ? k : npos;
}

// A string from the quote at `open`, with its continuations; npos when unterminated.
std::size_t stringEnd(std::string_view s, std::size_t open, bool backslash) {
  for (;;) {
    const std::size_t end = quotedEnd(s, open, '\'', backslash);
    if (end == npos) return npos;
    open = continuedAt(s, end);
    if (open == npos) return end;
  }
}

// A comment from the "/*" at i, comments inside it nested; npos when unterminated.
std::size_t blockCommentEnd(std::string_view s, std::size_t i) {
  int depth = 0;
  for (std::size_t j = i; j + 1 < s.size();) {
    if (s[j] == '/' && s[j + 1] == '*') {
      ++depth;
      j += 2;
    } else if (s[j] == '*' && s[j + 1] == '/') {
      j += 2;
      if (--depth == 0) return j;
    } else {
      ++j;
    }
  }
  return npos;
}

// A number, with any letters run into it (which the server refuses): only its extent matters.
std::size_t numberEnd(std::string_view s, std::size_t i) {
  auto word = [&](std::size_t j) {
    while (j < s.size() && (std::isalnum((unsigned char)s[j]) || s[j] == '_')) ++j;
    return j;
  };
  std::size_t j = word(i);
  if (j < s.size() && s[j] == '.' && !at(s, j, "..")) j = word(j + 1);
  if (j > i && (s[j - 1] == 'e' || s[j - 1] == 'E') && j + 1 < s.size() &&
      (s[j] == '+' || s[j] == '-') && std::isdigit((unsigned char)s[j + 1]))
    j = word(j + 1);
  return j;
}

// An operator: a run of operator characters, cut where a comment starts; a run of more than
// one that ends in + or - loses them unless it holds a character only operators of its own use.
std::size_t operatorEnd(std::string_view s, std::size_t i) {
  std::size_t j = i + 1;
  while (j < s.size() && opChar(s[j]) && !at(s, j, "--") && !at(s, j, "/*")) ++j;
  const std::string_view run = s.substr(i, j - i);
  if (run.size() > 1 && run.find_first_of("~!@#^&|`?%") == npos)
    while (j > i + 1 && (s[j - 1] == '+' || s[j - 1] == '-')) --j;
  return j;
}

// A dollar-quoted body from the "$" at i, or a parameter $n; `kind` says which (Illegal for a
// lone "$" or a body never closed).
std::size_t dollarEnd(std::string_view s, std::size_t i, TokenKind& kind) {
  std::size_t j = i + 1;
  if (j < s.size() && std::isdigit((unsigned char)s[j])) {
    while (j < s.size() && std::isdigit((unsigned char)s[j])) ++j;
    kind = TokenKind::Variable;
    return j;
  }
  if (j < s.size() && identStart(s[j]))
    while (j < s.size() && (identStart(s[j]) || std::isdigit((unsigned char)s[j]))) ++j;
  kind = TokenKind::Illegal;
  if (j >= s.size() || s[j] != '$') return i + 1;
  const std::string_view tag = s.substr(i, j + 1 - i);
  const std::size_t close = s.find(tag, j + 1);
  if (close == npos) return s.size();
  kind = TokenKind::String;
  return close + tag.size();
}

}  // namespace

std::vector<Token> tokenize(std::string_view s, bool standardStrings) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    const unsigned char next = i + 1 < s.size() ? s[i + 1] : 0;
    const char lower = static_cast<char>(std::tolower(c));
    Token t{TokenKind::Illegal, i, i + 1};
    std::size_t end = i + 1;
    // A string of one of the prefixed forms: E'..' escapes, B'..' X'..' bits, N'..', U&'..'.
    std::size_t quote = npos;
    bool backslash = !standardStrings;
    if (next == '\'' && (lower == 'e' || lower == 'b' || lower == 'x' || lower == 'n')) {
      quote = i + 1;
      backslash = lower == 'e' || (lower == 'n' && !standardStrings);
    } else if (lower == 'u' && next == '&' && i + 2 < s.size() && s[i + 2] == '\'') {
      quote = i + 2;
      backslash = false;
    } else if (c == '\'') {
      quote = i;
    }
    if (quote != npos) {
      end = stringEnd(s, quote, backslash);
      t.kind = end == npos ? TokenKind::Illegal : TokenKind::String;
    } else if (c == '"' || (lower == 'u' && next == '&' && i + 2 < s.size() && s[i + 2] == '"')) {
      end = quotedEnd(s, c == '"' ? i : i + 2, '"', false);
      t.kind = end == npos ? TokenKind::Illegal : TokenKind::QuotedIdent;
    } else if (space(c)) {
      t.kind = TokenKind::Space;
      while (end < s.size() && space(s[end])) ++end;
    } else if (at(s, i, "--")) {
      t.kind = TokenKind::Comment;
      while (end < s.size() && s[end] != '\n' && s[end] != '\r') ++end;
    } else if (at(s, i, "/*")) {
      end = blockCommentEnd(s, i);
      t.kind = end == npos ? TokenKind::Illegal : TokenKind::Comment;
    } else if (std::isdigit(c) || (c == '.' && std::isdigit(next))) {
      t.kind = TokenKind::Number;
      end = numberEnd(s, i);
    } else if (identStart(c)) {
      t.kind = TokenKind::Ident;
      while (end < s.size() && identChar(s[end])) ++end;
    } else if (c == '$') {
      end = dollarEnd(s, i, t.kind);
    } else if (opChar(c)) {
      t.kind = TokenKind::Operator;
      end = operatorEnd(s, i);
    } else if (c == ':' || c == '[' || c == ']') {
      t.kind = TokenKind::Operator;
      if (c == ':' && (next == ':' || next == '=')) end = i + 2;
    } else {
      t.kind = sql::punctuationKind(static_cast<char>(c));
    }
    t.end = end == npos ? s.size() : end;
    out.push_back(t);
    i = t.end;
  }
  return out;
}

}  // namespace engine::pg
