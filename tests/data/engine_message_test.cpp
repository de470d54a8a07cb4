// The messages of failed engine calls, built from the engine's texts and error entries.
#include <gtest/gtest.h>

#include <map>

#include "data/TSession.h"

namespace {

// Looks the code up in a fixed table of three texts and returns an empty string for any other
// code. The "no text at all" and "unknown code" cases rely on that empty result and expect the
// "Engine error $XXXX" fallback. The key 0x2a01 is the same number as 0x2A01, so the upper-case
// case also finds its text.
std::string codeText(engine::Code code) {
  static const std::map<engine::Code, std::string> texts = {
      {0x2701, "Invalid use of keyword."},
      {0x2601, "Table does not exist."},
      {0x2A01, "Cannot modify a read-only result."},
  };
  auto it = texts.find(code);
  return it == texts.end() ? std::string() : it->second;
}

// started false means the engine failed while starting. Those cases expect the fixed start-up text
// with the code as four upper-case hex digits, even when entries are given.
struct MessageCase {
  const char* what;
  engine::Code code;
  bool started;
  std::vector<engine::ErrorEntry> entries;
  std::string message;
};

TEST(EngineMessage, BuiltFromCodeTextAndEntries) {
  // The second member of an entry is 0 for an engine entry and nonzero for a native one. An engine
  // entry with empty context adds its code's text, while a native entry adds only its context.
  // Contexts are trimmed, and a line equal to an earlier one regardless of case is dropped: "TABLE
  // DOES NOT EXIST." repeats the code text, and "X.DB" repeats "x.db".
  const MessageCase cases[] = {
      {"start failed",
       0x2102,
       false,
       {{0x2102, 0, "bad line 3"}},
       "An error occurred while attempting to initialize the database engine "
       "(error $2102)"},
      {"upper-case hex",
       0x2a01,
       false,
       {},
       "An error occurred while attempting to initialize the database engine "
       "(error $2A01)"},
      {"code text only", 0x2601, true, {}, "Table does not exist."},
      {"code text then entry contexts",
       0x2701,
       true,
       {{0x2701, 0, "  Token: FROMM  "}, {0x2701, 0, "Line Number: 1"}},
       "Invalid use of keyword.\r\nToken: FROMM\r\nLine Number: 1"},
      {"native entries add no code text",
       0x2701,
       true,
       {{0x2601, 1, "no such table: x"}},
       "Invalid use of keyword.\r\nno such table: x"},
      {"engine entries add their code's text",
       0x2701,
       true,
       {{0x2601, 0, ""}},
       "Invalid use of keyword.\r\nTable does not exist."},
      {"repeats shown once, ignoring case",
       0x2601,
       true,
       {{0x2601, 0, "TABLE DOES NOT EXIST."}, {0x2A01, 0, "x.db"}, {0x2A01, 5, "X.DB"}},
       "Table does not exist.\r\nCannot modify a read-only result.\r\nx.db"},
      {"no text at all", 0x2F02, true, {{0x2F02, 3, "   "}}, "Engine error $2F02"},
      {"unknown code, no entries", 0x00ab, true, {}, "Engine error $00AB"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Serves entries by 1-based index and returns false for any n outside 1..size, so a case with
    // no entries answers false from the first call.
    const auto entry = [&](int n, engine::ErrorEntry& out) {
      if (n < 1 || n > static_cast<int>(c.entries.size())) return false;
      out = c.entries[static_cast<size_t>(n - 1)];
      return true;
    };
    EXPECT_EQ(engineErrorMessage(c.code, c.started, entry, codeText), c.message);
  }
}

}  // namespace
