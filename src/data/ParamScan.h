// The parameter scan of a statement text: finds the parameter markers (":name") outside
// quotes and comments, replaces each by "?" and "::" by ":". Pure text work; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where each replaced piece ends: (byte in the prepared text, byte in the scanned text).
// Between two of them the texts run alike.
using TParamAnchors = std::vector<std::pair<std::size_t, std::size_t>>;

// Where a marker stands in the scanned text, colon to the name's end, in characters.
struct TParamPlace {
  int offset = 0;
  int length = 0;
};

struct TParamScan {
  std::string preparedText;
  std::vector<std::string> names;   // one per marker, in text order (repeats and "" included)
  std::vector<TParamPlace> places;  // one per marker, as names
  TParamAnchors anchors;
};

// Quotes (', ", `) are closed only by the same character; a doubled quote inside its own kind
// stays inside. Comments ("--" to the line's end, "/* */") pass unchanged. A marker's name runs to
// the first of space , ; ) CR LF outside quotes; a name that opens with a quote loses it (and a
// closing quote at its end).
TParamScan scanParams(std::string_view text);

// The span [offset, offset + length) of the prepared text, in characters, as a span of the
// scanned text, in characters: a "?" stands for its whole marker. The engine reports places in
// the text it was given; the user wrote the other.
void placeInText(std::string_view text, std::string_view prepared, const TParamAnchors& anchors,
                 int& offset, int& length);
// The characters [offset, offset + length) of `text`.
std::string charSpan(std::string_view text, int offset, int length);
// "(line L, column C)" of a place in characters of `text`, as the engine writes it.
std::string lineAndColumn(std::string_view text, int offset);
