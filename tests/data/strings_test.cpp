// The statement line list: its text and its change notices (a whole-list copy is one change).
#include <gtest/gtest.h>

#include "data/TStrings.h"

namespace {

TEST(Strings, TextEndsEveryLineWithCrLf) {
  TStrings lines;
  EXPECT_EQ(lines.text(), "");
  lines.assign({"SELECT *", "", "FROM grabli.db"});
  EXPECT_EQ(lines.text(), "SELECT *\r\n\r\nFROM grabli.db\r\n");
}

TEST(Strings, SetTextSplitsAtEveryLineBreakKind) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"\r\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TStrings lines;
    lines.setText(c.text);
    EXPECT_EQ(lines.lines(), c.lines);
  }
}

TEST(Strings, ChangeNoticesCountOnePerChange) {
  TStrings lines;
  int notices = 0;
  lines.setOnChange([&] { ++notices; });

  lines.clear();  // already empty: no change
  EXPECT_EQ(notices, 0);
  lines.assign({"a", "b", "c"});  // one copy, one notice
  EXPECT_EQ(notices, 1);
  lines.assign({"a", "b", "c"});  // the same text again is still a change
  EXPECT_EQ(notices, 2);
  lines.clear();
  EXPECT_EQ(notices, 3);
  lines.add("x");
  lines.insert(0, "w");
  lines.setLine(1, "y");
  lines.remove(0);
  EXPECT_EQ(notices, 7);
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"y"});

  lines.beginUpdate();
  lines.add("1");
  lines.add("2");
  EXPECT_EQ(notices, 7);
  lines.endUpdate();
  EXPECT_EQ(notices, 8);
}

TEST(Strings, AssignFromItselfKeepsTheLines) {
  TStrings lines;
  lines.assign({"a", "b"});
  lines.assign(lines);
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
