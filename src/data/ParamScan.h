// The parameter scan of a statement text: finds the parameter markers (":name") outside
// quotes, replaces each by "?" and "::" by ":". Pure text work; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TParamScan {
  std::string preparedText;
  std::vector<std::string> names;  // one per marker, in text order (repeats and "" included)
};

// Quotes (', ", `) are closed only by the same character; a doubled quote inside its own kind
// stays inside. A marker's name runs to the first of space , ; ) CR LF outside quotes; a name
// that opens with a quote loses it (and a closing quote at its end).
TParamScan scanParams(std::string_view text);
