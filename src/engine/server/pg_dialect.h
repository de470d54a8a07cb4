// Statements for a PostgreSQL database: the server's own SQL, with three forms of the local
// dialect rewritten so that the workbench's statements run there too: a table written as a
// file name (grabli.db, "grabli.db") names the table grabli; the AUTOINC type is an identity
// key; the create-table form whose "PRIMARY KEY (...)" stands after the ";" gets the key inside
// its field list. Also finds the shape of a plain single-table SELECT, which can be live (by the
// walk both dialects share, sql/select_shape.h), and maps a place in the text sent back to the
// user's text. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/sql/places.h"

namespace engine::pg {

// A span of the sent text and the span of the user's text it stands for.
struct Piece {
  std::size_t outBegin = 0, outEnd = 0;
  std::size_t origBegin = 0, origEnd = 0;
  bool verbatim = true;  // copied as written, so places inside map one to one
};

struct Rewritten {
  std::string text;  // what goes to the server: one statement, no final ";"
  std::vector<Piece> pieces;
  bool query = false;  // begins with SELECT, VALUES, TABLE or WITH: a server cursor can hold it
  // A plain single-table SELECT (no DISTINCT, grouping, join, compound, LIMIT, locking): the
  // places, in `text`, of its select list and of the FROM that follows it, and the table as sent.
  bool plain = false;
  std::size_t listBegin = 0, fromBegin = 0, fromEnd = 0;  // fromEnd: its WHERE, ORDER or end
  std::string table;
};

// Rewrites one statement, read by the server's lexical rules (`standardStrings`: the
// connection's standard_conforming_strings, under which '\' is a whole string). Fails with
// trailingText for a second statement, notPermitted for transaction control, cursor commands,
// COPY and LISTEN (they would disturb the engine's own use of the connection); `offset` is then
// the place of the fault in `text`, in bytes.
Code rewrite(std::string_view text, Rewritten& out, std::string& context, std::size_t& offset,
             bool standardStrings = true);

// The byte offset in the user's text of byte `sent` of the sent text; for a place inside a
// rewritten span, the span's start.
std::size_t originalByte(const Rewritten& r, std::size_t sent);
// The byte offset of the `chars`-th character (from 0) of UTF-8 text, and the reverse.
std::size_t byteOfChar(std::string_view text, std::size_t chars);
int charOfByte(std::string_view text, std::size_t bytes);
// The place, as the user counts it, of the token that starts at byte `at` of `text`.
sql::TextPlace placeIn(std::string_view text, std::size_t at);

}  // namespace engine::pg
