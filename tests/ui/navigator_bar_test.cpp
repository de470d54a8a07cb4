// The navigator bar without an open result: button layout, the disabled start, hints on
// disabled buttons, and the keyboard mark and focus rules.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include "browse/TDBNavigator.h"
#include "data/TDataSource.h"
#include "data/TQuery.h"
#include "navigator_support.h"

namespace {

// Ten hints, one per button in TNavigateBtn order; DisabledButtonsShowTheirHints reads them as
// kHints[which], so their order must follow the enum's.
const QStringList kHints = {"Перший запис", "Попередній", "Наступний",  "Останній запис",
                            "Вставити",     "Видалити",   "Редагувати", "Зберегти",
                            "Відмінити",    "Обновити"};

// Builds a button set with only the listed buttons turned on, each enum value naming its own bit.
TNavButtonSet setOf(std::initializer_list<TNavigateBtn> list) {
  TNavButtonSet set;
  for (TNavigateBtn b : list) set.set(b);
  return set;
}

// One layout case; its name also becomes the test name's suffix through the lambda of
// INSTANTIATE_TEST_SUITE_P.
struct LayoutCase {
  const char* name;
  TNavButtonSet visible;
  std::vector<std::pair<int, int>> spans;  // left and width of each shown button, in order
};

class NavigatorLayout : public ::testing::TestWithParam<LayoutCase> {};

// On a 610 by 33 bar, each button is shown exactly when its bit is set, and each shown button
// fills the full height from y 0. Their left and width pairs, taken in enum order, must equal the
// case's spans.
TEST_P(NavigatorLayout, ShownButtonsShareTheBarWithoutGaps) {
  TDBNavigator bar;
  bar.resize(610, 33);
  bar.setVisibleButtons(GetParam().visible);
  bar.show();
  std::vector<std::pair<int, int>> spans;
  // Hidden buttons add no entry, so spans gets one pair per shown button, in enum order.
  for (int i = 0; i < kNavButtonCount; ++i) {
    QWidget* button = bar.button(static_cast<TNavigateBtn>(i));
    EXPECT_EQ(button->isVisible(), GetParam().visible.test(i)) << i;
    if (!button->isVisible()) continue;
    EXPECT_EQ(button->y(), 0);
    EXPECT_EQ(button->height(), 33);
    spans.emplace_back(button->x(), button->width());
  }
  EXPECT_EQ(spans, GetParam().spans);
}

// The 610 pixels are split among the shown buttons, each starting where the previous one ends: ten
// buttons get 61 each, four get 152, 153, 152 and 153, and three get 203, 203 and 204, so the last
// one always ends at 610.
INSTANTIATE_TEST_SUITE_P(Visible, NavigatorLayout,
                         ::testing::Values(LayoutCase{"AllTen",
                                                      TNavButtonSet().set(),
                                                      {{0, 61},
                                                       {61, 61},
                                                       {122, 61},
                                                       {183, 61},
                                                       {244, 61},
                                                       {305, 61},
                                                       {366, 61},
                                                       {427, 61},
                                                       {488, 61},
                                                       {549, 61}}},
                                           LayoutCase{
                                               "MovesOnly",
                                               setOf({nbFirst, nbPrior, nbNext, nbLast}),
                                               {{0, 152}, {152, 153}, {305, 152}, {457, 153}}},
                                           LayoutCase{"Three",
                                                      setOf({nbInsert, nbPost, nbRefresh}),
                                                      {{0, 203}, {203, 203}, {406, 204}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bar with no source and the bar whose source has an unopened query must both show every
// button disabled. The bound bar's properties are then checked for their defaults.
TEST(Navigator, AllButtonsDisabledUntilAResultIsOpen) {
  TQuery query;
  TDataSource source;
  source.setDataSet(&query);
  TDBNavigator unbound, bound;
  bound.setDataSource(&source);
  for (TDBNavigator* bar : {&unbound, &bound}) {
    for (int i = 0; i < kNavButtonCount; ++i)
      EXPECT_FALSE(bar->button(static_cast<TNavigateBtn>(i))->isEnabled()) << i;
    bar->click(nbNext);  // a click on a closed data set does nothing and raises nothing
  }
  // The getter gives back the very pointer that was set.
  EXPECT_EQ(bound.dataSource(), &source);
  EXPECT_TRUE(bound.confirmDelete());
  EXPECT_FALSE(bound.flat());
  // TNavButtonSet().set() turns every bit on, so by default all ten buttons are shown.
  EXPECT_EQ(bound.visibleButtons(), TNavButtonSet().set());
}

// Hints must appear even over disabled buttons. No data source is set, so the ASSERT finds each
// chosen button disabled.
TEST(Navigator, DisabledButtonsShowTheirHints) {
  QWidget window;
  window.resize(700, 100);
  TDBNavigator bar(&window);
  // The bar sits at an offset inside the window, and the mouse helpers map button points to window
  // coordinates.
  bar.setGeometry(24, 40, 610, 33);
  bar.setHints(kHints);
  window.show();
  // Mouse moves go to the window's handle, so the window must be exposed before any are sent.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (TNavigateBtn which : {nbFirst, nbLast, nbDelete, nbRefresh}) {
    QWidget* button = bar.button(which);
    ASSERT_FALSE(button->isEnabled());
    // The pointer goes one pixel right of the centre and then onto the centre, so it reaches the
    // centre by moving inside the button.
    navtest::moveTo(button, button->rect().center() + QPoint(1, 0));
    navtest::moveTo(button, button->rect().center());
    // Polls for up to 3000 ms until the shown tooltip text is the hint whose index is the button's
    // enum value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::text() == kHints[which]; }, 3000))
        << "no hint on " << which << ", shown: " << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::isVisible());
  }
}

// A window in keyboard order: a button, the bar, another button, like the main window's
// BitBtn1 ... DBNavigator1 ... BitBtn2.
struct BarBetweenButtons {
  // The window owns the three buttons created with it as parent and deletes them. Their creation
  // order, before, bar, after, gives the keyboard order.
  QWidget window;
  QPushButton* before = new QPushButton("before", &window);
  TDBNavigator* bar = new TDBNavigator(&window);
  QPushButton* after = new QPushButton("after", &window);

  // Lays the widgets out one above another. The window is activated because the tests wait until
  // it is active before they set the focus or send keys.
  BarBetweenButtons() {
    before->setGeometry(0, 0, 100, 30);
    bar->setGeometry(0, 40, 610, 33);
    after->setGeometry(0, 80, 100, 30);
    window.resize(620, 120);
    window.show();
    window.activateWindow();
  }
};

// Tab from before and Backtab from after both pass over the bar. The bar gets the focus only
// through setFocus, and a Tab from there goes on to after.
TEST(Navigator, TabPassesTheBarBy) {
  BarBetweenButtons w;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  w.before->setFocus();
  QTest::keyClick(w.before, Qt::Key_Tab);
  EXPECT_TRUE(w.after->hasFocus());
  QTest::keyClick(w.after, Qt::Key_Backtab);
  EXPECT_TRUE(w.before->hasFocus());

  w.bar->setFocus();  // as a neighbouring button's arrow key does
  ASSERT_TRUE(w.bar->hasFocus());
  QTest::keyClick(w.bar, Qt::Key_Tab);
  EXPECT_TRUE(w.after->hasFocus());
}

// With no data nbNext is disabled, so the real click neither takes the focus from after nor moves
// the mark off its start on nbFirst.
TEST(Navigator, ClickingTheBarLeavesTheFocusWhereItWas) {
  BarBetweenButtons w;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  w.after->setFocus();
  navtest::clickOn(w.bar->button(nbNext));
  EXPECT_TRUE(w.after->hasFocus());
  EXPECT_EQ(w.bar->markedButton(), nbFirst);  // a disabled button takes no press
}

// A mark case: the shown buttons, the keys pressed on the bar in order, and the button that should
// be marked afterwards.
struct MarkCase {
  const char* name;
  TNavButtonSet visible;
  std::vector<Qt::Key> keys;
  TNavigateBtn marked;
};

class NavigatorMark : public ::testing::TestWithParam<MarkCase> {};

// The visible set is applied before the bar gets the focus. Each key is then sent to the bar, and
// the bar must keep the focus throughout.
TEST_P(NavigatorMark, ArrowKeysMoveTheMarkAcrossShownButtons) {
  BarBetweenButtons w;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  w.bar->setVisibleButtons(GetParam().visible);
  w.bar->setFocus();
  for (Qt::Key key : GetParam().keys) QTest::keyClick(w.bar, key);
  EXPECT_EQ(w.bar->markedButton(), GetParam().marked);
  EXPECT_TRUE(w.bar->hasFocus());  // the bar keeps its arrow keys
}

// Twelve Rights are more than the ten buttons, so the mark stops on nbRefresh. With only First,
// Insert and Post shown, two Rights go First, Insert, Post. Up and Down leave the mark where one
// Right put it, on nbPrior.
INSTANTIATE_TEST_SUITE_P(
    Keys, NavigatorMark,
    ::testing::Values(
        MarkCase{"StartsOnFirst", TNavButtonSet().set(), {}, nbFirst},
        MarkCase{"LeftStopsAtTheStart", TNavButtonSet().set(), {Qt::Key_Left}, nbFirst},
        MarkCase{"RightMoves", TNavButtonSet().set(), {Qt::Key_Right, Qt::Key_Right}, nbNext},
        MarkCase{"RightThenLeft",
                 TNavButtonSet().set(),
                 {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left},
                 nbPrior},
        MarkCase{"RightStopsAtTheEnd", TNavButtonSet().set(),
                 std::vector<Qt::Key>(12, Qt::Key_Right), nbRefresh},
        MarkCase{"UpAndDownDoNothing",
                 TNavButtonSet().set(),
                 {Qt::Key_Right, Qt::Key_Up, Qt::Key_Down},
                 nbPrior},
        MarkCase{"HiddenButtonsSkipped",
                 setOf({nbFirst, nbInsert, nbPost}),
                 {Qt::Key_Right, Qt::Key_Right},
                 nbPost},
        MarkCase{"SpaceOnDisabledDoesNothing", TNavButtonSet().set(), {Qt::Key_Space}, nbFirst}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the button pictures. While the bar has the focus, only the marked button differs from
// its idle picture, and a Right moves that difference to nbPrior. Once the focus leaves, nbPrior
// looks idle again.
TEST(Navigator, FocusRectangleOnlyWhileTheBarHasTheFocus) {
  BarBetweenButtons w;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  w.before->setFocus();
  // The idle pictures are taken while before has the focus, so no button on the bar is drawn with
  // the focus mark.
  const QImage markedIdle = w.bar->button(nbFirst)->grab().toImage();
  const QImage otherIdle = w.bar->button(nbPrior)->grab().toImage();
  w.bar->setFocus();
  EXPECT_NE(w.bar->button(nbFirst)->grab().toImage(), markedIdle);
  EXPECT_EQ(w.bar->button(nbPrior)->grab().toImage(), otherIdle);
  QTest::keyClick(w.bar, Qt::Key_Right);
  EXPECT_EQ(w.bar->button(nbFirst)->grab().toImage(), markedIdle);
  EXPECT_NE(w.bar->button(nbPrior)->grab().toImage(), otherIdle);
  w.after->setFocus();
  EXPECT_EQ(w.bar->button(nbPrior)->grab().toImage(), otherIdle);
}

}  // namespace
