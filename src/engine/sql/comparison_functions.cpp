// The functions behind comparisons of the standard that SQLite lacks. A quantified comparison,
// x op ALL | ANY | SOME (subquery), other than = ANY and <> ALL (which are IN and NOT IN):
//   tarvelin_quantified_set(c, to)   aggregate over the subquery's values: how many there are,
//                                    how many are not NULL, and the least and greatest of those,
//                                    packed in a blob
//   tarvelin_quantified(x, op, all, to, set)   the standard's answer for x against that set
// `to` is the affinity a plain comparison would apply to that side's values (0 none, 1 numeric:
// text that reads as a number is that number, 2 text: a number is its text), as the rewrite
// tells it from the declared types of both sides.
// and x [NOT] BETWEEN SYMMETRIC a AND b:
//   tarvelin_between_symmetric(x, a, b, negated)
// x stays an argument in the outer query (an aggregate there, count(*) included, is the outer
// query's), and values compare as SQLite compares them once affinity is applied: numbers by
// value, below text (by bytes), below blobs.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/sql/text_rules.h"

namespace engine {
namespace {

// A value kept out of a statement's step: its SQLite type and its content.
struct Value {
  int type = SQLITE_NULL;
  sqlite3_int64 i = 0;
  double d = 0;
  std::string bytes;  // text or blob

  static Value of(sqlite3_value* v) {
    Value out;
    out.type = sqlite3_value_type(v);
    if (out.type == SQLITE_INTEGER) out.i = sqlite3_value_int64(v);
    if (out.type == SQLITE_FLOAT) out.d = sqlite3_value_double(v);
    if (out.type == SQLITE_TEXT || out.type == SQLITE_BLOB) {
      const void* p = out.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v))
                                              : sqlite3_value_blob(v);
      out.bytes.assign(static_cast<const char*>(p ? p : ""),
                       static_cast<std::size_t>(sqlite3_value_bytes(v)));
    }
    return out;
  }
  bool numeric() const { return type == SQLITE_INTEGER || type == SQLITE_FLOAT; }

  // The value of v once affinity `to` (see above) is applied, as SQLite applies it.
  static Value withAffinity(sqlite3_value* v, int to) {
    if (to == 1) sqlite3_value_numeric_type(v);
    Value out = of(v);
    if (to == 2 && out.numeric()) {
      out.type = SQLITE_TEXT;
      out.bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
    }
    return out;
  }
};

// -1, 0 or 1, as SQLite orders two values that are not NULL.
int compare(const Value& a, const Value& b) {
  const auto rank = [](const Value& v) { return v.numeric() ? 0 : v.type == SQLITE_TEXT ? 1 : 2; };
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (a.numeric()) {
    if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return (a.i > b.i) - (a.i < b.i);
    const long double x = a.type == SQLITE_INTEGER ? static_cast<long double>(a.i) : a.d;
    const long double y = b.type == SQLITE_INTEGER ? static_cast<long double>(b.i) : b.d;
    return (x > y) - (x < y);
  }
  const int c = std::memcmp(a.bytes.data(), b.bytes.data(), std::min(a.bytes.size(), b.bytes.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return (a.bytes.size() > b.bytes.size()) - (a.bytes.size() < b.bytes.size());
}

// The set's blob: n, k, then the least and the greatest value, each as its type, an 8-byte
// number or a length and its bytes.
void put(std::string& out, const void* p, std::size_t size) {
  out.append(static_cast<const char*>(p), size);
}
void putValue(std::string& out, const Value& v) {
  out += static_cast<char>(v.type);
  if (v.type == SQLITE_INTEGER) put(out, &v.i, sizeof v.i);
  if (v.type == SQLITE_FLOAT) put(out, &v.d, sizeof v.d);
  if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
    const std::uint64_t size = v.bytes.size();
    put(out, &size, sizeof size);
    out += v.bytes;
  }
}
bool take(std::string_view& in, void* p, std::size_t size) {
  if (in.size() < size) return false;
  std::memcpy(p, in.data(), size);
  in.remove_prefix(size);
  return true;
}
bool takeValue(std::string_view& in, Value& v) {
  if (in.empty()) return false;
  v.type = static_cast<unsigned char>(in.front());
  in.remove_prefix(1);
  if (v.type == SQLITE_INTEGER) return take(in, &v.i, sizeof v.i);
  if (v.type == SQLITE_FLOAT) return take(in, &v.d, sizeof v.d);
  if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
    std::uint64_t size = 0;
    if (!take(in, &size, sizeof size) || in.size() < size) return false;
    v.bytes.assign(in.data(), size);
    in.remove_prefix(size);
  }
  return true;
}

struct Set {
  sqlite3_int64 n = 0, k = 0;
  Value least, greatest;
};

void setStep(sqlite3_context* c, int, sqlite3_value** argv) {
  auto** slot = static_cast<Set**>(sqlite3_aggregate_context(c, sizeof(Set*)));
  if (!slot) return sqlite3_result_error_nomem(c);
  if (!*slot) *slot = new Set;
  Set& s = **slot;
  s.n++;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  const Value v = Value::withAffinity(argv[0], sqlite3_value_int(argv[1]));
  if (s.k++ == 0 || compare(v, s.least) < 0) s.least = v;
  if (s.k == 1 || compare(v, s.greatest) > 0) s.greatest = v;
}

void setFinal(sqlite3_context* c) {
  auto** slot = static_cast<Set**>(sqlite3_aggregate_context(c, 0));
  Set empty;
  const Set& s = slot && *slot ? **slot : empty;
  std::string out;
  put(out, &s.n, sizeof s.n);
  put(out, &s.k, sizeof s.k);
  putValue(out, s.least);
  putValue(out, s.greatest);
  if (slot) delete *slot;
  sqlite3_result_blob64(c, out.data(), out.size(), SQLITE_TRANSIENT);
}

// tarvelin_quantified(x, op, all, to, set): op one of = <> < <= > >=; all 1 for ALL, 0 for
// ANY; to the affinity applied to x.
void quantified(sqlite3_context* c, int, sqlite3_value** argv) {
  const bool all = sqlite3_value_int(argv[2]) != 0;
  const auto* blob = static_cast<const char*>(sqlite3_value_blob(argv[4]));
  std::string_view in(blob ? blob : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[4])));
  Set s;
  if (!take(in, &s.n, sizeof s.n) || !take(in, &s.k, sizeof s.k) || !takeValue(in, s.least) ||
      !takeValue(in, s.greatest))
    return sqlite3_result_error(c, "a quantified comparison was given no set", -1);
  if (s.n == 0) return sqlite3_result_int(c, all ? 1 : 0);  // the empty set decides alone
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || s.k == 0) return sqlite3_result_null(c);
  const Value x = Value::withAffinity(argv[0], sqlite3_value_int(argv[3]));
  const std::string_view op(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])));
  const int toLeast = compare(x, s.least), toGreatest = compare(x, s.greatest);
  // Whether the comparison holds for the value that decides it: for ALL the one it is least
  // likely to hold for, for ANY the one it is most likely to hold for.
  bool holds = false;
  if (op == "=") {
    holds = all ? toLeast == 0 && toGreatest == 0 : toLeast >= 0 && toGreatest <= 0;
  } else if (op == "<>") {
    holds = all ? toLeast < 0 || toGreatest > 0 : toLeast != 0 || toGreatest != 0;
  } else if (op == ">" || op == ">=") {
    const int d = all ? toGreatest : toLeast;
    holds = op == ">" ? d > 0 : d >= 0;
  } else {
    const int d = all ? toLeast : toGreatest;
    holds = op == "<" ? d < 0 : d <= 0;
  }
  // ALL: one value against it decides false; ANY: one for it decides true. Else a NULL among
  // the values leaves the answer unknown.
  if (all ? !holds : holds) return sqlite3_result_int(c, all ? 0 : 1);
  if (s.k < s.n) return sqlite3_result_null(c);
  sqlite3_result_int(c, all ? 1 : 0);
}

// tarvelin_between_symmetric(x, a, b, negated): x between the lesser and the greater of a and
// b; NULL when any of them is (one bound NULL leaves every x unknown).
void betweenSymmetric(sqlite3_context* c, int, sqlite3_value** argv) {
  for (int i = 0; i < 3; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(c);
  const Value x = Value::of(argv[0]), a = Value::of(argv[1]), b = Value::of(argv[2]);
  const bool swap = compare(a, b) > 0;
  const bool inside = compare(x, swap ? b : a) >= 0 && compare(x, swap ? a : b) <= 0;
  sqlite3_result_int(c, inside != (sqlite3_value_int(argv[3]) != 0) ? 1 : 0);
}

}  // namespace

int registerComparisonFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
  int rc = sqlite3_create_function_v2(db, std::string(text_rules::kQuantifiedSet).c_str(), 2,
                                      flags, nullptr, nullptr, setStep, setFinal, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, std::string(text_rules::kQuantified).c_str(), 5, flags,
                                    nullptr, quantified, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, std::string(text_rules::kBetweenSymmetric).c_str(), 4,
                                    flags, nullptr, betweenSymmetric, nullptr, nullptr, nullptr);
  return rc;
}

}  // namespace engine
