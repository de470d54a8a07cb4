// The parameter scan (see ParamScan.h). One pass, left to right, over bytes: every delimiter
// and quote is ASCII, so UTF-8 text passes through unchanged.
#include "data/ParamScan.h"

namespace {
bool isQuote(char c) {
  return c == '\'' || c == '"' || c == '`';
}
bool isNameDelimiter(char c) {
  return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}
}  // namespace

TParamScan scanParams(std::string_view text) {
  TParamScan out;
  out.preparedText.reserve(text.size());
  char quote = 0;  // the character that opened the quotes we are in, 0 outside
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (quote != 0) {
      // Only the opening character closes; a doubled one closes and reopens, staying inside.
      if (c == quote) quote = 0;
      out.preparedText += c;
      ++i;
      continue;
    }
    if (isQuote(c)) {
      quote = c;
      out.preparedText += c;
      ++i;
      continue;
    }
    if (c != ':') {
      out.preparedText += c;
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == ':') {
      out.preparedText += ':';
      i += 2;
      continue;
    }
    // A marker: the name runs to the first delimiter met outside quotes.
    size_t j = i + 1;
    char nameQuote = 0;
    while (j < text.size()) {
      const char n = text[j];
      if (nameQuote != 0) {
        if (n == nameQuote) nameQuote = 0;
      } else if (isNameDelimiter(n)) {
        break;
      } else if (isQuote(n)) {
        nameQuote = n;
      }
      ++j;
    }
    std::string name(text.substr(i + 1, j - i - 1));
    if (!name.empty() && isQuote(name.front())) {
      name.erase(0, 1);
      if (!name.empty() && isQuote(name.back())) name.pop_back();
    }
    out.names.push_back(std::move(name));
    out.preparedText += '?';
    i = j;  // the delimiter stays in the text
  }
  return out;
}
