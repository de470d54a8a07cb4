// Ordered results that no index gives: the first records, the end, pages back from the end, a
// jump into the middle and a re-read give the records and numbers of SQLite's own full ORDER BY
// of the same file (ties by rowid, no value where SQLite puts it, Ukrainian text in the
// alphabet's order), before the background sort has handed anything over, while it does, and
// after it has finished; an edited sort value keeps its place until re-read.
#include <sqlite3.h>

#include "engine/sql/text_rules.h"
#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// Words whose alphabetical order differs from their code points' (ґ after г, є after е, і and ї
// after и, the apostrophe), in both cases, with repeats.
constexpr const char* kWords[] = {
    "ґанок", "гусак", "Ґава",     "дім",   "єнот",     "Єва",    "ечка", "ікра",   "їжак",
    "йод",   "иній",  "м'ята",    "мавка", "мята",     "кіт",    "Кіт",  "ялина",  "яблуко",
    "zebra", "Apple", "апостроф", "Іван",  "Їжак",     "ґ",      "г",    "ящірка", "ь",
    "ЬЬ",    "юнь",   "ява",      "ёж",    "лев'ятко", "левятко"};
constexpr int kWordCount = sizeof kWords / sizeof *kWords;

class SortedOrderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Records enough that the middle lies far from both ends: p repeats (ties) and is missing
    // in some records, x holds words, digits and no value side by side.
    ASSERT_EQ(exec("CREATE TABLE u.db (k AUTOINC, w VARCHAR(20), p FLOAT, x VARCHAR(10))"),
              code::ok)
        << errors();
    std::string words = "WITH words(i, t) AS (VALUES ";
    for (int i = 0; i < kWordCount; ++i) {
      std::string quoted;
      for (const char* p = kWords[i]; *p; ++p)
        quoted += *p == '\'' ? std::string("''") : std::string(1, *p);
      words += (i ? ", (" : "(") + std::to_string(i) + ", '" + quoted + "')";
    }
    words += ")";
    ASSERT_EQ(exec("INSERT INTO u.db (w, p, x) " + words +
                   ", s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 3000) "
                   "SELECT CASE WHEN n % 29 = 0 THEN NULL ELSE (SELECT t FROM words WHERE i = n * "
                   "7 % " +
                   std::to_string(kWordCount) +
                   ") END, CASE WHEN n % 13 = 0 THEN NULL ELSE n * 7919 % 97 / 2.0 END, CASE n "
                   "% 5 WHEN 0 THEN NULL WHEN 1 THEN 'сім' WHEN 2 THEN 'Ab' ELSE CAST(n % 23 AS VARCHAR(10)) END "
                   "FROM s"),
              code::ok)
        << errors();
    ASSERT_EQ(exec("DELETE FROM u.db WHERE k % 41 = 7"), code::ok) << errors();
    ASSERT_EQ(sqlite3_open_v2(file("u.db").c_str(), &raw_, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    ASSERT_EQ(registerTextRules(raw_), SQLITE_OK);  // the engine's own collations
  }
  void TearDown() override {
    sqlite3_close(raw_);
    EngineTest::TearDown();
  }
  // SQLite's full result: the key of every record, in order.
  std::vector<std::string> rawKeys(const std::string& tail) {
    std::vector<std::string> keys;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, ("SELECT k FROM u" + tail).c_str(), -1, &s, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw_);
    while (sqlite3_step(s) == SQLITE_ROW)
      keys.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return keys;
  }
  // Background pieces: `pieces` of them, or (-1) until the sort is handed over.
  static void advance(Cursor& c, int pieces) {
    bool finished = false;
    for (int i = 0; (pieces < 0 || i < pieces) && !finished; ++i)
      ASSERT_EQ(c.backgroundStep(finished), code::ok);
  }
  sqlite3* raw_ = nullptr;
};

TEST_F(SortedOrderTest, MovesAgreeWithSqlitesFullOrder) {
  struct Case {
    const char* query;  // after SELECT k, w, p, x FROM u.db
    const char* raw;    // after SELECT k FROM u
  } cases[] = {
      {" ORDER BY w", " ORDER BY w COLLATE TARVELIN_UK, rowid"},
      {" ORDER BY w DESC", " ORDER BY w COLLATE TARVELIN_UK DESC, rowid DESC"},
      {" ORDER BY p", " ORDER BY p, rowid"},
      {" ORDER BY p DESC, w", " ORDER BY p DESC, w COLLATE TARVELIN_UK, rowid"},
      {" WHERE p > 10 ORDER BY w, p DESC",
       " WHERE p > 10 ORDER BY w COLLATE TARVELIN_UK, p DESC, rowid DESC"},
      {" ORDER BY x, w DESC",
       " ORDER BY x COLLATE TARVELIN_UK, w COLLATE TARVELIN_UK DESC, "
       "rowid DESC"},
      {" ORDER BY w COLLATE NOCASE", " ORDER BY w COLLATE TARVELIN_NOCASE, rowid"},
      {" ORDER BY length(w) DESC, p", " ORDER BY length(w) DESC, p, rowid"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    const std::vector<std::string> want = rawKeys(k.raw);
    const auto total = static_cast<std::int64_t>(want.size());
    ASSERT_GT(total, 1000);
    const struct Move {
      Step op;
      std::int64_t n;  // the number for ReadAt and SeqNo; where it lands for the others
    } moves[] = {
        {ReadAt, 1},
        {SeqNo, 2},
        {Next, 3},
        {SeqNo, 129},
        {Prior, 128},
        {Last, total},
        {Prior, total - 1},
        {SeqNo, total - 70},
        {SeqNo, total - 700},
        {Next, total - 699},
        {SeqNo, total / 2},
        {Prior, total / 2 - 1},
        {Reread, total / 2 - 1},
        {ReadAt, total},
        {SeqNo, 300},
    };
    for (int pieces : {0, 2, -1}) {
      SCOPED_TRACE(pieces);
      auto c = open(std::string("SELECT k, w, p, x FROM u.db") + k.query);
      ASSERT_TRUE(c->isLive());
      EXPECT_TRUE(c->isCountExact());
      EXPECT_EQ(countOf(*c), total);
      ASSERT_NO_FATAL_FAILURE(advance(*c, pieces));
      for (const Move& m : moves) {
        SCOPED_TRACE(m.n);
        Record r;
        ASSERT_NO_FATAL_FAILURE(step(*c, m.op, m.n, r));
        if (m.op != ReadAt) {
          EXPECT_EQ(seqOf(*c), m.n);
        }
        EXPECT_EQ(text(r[0]), want[static_cast<std::size_t>(m.n - 1)]);
        EXPECT_EQ(countOf(*c), total);
      }
      // Whatever was read before, the whole result follows in order.
      ASSERT_NO_FATAL_FAILURE(advance(*c, -1));
      std::vector<std::string> got;
      Record r;
      ASSERT_EQ(c->setToBegin(), code::ok);
      while (c->next(&r) == code::ok) got.push_back(text(r[0]));
      EXPECT_EQ(got, want);
    }
  }
}

// The order of the alphabet itself, ties included (equal words by their rowids), as the
// background sort's keys give it: the words stand past the first screen's records.
TEST_F(SortedOrderTest, UkrainianWordsFollowTheAlphabet) {
  ASSERT_EQ(exec("CREATE TABLE a.db (k AUTOINC, w VARCHAR(20))"), code::ok) << errors();
  ASSERT_EQ(exec("INSERT INTO a.db (w) VALUES ('їжак'), ('ґанок'), ('гусак'), ('м''ята'), "
                 "('мавка'), ('єнот'), ('ечка'), ('ікра'), ('иній'), ('ґанок'), ('Гусак')"),
            code::ok)
      << errors();
  // Records without a value before them, and far more after them than a screen.
  ASSERT_EQ(exec("INSERT INTO a.db (w) WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                 "FROM s WHERE n < 800) SELECT CASE WHEN n <= 200 THEN NULL ELSE 'я' || n END "
                 "FROM s"),
            code::ok)
      << errors();
  auto c = open("SELECT w, k FROM a.db ORDER BY w");
  std::vector<std::string> words;
  Record r;
  ASSERT_EQ(c->setToSeqNo(200), code::ok) << errors();
  while (words.size() < 11 && c->next(&r) == code::ok) words.push_back(text(r));
  // Г before Ґ, Е before Є, И before І before Ї, lower case first, the apostrophe before letters.
  EXPECT_EQ(words, (std::vector<std::string>{"гусак|3", "Гусак|11", "ґанок|2", "ґанок|10",
                                             "ечка|7", "єнот|6", "иній|9", "ікра|8", "їжак|1",
                                             "м'ята|4", "мавка|5"}));
}

// A record whose sort value is edited before the background sort is done stays where it was
// (and its neighbours keep their numbers) until the result is read again.
TEST_F(SortedOrderTest, AnEditedSortValueKeepsItsPlaceUntilReread) {
  const auto total = static_cast<std::int64_t>(rawKeys("").size());
  for (std::int64_t at : {std::int64_t{5}, total - 3}) {
    SCOPED_TRACE(at);
    const std::vector<std::string> want = rawKeys(" ORDER BY w COLLATE TARVELIN_UK, rowid");
    auto c = open("SELECT w, k FROM u.db ORDER BY w");
    ASSERT_EQ(c->setToSeqNo(at), code::ok) << errors();
    Record r;
    ASSERT_EQ(c->lockRecord(r), code::ok) << errors();
    const std::string edited = at == 5 ? "яяя" : "";  // to the far end, or the first text
    r[0] = edited;
    ASSERT_EQ(c->modifyRecord(r, {true, false}), code::ok) << errors();
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r[0]), edited);
    EXPECT_EQ(text(r[1]), want[static_cast<std::size_t>(at - 1)]);
    EXPECT_EQ(seqOf(*c), at);
    for (std::int64_t n : {std::int64_t{1}, at - 1, at + 1, total / 2, total}) {
      if (n < 1 || n > total || n == at) continue;
      SCOPED_TRACE(n);
      ASSERT_EQ(c->readAt(n, r), code::ok);
      EXPECT_EQ(text(r[1]), want[static_cast<std::size_t>(n - 1)]);
    }
    ASSERT_EQ(c->reread(), code::ok) << errors();
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r[0]), edited);
    const std::vector<std::string> now = rawKeys(" ORDER BY w COLLATE TARVELIN_UK, rowid");
    EXPECT_EQ(text(r[1]), now[static_cast<std::size_t>(seqOf(*c) - 1)]);
    EXPECT_NE(seqOf(*c), at);
  }
}

}  // namespace
}  // namespace enginetest
