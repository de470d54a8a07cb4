// The parameter scan (see ParamScan.h). One pass, left to right, over bytes: every delimiter
// and quote is ASCII, so UTF-8 text passes through unchanged.
#include "data/ParamScan.h"

#include <algorithm>

namespace {
bool isQuote(char c) {
  return c == '\'' || c == '"' || c == '`';
}
bool isNameDelimiter(char c) {
  return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}
bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
// Counts characters (UTF-8 lead bytes) up to ever later bytes of one text.
class CharCounter {
 public:
  explicit CharCounter(std::string_view text) : text_(text) {}
  int at(size_t byte) {
    for (; byte_ < byte && byte_ < text_.size(); ++byte_)
      chars_ += isContinuation(text_[byte_]) ? 0 : 1;
    return chars_;
  }

 private:
  std::string_view text_;
  size_t byte_ = 0;
  int chars_ = 0;
};
// The end of a comment that starts at i ("--" to the line's end, "/*" past its "*/", either to
// the text's end when unclosed), or i when none starts there. The engine never sees a marker in
// a comment, so neither does the scan.
size_t commentEnd(std::string_view text, size_t i) {
  if (text.substr(i, 2) == "--") {
    const size_t eol = text.find_first_of("\r\n", i);
    return eol == std::string_view::npos ? text.size() : eol;
  }
  if (text.substr(i, 2) == "/*") {
    const size_t close = text.find("*/", i + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
  }
  return i;
}
}  // namespace

TParamScan scanParams(std::string_view text) {
  TParamScan out;
  out.preparedText.reserve(text.size());
  CharCounter chars(text);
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
    if (const size_t end = commentEnd(text, i); end != i) {
      out.preparedText.append(text.substr(i, end - i));
      i = end;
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
      out.anchors.emplace_back(out.preparedText.size(), i);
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
    const int begin = chars.at(i);
    out.places.push_back({begin, chars.at(j) - begin});
    out.preparedText += '?';
    i = j;  // the delimiter stays in the text
    out.anchors.emplace_back(out.preparedText.size(), i);
  }
  return out;
}

namespace {
std::size_t byteOfChar(std::string_view s, int chars) {
  std::size_t i = 0;
  for (int n = 0; i < s.size(); ++i) {
    if (isContinuation(s[i])) continue;
    if (n++ == chars) return i;
  }
  return s.size();
}
int charOfByte(std::string_view s, std::size_t bytes) {
  int n = 0;
  for (std::size_t i = 0; i < bytes && i < s.size(); ++i) n += isContinuation(s[i]) ? 0 : 1;
  return n;
}
std::size_t textByte(const TParamAnchors& anchors, std::size_t prepared) {
  std::size_t p = 0, t = 0;  // the last anchor at or before `prepared`
  for (const auto& [ap, at] : anchors) {
    if (ap > prepared) break;
    p = ap;
    t = at;
  }
  return t + (prepared - p);
}
}  // namespace

std::string charSpan(std::string_view text, int offset, int length) {
  const std::size_t begin = byteOfChar(text, offset);
  return std::string(text.substr(begin, byteOfChar(text, offset + length) - begin));
}

std::string lineAndColumn(std::string_view text, int offset) {
  const std::size_t end = byteOfChar(text, offset);
  int line = 1, column = 1;
  for (std::size_t i = 0; i < end; ++i) {
    if (isContinuation(text[i])) continue;
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (text[i] != '\r') {
      ++column;
    }
  }
  return "(line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

void placeInText(std::string_view text, std::string_view prepared, const TParamAnchors& anchors,
                 int& offset, int& length) {
  if (offset < 0 || anchors.empty()) return;
  const std::size_t begin = byteOfChar(prepared, offset);
  const std::size_t end = byteOfChar(prepared, offset + length);
  const std::size_t textBegin = textByte(anchors, begin);
  // the end of a span that ends just after a "?" is the end of its marker
  std::size_t textEnd = end > begin ? textByte(anchors, end) : textBegin;
  textEnd = std::max(textEnd, textBegin);
  offset = charOfByte(text, textBegin);
  length = charOfByte(text, textEnd) - offset;
}
