// The local dialect's parser, shared by the files of sql/ that hold its parts: the statement
// kinds and the main run (parser.cpp), table files (table_names.cpp), CREATE and ALTER TABLE and
// CREATE INDEX (table_definitions.cpp), views and common table expressions (views_and_ctes.cpp),
// the text rules and ORDER BY terms (text_rule_rewrites.cpp) and the rewritten text's segments
// (segments.cpp). It walks the tokens once per concern, without a full grammar; SQLite itself
// then checks the rewritten statement.
//
// Private to sql/: nothing outside it includes this header; the engine calls parse() of
// dialect.h. Pure text work, like the rest of sql/; a Parser is one call's, on that call's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/dialect.h"
#include "engine/sql/tokenizer.h"

namespace engine::sql::detail {

inline bool endsWithDb(std::string_view name) {
  return name.size() > 3 && upper(name.substr(name.size() - 3)) == ".DB";
}

// A span of the user's text the rewritten text writes otherwise: a table reference, a type name,
// text inserted (an empty span) or removed (empty text).
struct Replacement {
  std::size_t begin, end;
  Segment::Kind kind;
  std::string text;
  int table;
  std::optional<std::string> kept = {};  // Rule: what a kept text writes; none: as written
};

// A fault found while parsing: thrown by Parser::fail(), turned into parse()'s result.
struct Failure {
  Code code;
  std::string context;
  Span at;
};

class Parser {
 public:
  Parser(std::string_view text, Plan& plan, const ColumnKinds* columns)
      : s_(text), plan_(plan), columns_(columns) {}

  void run();

 private:
  std::string_view s_;
  Plan& plan_;
  const ColumnKinds* columns_;
  std::vector<Token> all_;
  // Significant tokens (no blanks or comments) of the statement before its ";".
  std::vector<Token> t_;
  std::vector<Token> tail_;  // significant tokens after the ";"
  std::vector<Replacement> reps_;
  std::set<std::string> cteNames_;
  int autoIncColumn_ = -1;
  std::string autoIncName_;
  std::size_t columnListClose_ = 0;

  bool kw(std::size_t i, std::string_view k) const {
    return i < t_.size() && isKeyword(s_, t_[i], k);
  }
  bool is(std::size_t i, TokenKind k) const { return i < t_.size() && t_[i].kind == k; }
  std::string text(std::size_t i) const {
    return std::string(s_.substr(t_[i].begin, t_[i].end - t_[i].begin));
  }
  [[noreturn]] void fail(Code code, std::string context, Span at = {}) {
    throw Failure{code, std::move(context), at};
  }
  // The span of tokens first..last; past the statement's end, a caret after its last token.
  Span at(std::size_t first, std::size_t last) const {
    if (first >= t_.size()) return t_.empty() ? Span{0, 0} : Span{t_.back().end, t_.back().end};
    return {t_[first].begin, t_[std::min(last, t_.size() - 1)].end};
  }
  Span at(std::size_t i) const { return at(i, i); }

  void splitTail();
  std::size_t skipParens(std::size_t i) const;
  void collectCtes(std::size_t& i);
  std::optional<std::size_t> tableRef(std::size_t i, bool allowFunction, int* index);
  std::optional<std::size_t> informationRef(std::size_t i, const int* index);
  int fileIndex(const std::string& file);
  void scanReferences(std::size_t start);
  void createTable(std::size_t i);
  void columnList(std::size_t open);
  void columnDef(std::size_t first, std::size_t last, bool inAlter);
  void alterTable(std::size_t i);
  void createIndex(std::size_t i);
  void selectShape();
  bool namesOtherColumns(std::size_t head, std::size_t first) const;
  void foldPrimaryKeyTail();
  void createView(std::size_t i);
  void dropView(std::size_t i);
  void viewsPlace(std::size_t i);
  bool startsExpression(std::size_t i) const;
  void textRules(std::size_t from);
  void fileColumns(std::size_t from);
  int noteFile(const std::string& file, bool bare, Span span);
  std::optional<std::string> fileOf(std::size_t i, std::size_t& next) const;
  void orderTerms(std::size_t by);
  void buildSegments();
};

}  // namespace engine::sql::detail
