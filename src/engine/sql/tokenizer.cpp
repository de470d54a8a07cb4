// The SQL tokenizer: follows SQLite's lexical rules so that every later rewrite touches only
// whole tokens and never the inside of a string, a quoted name or a comment.
#include "engine/sql/tokenizer.h"

#include <cctype>

namespace engine::sql {
namespace {

// Bytes of 0x80 and above count as name characters, so a UTF-8 name stays one Ident token. '$' may
// continue a name but cannot start one; a leading '$' is read as a parameter instead.
bool isIdentChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}
bool isIdentStart(unsigned char c) {
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Ends a quoted token that closes with `close`, where a doubled `close` stands for itself
// (except for [..], which has no escape). Returns the end, or npos when unterminated.
std::size_t quotedEnd(std::string_view s, std::size_t i, char close, bool doubled) {
  // The scan starts after the opening quote. In 'it''s' the doubled quote is stepped over, and the
  // result is the index just past the final quote.
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != close) continue;
    if (doubled && j + 1 < s.size() && s[j + 1] == close) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return std::string_view::npos;
}

std::size_t numberEnd(std::string_view s, std::size_t i) {
  auto digit = [&](std::size_t k) { return k < s.size() && std::isdigit((unsigned char)s[k]); };
  // Hex is read only when a hex digit follows "0x". In "0xg" the decimal path stops after "0", and
  // the check for a following name character then makes the whole "0xg" one Illegal token.
  if (s[i] == '0' && i + 2 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
      std::isxdigit((unsigned char)s[i + 2])) {
    std::size_t j = i + 2;
    while (j < s.size() && std::isxdigit((unsigned char)s[j])) ++j;
    return j;
  }
  std::size_t j = i;
  while (digit(j)) ++j;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (digit(j)) ++j;
  }
  // An exponent is taken only when a digit follows e, or follows e+ or e-. So "1e+" reads as "1e"
  // (Illegal, through the name-character check) and then an operator "+".
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E') &&
      (digit(j + 1) ||
       ((j + 1 < s.size() && (s[j + 1] == '+' || s[j + 1] == '-')) && digit(j + 2)))) {
    // This steps over the 'e' and either the sign or the first digit; the loop takes the rest of
    // the digits.
    j += 2;
    while (digit(j)) ++j;
  }
  return j;
}

std::size_t operatorEnd(std::string_view s, std::size_t i) {
  static const char* const twoChar[] = {"||", "<=", ">=", "==", "!=", "<>", "<<", ">>", "->"};
  // The three-character form is tested first, so "->>" is not split into "->" and ">".
  if (s.substr(i, 3) == "->>") return i + 3;
  for (const char* op : twoChar)
    if (s.substr(i, 2) == op) return i + 2;
  return i + 1;
}

}  // namespace

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  // Each token starts where the previous one ended, so the tokens cover the text with no gaps.
  // Rewrites can therefore work on token offsets alone.
  while (i < s.size()) {
    const unsigned char c = s[i];
    Token t;
    t.begin = i;
    std::size_t end = i + 1;
    if (isSpace(c)) {
      t.kind = TokenKind::Space;
      while (end < s.size() && isSpace(s[end])) ++end;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      t.kind = TokenKind::Comment;
      // A line comment keeps its newline. Without a newline it runs to the end of the text.
      end = s.find('\n', i);
      end = end == std::string_view::npos ? s.size() : end + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      t.kind = TokenKind::Comment;
      end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      end = quotedEnd(s, i, close, c != '[');
      t.kind = c == '\'' ? TokenKind::String : TokenKind::QuotedIdent;
      if (end == std::string_view::npos) {
        t.kind = TokenKind::Illegal;
        end = s.size();
      }
    } else if ((c == 'x' || c == 'X') && i + 1 < s.size() && s[i + 1] == '\'') {
      // The quote is at i+1, and the digits lie between the quotes. For x'0A' with i=0, end is 5,
      // so hex is substr(2, 2), which is "0A".
      end = quotedEnd(s, i + 1, '\'', false);
      t.kind = TokenKind::Blob;
      if (end == std::string_view::npos) {
        t.kind = TokenKind::Illegal;
        end = s.size();
      } else {
        // An odd number of digits or a non-hex digit is no blob.
        std::string_view hex = s.substr(i + 2, end - i - 3);
        bool ok = hex.size() % 2 == 0;
        for (char h : hex) ok = ok && std::isxdigit((unsigned char)h);
        if (!ok) t.kind = TokenKind::Illegal;
      }
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < s.size() && std::isdigit((unsigned char)s[i + 1]))) {
      t.kind = TokenKind::Number;
      end = numberEnd(s, i);
      // SQLite refuses a number that runs straight into a name ("12abc").
      if (end < s.size() && isIdentChar(s[end])) {
        while (end < s.size() && isIdentChar(s[end])) ++end;
        t.kind = TokenKind::Illegal;
      }
    } else if (isIdentStart(c)) {
      t.kind = TokenKind::Ident;
      while (end < s.size() && isIdentChar(s[end])) ++end;
    } else if (c == '?') {
      // A bare "?" with no digits is still a Variable.
      t.kind = TokenKind::Variable;
      while (end < s.size() && std::isdigit((unsigned char)s[end])) ++end;
    } else if (c == ':' || c == '@' || c == '$') {
      while (end < s.size() && isIdentChar(s[end])) ++end;
      // ':', '@' or '$' with no name after it is Illegal.
      t.kind = end > i + 1 ? TokenKind::Variable : TokenKind::Illegal;
    } else if (std::string_view("+-*/%<>=!|&~").find(c) != std::string_view::npos) {
      t.kind = TokenKind::Operator;
      end = operatorEnd(s, i);
      // Only a lone "!" is refused; "!=" stays an Operator.
      if (s.substr(i, end - i) == "!") t.kind = TokenKind::Illegal;
    } else {
      t.kind = punctuationKind(static_cast<char>(c));
    }
    t.end = end;
    out.push_back(t);
    i = end;
  }
  return out;
}

std::string identValue(std::string_view text, const Token& token) {
  std::string_view raw = text.substr(token.begin, token.end - token.begin);
  if (token.kind != TokenKind::QuotedIdent && token.kind != TokenKind::String)
    return std::string(raw);
  // raw includes both quotes, and the loop keeps only what lies between them. Unterminated quoted
  // text is tokenized as Illegal, so it never reaches this point.
  const char close = raw.front() == '[' ? ']' : raw.front();
  std::string out;
  for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
    out += raw[i];
    // The second quote of a doubled pair is skipped, so 'it''s' yields it's.
    if (raw[i] == close && close != ']') ++i;  // a doubled quote stands for one
  }
  return out;
}

TokenKind punctuationKind(char c) {
  switch (c) {
    case ';':
      return TokenKind::Semicolon;
    case '(':
      return TokenKind::LeftParen;
    case ')':
      return TokenKind::RightParen;
    case ',':
      return TokenKind::Comma;
    case '.':
      return TokenKind::Dot;
    default:
      return TokenKind::Illegal;
  }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// depth returns to zero only at the parenthesis that matches the one at open. Parentheses inside
// strings are String tokens and are not counted.
std::size_t matchingParen(const std::vector<Token>& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::LeftParen) depth++;
    if (tokens[i].kind == TokenKind::RightParen && --depth == 0) return i;
  }
  return static_cast<std::size_t>(-1);
}

bool isKeyword(std::string_view text, const Token& token, std::string_view keyword) {
  // The text is upper-cased before comparing, so keyword itself must be given in upper case.
  // Quoted names never match a keyword.
  if (token.kind != TokenKind::Ident || token.end - token.begin != keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i)
    if (std::toupper((unsigned char)text[token.begin + i]) != keyword[i]) return false;
  return true;
}

std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    // Each '"' is doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace engine::sql
