// Splits SQL text into tokens by SQLite's lexical rules: strings, the three quoted identifier
// forms, comments, numbers, blob literals and parameters. It only classifies and locates text;
// it never changes it. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine::sql {

enum class TokenKind {
  Space,
  Comment,
  Ident,        // a bare word: a keyword or a name
  QuotedIdent,  // "x", [x] or `x`
  String,       // 'x'
  Number,
  Blob,      // x'..'
  Variable,  // ?, ?1, :name, @name, $name
  Semicolon,
  LeftParen,
  RightParen,
  Comma,
  Dot,
  Operator,
  Illegal,  // an unterminated string or quoted name, or a character SQL does not use
};

struct Token {
  TokenKind kind = TokenKind::Illegal;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::vector<Token> tokenize(std::string_view text);
// The kind of a one-character punctuation token (; ( ) , .); Illegal for any other character.
TokenKind punctuationKind(char c);

// The name a token stands for: a bare word as written, a quoted name without its quotes and
// with doubled quotes made single.
std::string identValue(std::string_view text, const Token& token);
bool isKeyword(std::string_view text, const Token& token, std::string_view keyword);
// The index of the ")" that closes the "(" at tokens[open]; size_t(-1) when none does.
std::size_t matchingParen(const std::vector<Token>& tokens, std::size_t open);
// A name quoted so that SQLite reads it back as exactly `name`.
std::string quoteIdent(std::string_view name);
// ASCII letters in upper case: SQL keywords, type names and file names compare this way.
std::string upper(std::string_view s);

}  // namespace engine::sql
