// The rewritten text of a local statement: the parser's replacements become the plan's row of
// segments, and render() writes them, with the attached schema and table of each file, and
// fills the OffsetMap back to the user's text.
#include <algorithm>

#include "engine/sql/parser.h"
#include "engine/sql/tokenizer.h"

namespace engine::sql::detail {

void Parser::buildSegments() {
  // At one place, text inserted there goes before the text that replaces what stands there
  // (a call's name before a table reference that begins its operand).
  std::stable_sort(reps_.begin(), reps_.end(), [](const Replacement& a, const Replacement& b) {
    return a.begin != b.begin ? a.begin < b.begin : (a.begin == a.end && b.begin != b.end);
  });
  std::size_t pos = 0;
  auto& segs = plan_.segments;
  // Everything up to the end of the statement proper; the text after ";" is gone.
  const std::size_t end = t_.empty() ? 0 : t_.back().end;
  for (const Replacement& r : reps_) {
    if (r.begin > pos)
      segs.push_back(
          {Segment::Kind::Text, std::string(s_.substr(pos, r.begin - pos)), -1, pos, r.begin, {}});
    segs.push_back({r.kind, r.text, r.table, r.begin, r.end, {}});
    if (r.kind == Segment::Kind::Rule)
      segs.back().original = r.kept ? *r.kept : std::string(s_.substr(r.begin, r.end - r.begin));
    pos = std::max(pos, r.end);
  }
  if (end > pos)
    segs.push_back({Segment::Kind::Text, std::string(s_.substr(pos, end - pos)), -1, pos, end, {}});
}

}  // namespace engine::sql::detail

namespace engine::sql {

std::string render(const Plan& plan, const std::vector<std::string>& schemas,
                   const std::vector<std::string>& tables, std::size_t from, std::size_t to,
                   OffsetMap* map) {
  std::string out;
  for (const Segment& seg : plan.segments) {
    const bool verbatim =
        seg.kind == Segment::Kind::Text && seg.text.size() == seg.origEnd - seg.origBegin;
    if (verbatim && seg.origBegin < to && seg.origEnd > from) {
      // text as written may be cut at a clause boundary
      const std::size_t b = std::max(from, seg.origBegin), e = std::min(to, seg.origEnd);
      out += seg.text.substr(b - seg.origBegin, e - b);
      if (map) map->append(e - b, {b, e});
      continue;
    }
    if (seg.origBegin < from || seg.origEnd > to) continue;
    const std::size_t before = out.size();
    switch (seg.kind) {
      case Segment::Kind::Text:
        out += seg.text;
        break;
      case Segment::Kind::Table:
        // a view is read by its name alone, from the statement's WITH list
        if (!schemas[seg.table].empty()) out += quoteIdent(schemas[seg.table]) + ".";
        out += quoteIdent(tables[seg.table]);
        break;
      case Segment::Kind::SchemaOnly:
        out += quoteIdent(schemas[seg.table]);
        break;
      case Segment::Kind::TableOnly:
        out += quoteIdent(tables[seg.table]);
        break;
      case Segment::Kind::Rule:
        out += plan.textRules ? seg.text : seg.original;
        break;
      case Segment::Kind::Collation:
        if (const std::string& c = plan.orderTerms[seg.table].collation;
            plan.textRules && !c.empty())
          out += " COLLATE " + c;
        break;
      case Segment::Kind::Views:
        if (!plan.viewsText.empty())
          out += seg.text.empty() ? "WITH " + plan.viewsText + " " : plan.viewsText + ", ";
        break;
    }
    if (map) map->append(out.size() - before, {seg.origBegin, seg.origEnd});
  }
  return out;
}

}  // namespace engine::sql
