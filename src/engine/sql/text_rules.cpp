// The ICU side of the text rules: case mapping by Unicode's full mappings (ß upper-cases to
// SS, a final Σ lower-cases to ς), LIKE comparing characters by Unicode simple case folding
// (one character stays one, so "_" still matches exactly one), and collators for the "uk"
// locale: tertiary strength for alphabetical order, secondary strength (case ignored, accents
// kept) for NOCASE, and the sort keys of both.
#include "engine/sql/text_rules.h"

#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/sql/form_functions.h"

namespace engine {
namespace {

std::string_view textOf(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string_view();
}

void changeCase(sqlite3_context* c, sqlite3_value* v, bool toUpper) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return sqlite3_result_null(c);
  const std::string_view in = textOf(v);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(in.data(), in.size()));
  if (toUpper) {
    s.toUpper(icu::Locale::getRoot());
  } else {
    s.toLower(icu::Locale::getRoot());
  }
  std::string out;
  s.toUTF8String(out);
  sqlite3_result_text64(c, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The characters of UTF-8 text, each folded; ill-formed bytes read as U+FFFD.
std::vector<UChar32> foldedChars(std::string_view s) {
  std::vector<UChar32> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 ch;
    U8_NEXT_OR_FFFD(p, i, n, ch);
    out.push_back(u_foldCase(ch, U_FOLD_CASE_DEFAULT));
  }
  return out;
}

struct PatternItem {
  enum Kind { Literal, One, Many } kind;
  UChar32 ch;
};

// Wildcard matching with one backtrack point: the last "%" seen. Linear in most cases and
// never worse than pattern length times text length.
bool likeMatch(const std::vector<PatternItem>& p, const std::vector<UChar32>& t) {
  std::size_t pi = 0, ti = 0, starP = std::string::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi].kind == PatternItem::Many) {
      starP = pi++;
      starT = ti;
    } else if (pi < p.size() && (p[pi].kind == PatternItem::One || p[pi].ch == t[ti])) {
      ++pi;
      ++ti;
    } else if (starP != std::string::npos) {
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == PatternItem::Many) ++pi;
  return pi == p.size();
}

// like(pattern, text [, escape]), as SQLite calls it for "text LIKE pattern [ESCAPE e]".
void like(sqlite3_context* c, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(c);
  const std::string_view pattern = textOf(argv[0]);
  if (static_cast<int>(pattern.size()) >
      sqlite3_limit(sqlite3_context_db_handle(c), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))
    return sqlite3_result_error(c, "LIKE or GLOB pattern too complex", -1);
  UChar32 escape = U_SENTINEL;
  if (argc == 3) {
    const std::vector<UChar32> e = foldedChars(textOf(argv[2]));
    if (e.size() != 1)
      return sqlite3_result_error(c, "ESCAPE expression must be a single character", -1);
    escape = e[0];
  }
  std::vector<PatternItem> items;
  bool escaped = false;
  for (UChar32 ch : foldedChars(pattern)) {
    if (escaped) {
      items.push_back({PatternItem::Literal, ch});
      escaped = false;
    } else if (ch == escape) {
      escaped = true;
    } else if (ch == '%') {
      if (items.empty() || items.back().kind != PatternItem::Many)
        items.push_back({PatternItem::Many, 0});
    } else if (ch == '_') {
      items.push_back({PatternItem::One, 0});
    } else {
      items.push_back({PatternItem::Literal, ch});
    }
  }
  if (escaped) return sqlite3_result_int(c, 0);  // a pattern ending in its escape matches nothing
  sqlite3_result_int(c, likeMatch(items, foldedChars(textOf(argv[1]))) ? 1 : 0);
}

// The characters of UTF-8 text, as they stand.
std::vector<UChar32> chars(std::string_view s) {
  std::vector<UChar32> out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 ch;
    U8_NEXT_OR_FFFD(p, i, n, ch);
    out.push_back(ch);
  }
  return out;
}

// position(needle, text): the character number where needle first starts in text, 0 if never.
void position(sqlite3_context* c, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(c);
  const std::string_view needle = textOf(argv[0]), text = textOf(argv[1]);
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return sqlite3_result_int(c, 0);
  sqlite3_result_int64(c, static_cast<sqlite3_int64>(chars(text.substr(0, at)).size()) + 1);
}

// trim(mode, chars, text): text without the given characters at its start (mode 1), end (2)
// or both (3).
void trim(sqlite3_context* c, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
    return sqlite3_result_null(c);
  const int mode = sqlite3_value_int(argv[0]);
  const std::vector<UChar32> set = chars(textOf(argv[1]));
  const std::string_view text = textOf(argv[2]);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0, end = static_cast<int32_t>(text.size());
  auto inSet = [&](UChar32 ch) { return std::find(set.begin(), set.end(), ch) != set.end(); };
  while ((mode & 1) && begin < end) {
    int32_t i = begin;
    UChar32 ch;
    U8_NEXT_OR_FFFD(p, i, end, ch);
    if (!inSet(ch)) break;
    begin = i;
  }
  while ((mode & 2) && end > begin) {
    int32_t i = end;
    UChar32 ch;
    U8_PREV_OR_FFFD(p, begin, i, ch);
    if (!inSet(ch)) break;
    end = i;
  }
  sqlite3_result_text64(c, text.data() + begin, static_cast<sqlite3_uint64>(end - begin),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
}

int compareText(void* collator, int n1, const void* s1, int n2, const void* s2) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(static_cast<UCollator*>(collator), static_cast<const char*>(s1), n1,
                       static_cast<const char*>(s2), n2, &status);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// A collator for the "uk" locale at `strength`, or null (ICU without the collation data).
UCollator* openCollator(UCollationStrength strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("uk", &status);
  if (U_FAILURE(status)) {
    if (collator) ucol_close(collator);
    return nullptr;
  }
  ucol_setStrength(collator, strength);
  return collator;
}

int addCollation(sqlite3* db, std::string_view name, UCollationStrength strength) {
  UCollator* collator = openCollator(strength);
  if (!collator) return SQLITE_ERROR;
  const int rc =
      sqlite3_create_collation_v2(db, std::string(name).c_str(), SQLITE_UTF8, collator,
                                  compareText,
                                  [](void* p) { ucol_close(static_cast<UCollator*>(p)); });
  if (rc != SQLITE_OK) ucol_close(collator);  // SQLite takes ownership only on success
  return rc;
}

// The value's place under the collation as bytes (see text_rules.h): ICU's sort key of the text,
// read as ucol_strcollUTF8 reads it (ill-formed bytes as U+FFFD), so that equal keys are
// exactly the texts the collation calls equal.
void sortKey(sqlite3_context* c, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_BLOB) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(v));
    std::string out(1, '\x01');
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_value_bytes(v)));
    sqlite3_result_blob64(c, out.data(), out.size(), SQLITE_TRANSIENT);
    return;
  }
  if (type != SQLITE_TEXT) {
    sqlite3_result_value(c, v);
    return;
  }
  const std::string_view text = textOf(v);
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  std::vector<UChar> wide(text.size() + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &units, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) {
    sqlite3_result_error_code(c, SQLITE_ERROR);
    return;
  }
  auto* collator = static_cast<UCollator*>(sqlite3_user_data(c));
  std::vector<uint8_t> key(16 + 4 * static_cast<std::size_t>(units));
  int32_t size = ucol_getSortKey(collator, wide.data(), units, key.data() + 1,
                                 static_cast<int32_t>(key.size() - 1));
  if (size > static_cast<int32_t>(key.size() - 1)) {
    key.resize(static_cast<std::size_t>(size) + 1);
    size = ucol_getSortKey(collator, wide.data(), units, key.data() + 1, size);
  }
  key[0] = 0;
  // The key's last byte is a terminating zero, which orders nothing.
  sqlite3_result_blob64(c, key.data(), static_cast<sqlite3_uint64>(size), SQLITE_TRANSIENT);
}

int addSortKey(sqlite3* db, std::string_view name, UCollationStrength strength) {
  UCollator* collator = openCollator(strength);
  if (!collator) return SQLITE_ERROR;
  // SQLite calls the destructor itself when the function cannot be made.
  return sqlite3_create_function_v2(
      db, std::string(name).c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
      collator, sortKey, nullptr, nullptr,
      [](void* p) { ucol_close(static_cast<UCollator*>(p)); });
}

int addFunction(sqlite3* db, std::string_view name, int args,
                void (*fn)(sqlite3_context*, int, sqlite3_value**)) {
  return sqlite3_create_function_v2(db, std::string(name).c_str(), args,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                    nullptr, fn, nullptr, nullptr, nullptr);
}

}  // namespace

std::string_view text_rules::sortKeyFunction(std::string_view collation) {
  auto same = [&](std::string_view name) {
    if (name.size() != collation.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(collation[i])) != name[i]) return false;
    return true;
  };
  if (same(text_rules::kAlphabetical)) return text_rules::kSortKey;
  if (same(text_rules::kNoCase)) return text_rules::kNoCaseSortKey;
  return {};
}

int registerTextRules(sqlite3* db) {
  using namespace text_rules;
  auto upperFn = [](sqlite3_context* c, int, sqlite3_value** argv) {
    changeCase(c, argv[0], true);
  };
  auto lowerFn = [](sqlite3_context* c, int, sqlite3_value** argv) {
    changeCase(c, argv[0], false);
  };
  int rc = SQLITE_OK;
  for (int args : {2, 3}) {
    if (rc == SQLITE_OK) rc = addFunction(db, kLike, args, like);
    if (rc == SQLITE_OK) rc = addFunction(db, "match", args, like);
  }
  if (rc == SQLITE_OK) rc = addFunction(db, kUpper, 1, upperFn);
  if (rc == SQLITE_OK) rc = addFunction(db, kLower, 1, lowerFn);
  if (rc == SQLITE_OK) rc = addFunction(db, kPosition, 2, position);
  if (rc == SQLITE_OK) rc = addFunction(db, kTrim, 3, trim);
  if (rc == SQLITE_OK) rc = registerTextFunctions(db);
  if (rc == SQLITE_OK) rc = registerComparisonFunctions(db);
  if (rc == SQLITE_OK) rc = addCollation(db, kAlphabetical, UCOL_TERTIARY);
  if (rc == SQLITE_OK) rc = addCollation(db, kNoCase, UCOL_SECONDARY);
  if (rc == SQLITE_OK) rc = addSortKey(db, kSortKey, UCOL_TERTIARY);
  if (rc == SQLITE_OK) rc = addSortKey(db, kNoCaseSortKey, UCOL_SECONDARY);
  if (rc == SQLITE_OK) rc = registerFormFunctions(db);
  return rc;
}

}  // namespace engine
