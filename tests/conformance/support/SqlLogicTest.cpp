// Script reading, rendering, sorting and hashing for SQL logic tests.
#include "support/SqlLogicTest.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace slt {
namespace {

// Splits at any run of whitespace; a line with none gives an empty vector.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// True for an empty line too. A line of spaces, tabs or carriage returns ends a record like an
// empty one.
bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// "%.3f" as the reference harness prints it: at most 16 significant digits, the places after
// the 16th written as zeros (so -9223372036854775808.0 reads -9223372036854776000.000).
std::string fixedThree(double d) {
  // 400 bytes hold "%.3f" of the largest double: about 309 integer digits, a sign, the point and
  // three decimals.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", d);
  const std::string plain = buf;
  // Leading zeros are not significant: "0.005" starts counting at the 5. A result with no digit
  // from 1 to 9 is a zero ("0.000", "-0.000"), inf or nan, and is kept as is.
  const size_t firstDigit = plain.find_first_of("123456789");
  if (firstDigit == std::string::npos) return plain;  // zero, inf, nan
  int significant = 0;
  // This counts digits after the point too. 1234567.125 gives 10 and is returned plain.
  for (size_t i = firstDigit; i < plain.size(); ++i) significant += plain[i] != '.';
  if (significant <= 16) return plain;
  char e[64];
  // For -9223372036854775808.0 this gives "-9.223372036854776e+18": digits 9223372036854776 and
  // exponent 18. The integer part is those 16 digits and three '0', then ".000".
  std::snprintf(e, sizeof e, "%.15e", d);  // [-]d.ddddddddddddddde+XX: 16 digits, rounded
  std::string s(e);
  const bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  const size_t ePos = s.find('e');
  const int exponent = std::atoi(s.c_str() + ePos + 1);
  std::string digits = s.substr(0, 1) + s.substr(2, ePos - 2);
  auto digit = [&](int k) { return k < static_cast<int>(digits.size()) ? digits[k] : '0'; };
  std::string out = negative ? "-" : "";
  for (int k = 0; k <= exponent; ++k) out += digit(k);  // more than 16 digits: exponent >= 13
  out += '.';
  // The three decimals always lie past the 16 kept digits here, so they come out as zeros.
  for (int k = exponent + 1; k <= exponent + 3; ++k) out += digit(k);
  return out;
}

// A real number as text the way SQLite writes it: 15 significant digits, always with a
// decimal point ("1.0", "1.0e+20").
std::string realText(double d) {
  char buf[64];
  // %.15g drops trailing zeros and the point: 1.0 prints "1" and becomes "1.0". 1e20 prints
  // "1e+20" and gets ".0" before the e. 0.1 already has a point.
  std::snprintf(buf, sizeof buf, "%.15g", d);
  std::string s = buf;
  if (s.find_first_of("0123456789") == std::string::npos) return s;  // inf, nan
  // With no 'e', the position is the end, so ".0" is appended.
  const size_t e = std::min(s.find('e'), s.size());
  if (s.find('.') == std::string::npos) s.insert(e, ".0");
  return s;
}

}  // namespace

// Records are runs of non-blank lines. A '#' line is dropped without ending the run, but still
// counts toward the line numbers, so Record::line matches the file.
std::vector<Record> parse(std::istream& in) {
  std::vector<Record> records;
  std::vector<std::string> block;
  int lineNo = 0, blockLine = 0;
  // Leading skipif/onlyif lines are gathered first. A block made only of them is dropped.
  auto flush = [&] {
    if (block.empty()) return;
    Record r;
    r.line = blockLine;
    size_t i = 0;
    for (; i < block.size(); ++i) {
      auto w = words(block[i]);
      if (w.size() >= 2 && w[0] == "skipif") r.skipif.push_back(w[1]);
      else if (w.size() >= 2 && w[0] == "onlyif") r.onlyif.push_back(w[1]);
      else break;
    }
    if (i == block.size()) { block.clear(); return; }
    auto head = words(block[i++]);
    // head is never empty: every line of a block has a non-blank character.
    if (head[0] == "statement") {
      r.kind = Record::Kind::Statement;
      r.expectError = head.size() > 1 && head[1] == "error";
    } else if (head[0] == "query") {
      r.kind = Record::Kind::Query;
      if (head.size() > 1) r.types = head[1];
      if (head.size() > 2) r.sortMode = head[2];
      if (head.size() > 3) r.label = head[3];
    } else if (head[0] == "halt") {
      r.kind = Record::Kind::Halt;
    } else if (head[0] == "hash-threshold") {
      r.kind = Record::Kind::HashThreshold;
      // std::stoi throws on a non-numeric threshold, and the exception leaves parse.
      r.hashThreshold = head.size() > 1 ? std::stoi(head[1]) : 0;
    } else {
      block.clear();
      return;  // an unknown record is ignored, as the format allows for other tools' records
    }
    bool results = false;
    for (; i < block.size(); ++i) {
      // Only a query's first exact "----" line starts the results; in a statement it is part of
      // the SQL.
      if (!results && r.kind == Record::Kind::Query && block[i] == "----") {
        results = true;
      } else if (results) {
        r.expected.push_back(block[i]);
      } else {
        if (!r.sql.empty()) r.sql += "\n";
        r.sql += block[i];
      }
    }
    records.push_back(std::move(r));
    block.clear();
  };
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A comment needs '#' as its very first character; an indented '#' line stays in the block.
    if (!line.empty() && line[0] == '#') continue;
    if (isBlank(line)) {
      flush();
      continue;
    }
    if (block.empty()) blockLine = lineNo;
    block.push_back(line);
  }
  // This flushes the last record when the file does not end with a blank line.
  flush();
  return records;
}

// Any matching skipif excludes the record. Every onlyif must name this engine, so two different
// onlyif names exclude it everywhere.
bool appliesTo(const Record& record, std::string_view engine) {
  for (const auto& s : record.skipif)
    if (s == engine) return false;
  for (const auto& o : record.onlyif)
    if (o != engine) return false;
  return true;
}

std::string render(const Value& value, char type) {
  // No value renders as NULL under every type letter.
  if (std::holds_alternative<std::monostate>(value)) return "NULL";
  char buf[64];
  switch (type) {
    case 'I': {
      std::int64_t n = 0;
      if (auto* i = std::get_if<std::int64_t>(&value)) n = *i;
      else if (auto* d = std::get_if<double>(&value)) n = static_cast<std::int64_t>(*d);
      else n = std::strtoll(std::get<std::string>(value).c_str(), nullptr, 10);
      // A double truncates toward zero (2.75 gives 2). Text gives its leading integer, or 0. Only
      // the low 32 bits are printed, so 4294967297 prints 1.
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(static_cast<std::int32_t>(n)));
      return buf;
    }
    case 'R': {
      double d = 0;
      if (auto* i = std::get_if<std::int64_t>(&value)) d = static_cast<double>(*i);
      else if (auto* f = std::get_if<double>(&value)) d = *f;
      else d = std::strtod(std::get<std::string>(value).c_str(), nullptr);
      return fixedThree(d);
    }
    default: {
      std::string text;
      if (auto* s = std::get_if<std::string>(&value)) text = *s;
      else if (auto* i = std::get_if<std::int64_t>(&value)) text = std::to_string(*i);
      else text = realText(std::get<double>(value));
      // This is checked before the byte replacement, so only a truly empty text gives "(empty)".
      if (text.empty()) return "(empty)";
      // every byte outside printable ASCII, each byte of a UTF-8 character too
      for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '@';
      return text;
    }
  }
}

std::vector<std::string> sorted(std::vector<std::string> values, int columns,
                                std::string_view mode) {
  // valuesort ignores columns and compares bytes, so "10" sorts before "9".
  if (mode == "valuesort") {
    std::sort(values.begin(), values.end());
  } else if (mode == "rowsort" && columns > 0) {
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i + columns <= values.size(); i += columns)
      rows.emplace_back(values.begin() + i, values.begin() + i + columns);
    std::sort(rows.begin(), rows.end());
    values.clear();
    for (auto& row : rows) values.insert(values.end(), row.begin(), row.end());
  }
  return values;
}

std::string hashLine(const std::vector<std::string>& values) {
  QCryptographicHash md5(QCryptographicHash::Md5);
  for (const auto& v : values) {
    md5.addData(QByteArrayView(v.data(), static_cast<qsizetype>(v.size())));
    // The last value is followed by a line feed too, so {"1","2"} hashes "1\n2\n". The count is of
    // values, not rows.
    md5.addData(QByteArrayView("\n", 1));
  }
  return std::to_string(values.size()) + " values hashing to " +
         md5.result().toHex().toStdString();
}

std::string compare(const Record& record, const std::vector<std::string>& values) {
  const auto& exp = record.expected;
  // A single expected line holding the phrase is taken as a hash line whatever the threshold. The
  // whole line, count included, must match.
  if (exp.size() == 1 && exp[0].find(" values hashing to ") != std::string::npos) {
    std::string got = hashLine(values);
    return got == exp[0] ? std::string() : "expected \"" + exp[0] + "\", got \"" + got + "\"";
  }
  if (exp == values) return {};
  std::ostringstream out;
  out << "expected " << exp.size() << " values, got " << values.size();
  // Only the first differing position is reported. When one list is a prefix of the other, only
  // the sizes appear.
  for (size_t i = 0; i < std::min(exp.size(), values.size()); ++i)
    if (exp[i] != values[i]) {
      out << "; first difference at value " << i + 1 << ": expected \"" << exp[i]
          << "\", got \"" << values[i] << "\"";
      break;
    }
  return out.str();
}

std::string Labels::check(const std::string& label, const std::vector<std::string>& values) {
  if (label.empty()) return {};
  std::string hash = hashLine(values);
  // emplace keeps the first hash of a label, so every later result with that label is compared
  // against the first, never against the one before it.
  auto [it, added] = hashes_.emplace(label, hash);
  if (added || it->second == hash) return {};
  return "label " + label + ": \"" + hash + "\" differs from the first result \"" + it->second +
         "\"";
}

}  // namespace slt
