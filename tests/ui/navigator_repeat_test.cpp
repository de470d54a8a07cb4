// The repeat of nbPrior and nbNext while held, driven by its real timers (shortened delays):
// it runs while the button is down under the pointer, pauses off it, stops at the end of the
// result, and a failure stops it.
#include "navigator_fixture.h"

namespace {

using navtest::NavigatorOnData;

TEST_F(NavigatorOnData, HoldingNextRunsToTheEndAndStops) {
  openPhones(25);
  QWidget* next = button(nbNext);
  navtest::press(next, next->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !next->isEnabled(); }, 10000));
  EXPECT_EQ(key(), 25);
  EXPECT_TRUE(query.eof());
  navtest::release(next, next->rect().center());  // a disabled button clicks nothing
  EXPECT_EQ(key(), 25);
  EXPECT_TRUE(editor->hasFocus());
}

TEST_F(NavigatorOnData, RepeatPausesOffTheButtonAndTheReleaseClicksOnce) {
  openPhones(200);
  QWidget* next = button(nbNext);
  navtest::press(next, next->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return key() >= 3; }, 10000));

  navtest::moveTo(next, QPoint(next->width() / 2, -20));  // held, but off the button
  const std::int64_t held = key();
  QTest::qWait(100);  // ten repeat intervals
  EXPECT_EQ(key(), held);

  navtest::moveTo(next, next->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return key() >= held + 2; }, 10000));
  const std::int64_t before = key();
  navtest::release(next, next->rect().center());
  EXPECT_EQ(key(), before + 1);
  QTest::qWait(100);
  EXPECT_EQ(key(), before + 1);
}

TEST_F(NavigatorOnData, HoldingPriorRunsBackwards) {
  openPhones(6);
  bar->click(nbLast);
  QWidget* prior = button(nbPrior);
  navtest::press(prior, prior->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !prior->isEnabled(); }, 10000));
  navtest::release(prior, prior->rect().center());
  EXPECT_EQ(key(), 1);
  EXPECT_TRUE(query.bof());
}

TEST_F(NavigatorOnData, ReleaseOffTheButtonDoesNotClick) {
  openPhones(3);
  bar->setRepeatDelays(60000, 60000);
  QWidget* next = button(nbNext);
  navtest::press(next, next->rect().center());
  navtest::moveTo(next, QPoint(-5, 5));
  navtest::release(next, QPoint(-5, 5));
  EXPECT_EQ(key(), 1);
}

// A failure during the repeat goes to the error box; the repeat stops there and the button
// springs back.
TEST_F(NavigatorOnData, AFailureStopsTheRepeat) {
  openPhones(5, true);
  bar->click(nbInsert);
  query.fieldByName("Keyyy")->setAsInteger(7);  // modified, with Model still empty
  QWidget* next = button(nbNext);
  const QImage up = next->grab().toImage();
  QString shown;
  bool failed = false;
  const auto answering = navtest::answerErrorBox(&shown, &failed);
  navtest::press(next, next->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return failed; }, 5000));
  EXPECT_EQ(shown, "Field 'Model' must have a value.");
  EXPECT_EQ(next->grab().toImage(), up);

  bool again = false;
  const auto answeringAgain = navtest::answerErrorBox(&shown, &again);
  QTest::qWait(100);  // ten repeat intervals
  EXPECT_FALSE(again);
  navtest::release(next, next->rect().center());
  EXPECT_FALSE(again);
  EXPECT_EQ(query.state(), dsInsert);
}

}  // namespace
