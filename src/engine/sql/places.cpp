// Places in a statement's text: the offset map of a rewritten text, the place of a span as the
// user counts it, and where a name is written.
#include "engine/sql/places.h"

#include <algorithm>
#include <string>

#include "engine/sql/tokenizer.h"

namespace engine::sql {

// Each piece starts where the rewritten text so far ends, so the pieces cover it without gaps and
// stay sorted by `out`, which the binary search in original() needs.
void OffsetMap::append(std::size_t length, Span original) {
  pieces_.push_back({size_, length, original});
  size_ += length;
}

Span OffsetMap::original(std::size_t pos) const {
  if (pieces_.empty()) return {};
  // the piece holding pos: the last one starting at or before it (empty pieces never hold)
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                             [](std::size_t p, const Piece& piece) { return p < piece.out; });
  // Walks back from the first piece starting after pos. Empty pieces (text dropped) are skipped.
  // For example, with pieces {out 0, length 5, [10,15)} and {out 5, length 3, [20,30)}, pos 2
  // gives [12,13), while pos 6 gives the whole [20,30).
  while (it != pieces_.begin()) {
    const Piece& piece = *--it;
    if (piece.length == 0) continue;
    if (pos >= piece.out + piece.length) break;
    if (piece.length == piece.original.end - piece.original.begin) {
      const std::size_t b = piece.original.begin + (pos - piece.out);
      return {b, b + 1};
    }
    return piece.original;
  }
  // Past the rewritten text: a caret at the end of the last piece's span.
  if (pos >= size_) return {pieces_.back().original.end, pieces_.back().original.end};
  return {};
}

// Each dotted part is upper-cased for comparison. For example, "h.Nope" becomes {"H", "NOPE"}.
Span findName(std::string_view text, std::string_view dottedName) {
  std::vector<std::string> parts;
  for (std::size_t b = 0;;) {
    const std::size_t dot = dottedName.find('.', b);
    parts.push_back(upper(dottedName.substr(b, dot == std::string_view::npos ? dot : dot - b)));
    if (dot == std::string_view::npos) break;
    b = dot + 1;
  }
  std::vector<Token> toks;
  for (const Token& tok : tokenize(text))
    if (tok.kind != TokenKind::Space && tok.kind != TokenKind::Comment) toks.push_back(tok);
  auto name = [&](std::size_t k) {
    return toks[k].kind == TokenKind::Ident || toks[k].kind == TokenKind::QuotedIdent;
  };
  // A name of n parts takes 2n-1 tokens (names at k, k+2, …, with dots between), so the bound
  // keeps every index read in range.
  for (std::size_t k = 0; k + 2 * (parts.size() - 1) < toks.size(); ++k) {
    bool match = true;
    for (std::size_t p = 0; match && p < parts.size(); ++p) {
      const std::size_t at = k + 2 * p;
      match = name(at) && upper(identValue(text, toks[at])) == parts[p] &&
              (p == 0 || toks[at - 1].kind == TokenKind::Dot);
    }
    if (match) return {toks[k].begin, toks[k + 2 * (parts.size() - 1)].end};
  }
  return {};
}

TextPlace placeOf(std::string_view text, Span bytes) {
  TextPlace place;
  // A span that points nowhere or starts past the text gives the default place, with offset -1.
  if (bytes.none() || bytes.begin > text.size()) return place;
  std::size_t begin = bytes.begin, end = std::min(bytes.end, text.size());
  if (end == begin + 1) {
    // the token, and a name qualified by it ("h.Nope") as a whole
    const std::vector<Token> toks = tokenize(text);
    auto name = [&](std::size_t k) {
      return k < toks.size() &&
             (toks[k].kind == TokenKind::Ident || toks[k].kind == TokenKind::QuotedIdent);
    };
    for (std::size_t k = 0; k < toks.size(); ++k) {
      if (!(toks[k].begin <= begin && begin < toks[k].end)) continue;
      // A byte in a space or comment stays one byte wide.
      if (toks[k].kind == TokenKind::Space || toks[k].kind == TokenKind::Comment) break;
      begin = toks[k].begin;
      end = toks[k].end;
      // These tokens include spaces, so unlike findName, "h . Nope" is not widened past "h".
      while (name(k) && k + 2 < toks.size() && toks[k + 1].kind == TokenKind::Dot && name(k + 2)) {
        k += 2;
        end = toks[k].end;
      }
      break;
    }
  }
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so they add to no count.
  auto isContinuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  int chars = 0, line = 1, column = 1;
  for (std::size_t i = 0; i < begin; ++i) {
    if (isContinuation(i)) continue;
    ++chars;
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (text[i] != '\r') {
      ++column;
    }
  }
  int length = 0;
  for (std::size_t i = begin; i < end; ++i) length += isContinuation(i) ? 0 : 1;
  place.offset = chars;
  place.length = length;
  place.line = line;
  place.column = column;
  return place;
}

}  // namespace engine::sql
