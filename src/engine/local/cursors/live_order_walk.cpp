// The ordered walk's keys (live_order.h): the sort values of a record compared exactly as SQLite
// orders them under the BINARY collation, packed for the anchors and the tail, and the walk's
// statements, whose conditions give the records after a key in the result's order.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "engine/local/cursors/live_order.h"

namespace engine {
namespace {

// SQLite's order of two values under the BINARY collation: no value first, then numbers (an
// integer and a float compared exactly), text by its bytes, blobs by their bytes.
int storageClass(const Value& v) {
  // Ranks a value's kind so that values of different kinds compare by rank alone: 0 for no value,
  // 1 for either kind of number, 2 for text and 3 for the rest (blobs).
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v)) return 1;
  return std::holds_alternative<std::string>(v) ? 2 : 3;
}

int compareIntFloat(std::int64_t i, double d) {
  // -2^63 and 2^63 are exact doubles, so a float beyond them lies past every integer: below the
  // range every integer comes after it, above it every integer comes before.
  if (d < -9223372036854775808.0) return 1;
  if (d >= 9223372036854775808.0) return -1;
  const auto whole = static_cast<std::int64_t>(d);  // toward zero, exact in this range
  if (i != whole) return i < whole ? -1 : 1;
  // The whole part is cut toward zero, so the fraction keeps the float's sign: i=3, d=3.5 gives
  // whole 3, fraction 0.5, and -1 (the integer first); i=-3, d=-3.5 gives whole -3, fraction -0.5,
  // and 1.
  const double fraction = d - static_cast<double>(whole);
  return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

int compareBytes(const void* a, std::size_t na, const void* b, std::size_t nb) {
  // The shorter of two values that agree over the common bytes comes first: "ab" against "abc"
  // gives -1.
  const int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) return c < 0 ? -1 : 1;
  return na == nb ? 0 : na < nb ? -1 : 1;
}

int compareValues(const Value& a, const Value& b) {
  const int ca = storageClass(a), cb = storageClass(b);
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 0) return 0;
  if (ca == 1) {
    const auto* ia = std::get_if<std::int64_t>(&a);
    const auto* ib = std::get_if<std::int64_t>(&b);
    // Two integers compare directly, without going through a double, which would round large ones.
    if (ia && ib) return *ia == *ib ? 0 : *ia < *ib ? -1 : 1;
    if (ia) return compareIntFloat(*ia, std::get<double>(b));
    // The comparison is negated because compareIntFloat answers for the integer, here b.
    if (ib) return -compareIntFloat(*ib, std::get<double>(a));
    const double da = std::get<double>(a), db = std::get<double>(b);
    return da == db ? 0 : da < db ? -1 : 1;
  }
  if (ca == 2) {
    const auto &sa = std::get<std::string>(a), &sb = std::get<std::string>(b);
    return compareBytes(sa.data(), sa.size(), sb.data(), sb.size());
  }
  const auto &ba = std::get<Bytes>(a), &bb = std::get<Bytes>(b);
  return compareBytes(ba.data(), ba.size(), bb.data(), bb.size());
}

// Anchors are kept packed: a tag byte per value, then eight bytes for a number, or a length
// and the bytes for text and blobs; about a quarter of a byte a record for an integer key.
void pack(std::string& out, const Value& v) {
  // The tag is the variant's index, and unpack reads 1 as an integer, 2 a float, 3 text and 4 a
  // blob, so Value's alternatives must keep that order.
  const char tag = static_cast<char>(v.index());
  out += tag;
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    // Numbers are copied as raw bytes in the machine's own layout; unpack copies them back in the
    // same layout.
    out.append(reinterpret_cast<const char*>(i), sizeof *i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    out.append(reinterpret_cast<const char*>(d), sizeof *d);
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    const auto n = static_cast<std::uint32_t>(s->size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n).append(*s);
  } else if (const auto* b = std::get_if<Bytes>(&v)) {
    const auto n = static_cast<std::uint32_t>(b->size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n)
        .append(reinterpret_cast<const char*>(b->data()), b->size());
  }
}

// Returns the position just past the value, so that unpacked can read a key's values one after
// another from an anchor's start.
std::size_t unpack(const std::string& in, std::size_t at, Value& v) {
  const char tag = in[at++];
  auto number = [&](auto x) {
    // memcpy rather than a cast, since a value inside the string may start at any byte.
    std::memcpy(&x, in.data() + at, sizeof x);
    at += sizeof x;
    v = x;
  };
  if (tag == 1) {
    number(std::int64_t{});
  } else if (tag == 2) {
    number(double{});
  } else if (tag == 3 || tag == 4) {
    std::uint32_t n = 0;
    std::memcpy(&n, in.data() + at, sizeof n);
    at += sizeof n;
    if (tag == 3)
      v = std::string(in.data() + at, n);
    else
      v = Bytes(in.data() + at, in.data() + at + n);
    at += n;
  } else {
    // Tag 0, no value, lands here.
    v = std::monostate{};
  }
  return at;
}

}  // namespace

LiveCursor::OrderWalk::Key LiveCursor::OrderWalk::unpacked(const std::string& bytes, std::size_t at,
                                                           std::int64_t rowid) const {
  Key k;
  // The packed bytes must hold exactly one value per term; nothing marks where a key's values end.
  k.values.resize(size());
  for (Value& v : k.values) at = unpack(bytes, at, v);
  k.rowid = rowid;
  return k;
}

std::string LiveCursor::OrderWalk::packed(const Key& k) {
  std::string bytes;
  for (const Value& v : k.values) pack(bytes, v);
  return bytes;
}

void LiveCursor::OrderWalk::clearAnchors() {
  anchorBytes.clear();
  // The memory is released as well, since a long walk may have left many anchors.
  anchorBytes.shrink_to_fit();
  anchorAt.clear();
  anchorAt.shrink_to_fit();
  anchorRowids.clear();
  anchorRowids.shrink_to_fit();
}

// The first term that differs decides, negated for DESC: with a DESC, 5 against 7 gives -1 and
// then 1, so 5 comes after 7.
int LiveCursor::OrderWalk::compare(const Key& a, const Key& b) const {
  for (std::size_t j = 0; j < size(); ++j)
    if (int c = compareValues(a.values[j], b.values[j]); c != 0) return terms[j].desc ? -c : c;
  if (a.rowid == b.rowid) return 0;
  // Rowid 3 against 8 gives -1 when rising and 1 under rowidDesc.
  return (a.rowid < b.rowid) != rowidDesc ? -1 : 1;
}

// The sort values as SQLite keeps them (no conversion by the column's kind).
void LiveCursor::OrderWalk::read(sqlite3_stmt* s, Key& k) const {
  // Columns 0 to size()-1 are the terms and column size() is the rowid, as `select` lists them.
  k.values.resize(size());
  for (std::size_t j = 0; j < size(); ++j)
    k.values[j] = readValue(s, static_cast<int>(j), FieldKind::Unknown);
  k.rowid = sqlite3_column_int64(s, static_cast<int>(size()));
}

int LiveCursor::OrderWalk::statement(LocalDatabase& db, const std::string& cond, const Key& from,
                                     std::int64_t limit, sqlite3_stmt*& out) {
  const int k = static_cast<int>(size());
  // One statement per condition. If preparing fails, the empty entry stays and the next call
  // prepares it again.
  StmtPtr& s = statements[cond];
  if (!s)
    if (int rc =
            db.prepareInternal(select + cond + orderBy + " LIMIT ?" + std::to_string(k + 2), s);
        rc != SQLITE_OK)
      return rc;
  out = s.get();
  // The statement is shared between calls, so it is reset and its old values cleared before
  // binding: ?1 to ?k are the sort values, ?k+1 the rowid and ?k+2 the limit.
  sqlite3_reset(out);
  sqlite3_clear_bindings(out);
  for (int j = 0; j < k; ++j)
    bindValue(out, j + 1, from.values.empty() ? Value{} : from.values[static_cast<std::size_t>(j)]);
  sqlite3_bind_int64(out, k + 1, from.rowid);
  sqlite3_bind_int64(out, k + 2, limit);
  return SQLITE_OK;
}

std::string LiveCursor::OrderWalk::after(const Key& from, std::size_t j, bool inclusive,
                                         const std::string& rowid) {
  // The rowid settles what the terms leave tied. It goes the other way under rowidDesc, and
  // `inclusive` admits `from` itself.
  if (j == size())
    return rowid + (rowidDesc ? "<" : ">") + (inclusive ? "=" : "") + "?" +
           std::to_string(size() + 1);
  const Term& t = terms[j];
  const std::string p = "?" + std::to_string(j + 1), col = t.column + t.collate;
  const bool null = std::holds_alternative<std::monostate>(from.values[j]);
  // No value stands first, so in a rising term every value is beyond a missing one, and in a DESC
  // term nothing is. Past a value, a DESC term takes smaller values and the missing ones. For a
  // rising a from (5, rowid 9): (a>?1 OR (a=?1 AND rowid>?2)).
  const std::string beyond =
      t.desc ? (null ? "" : "(" + col + "<" + p + " OR " + t.column + " IS NULL)")
             : (null ? t.column + " IS NOT NULL" : col + ">" + p);
  const std::string same = "(" + (null ? t.column + " IS NULL" : col + "=" + p) + " AND " +
                           after(from, j + 1, inclusive, rowid) + ")";
  return beyond.empty() ? same : "(" + beyond + " OR " + same + ")";
}

std::vector<std::string> LiveCursor::OrderWalk::conditions(const Key* from, bool inclusive,
                                                           const std::string& rowid) {
  if (!from) return {"1"};
  const Term& t = terms[0];
  // With no first value, a rising order still has every record with a value ahead of it, in a
  // second statement; a DESC order has nothing after its missing values.
  if (std::holds_alternative<std::monostate>(from->values[0])) {
    std::vector<std::string> c{t.column + " IS NULL AND " + after(*from, 1, inclusive, rowid)};
    if (!t.desc) c.push_back(t.column + " IS NOT NULL");
    return c;
  }
  // The leading >= or <= on the first term lets SQLite seek in the index, and after() narrows it
  // to the exact place. For DESC, the records without a first value follow in their own statement.
  std::vector<std::string> c{t.column + t.collate + (t.desc ? "<=" : ">=") + "?1 AND " +
                             after(*from, 0, inclusive, rowid)};
  if (t.desc) c.push_back(t.column + " IS NULL");
  return c;
}

}  // namespace engine
