// Places in a statement's text: byte spans of the user's text, the map from a rewritten text
// back to the text the user wrote, and a place as the user counts it (characters, line and
// column). They let a fault SQLite reports in the text it was given be shown where the user
// wrote it. Pure text work: no SQLite connection, no files. Pure functions (an OffsetMap is one
// statement's), callable from any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace engine::sql {

// A span of bytes [begin, end) of the user's statement text; `none()` when it points nowhere.
// An empty span that is not none() is a caret position.
struct Span {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t begin = npos;
  std::size_t end = npos;
  bool none() const { return begin == npos; }
};

// Where each byte of a rewritten statement came from, so that a place SQLite reports in the
// text it was given is shown in the text the user wrote.
//
// The rewritten text is a row of pieces, each standing for a span of the user's text. A piece
// of the same length as its span was copied as written and maps byte for byte; any other piece
// (a table reference written with its schema, a type name replaced, text inserted) maps as a
// whole to the span it replaced. render() fills the map from the plan's segments, so a rewrite
// keeps the map true by itself when it is recorded as a replacement of the smallest span it
// changes (Parser::reps_): replace "EXTRACT(YEAR FROM" and the closing ")" as two pieces and
// leave the operand between them as written, and a fault inside the operand keeps its place.
class OffsetMap {
 public:
  // Appends the next piece: `length` rewritten bytes that stand for `original`.
  void append(std::size_t length, Span original);
  // The span of the user's text that rewritten byte `pos` stands for: a one-byte span inside a
  // piece copied as written, the whole span of a replaced piece, a caret at the end of the
  // last piece for a position past the end. None for an empty map.
  Span original(std::size_t pos) const;

 private:
  struct Piece {
    std::size_t out, length;
    Span original;
  };
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
};

// A place in the user's text as the user counts it: characters (not bytes) from 0, and the
// line and column (from 1) of its start. Lines end at LF, CR LF or CR.
struct TextPlace {
  int offset = -1;
  int length = 0;
  int line = 0;
  int column = 0;
};
// The place of `bytes` in `text`. A one-byte span grows to the whole token it falls in, so the
// place covers the word the fault is about; a caret stays a caret.
TextPlace placeOf(std::string_view text, Span bytes);
// Where a name ("Colour", "h.Nope") is first written in `text` as a name (not inside a string
// or a comment; parts compared without regard to case). For a fault SQLite names but does not
// place.
Span findName(std::string_view text, std::string_view dottedName);

}  // namespace engine::sql
