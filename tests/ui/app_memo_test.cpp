// The query box's two line lists: lines as shown (wrapped pieces count) and lines as typed.
#include <gtest/gtest.h>

#include <QTest>

#include "forms/TMemo.h"

namespace {

TEST(MemoLines, ShownAndTypedLines) {
  const QString longLine =
      "SELECT * FROM grabli.db WHERE PhoneName = 'a long name that does not fit the box at all "
      "and wraps'";
  const struct {
    QString text;
    int shownCount;
    QStringList typed;
  } cases[] = {
      {"", 0, {}},
      {"\n", 1, {""}},
      {"Запит\n", 1, {"Запит"}},
      {"a\nb", 2, {"a", "b"}},
      {"a\n\n", 2, {"a", ""}},
      {longLine + "\n", 2, {longLine}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    TMemo memo;
    // A fixed font and box size make wrapping predictable: the long line wraps into exactly two
    // shown lines.
    QFont font("Liberation Sans");
    font.setPixelSize(13);
    memo.setFont(font);
    memo.setFixedSize(505, 89);
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    memo.setPlainText(c.text);
    EXPECT_EQ(memo.hardLines(), c.typed);
    EXPECT_EQ(memo.lines().size(), c.shownCount) << memo.lines().join('|').toStdString();
    // The shown pieces put together give the typed text back.
    EXPECT_EQ(memo.lines().join(""), c.typed.join(""));
  }
}

TEST(MemoLines, AppendStartsOnANewLineAndStaysOutOfTheUndoHistory) {
  TMemo memo;
  memo.show();
  memo.setFocus();
  QTest::keyClicks(&memo, "typed");
  ASSERT_TRUE(memo.document()->isUndoAvailable());
  memo.appendLine("next");
  // The appended line starts on a new line after the typed text, and a line break follows it.
  EXPECT_EQ(memo.toPlainText(), "typed\nnext\n");
  // No undo is left after the append, though typing had made one available.
  EXPECT_FALSE(memo.document()->isUndoAvailable());
  memo.clearLines();
  EXPECT_EQ(memo.toPlainText(), "");
  EXPECT_TRUE(memo.lines().isEmpty());
}

}  // namespace
