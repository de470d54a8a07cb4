// Which navigator buttons are enabled as the user works through real results: the typical
// sequence on a live result, a read-only result, an empty and a one-record result, and the
// step back to the first record. Clicks are real mouse clicks on the bar.
#include <set>

#include "navigator_fixture.h"

namespace {

using navtest::NavigatorOnData;

// One step: the button clicked, the names of the enabled buttons afterwards as enabled() writes
// them, and the expected key.
struct Step {
  // The button clicked; nbRefresh + 1 stands for "nothing: just opened".
  int click;
  std::string enabled;
  std::int64_t key;  // Keyyy of the current record afterwards; 0 when none
};
// Equal to kNavButtonCount, which is one past nbRefresh's value.
constexpr int kOpened = kNavButtonCount;

struct Scenario {
  const char* name;
  int rows;
  bool readOnly;
  std::vector<Step> steps;
};

class NavigatorEnabling : public NavigatorOnData, public ::testing::WithParamInterface<Scenario> {};

// Opens a table of s.rows phones. For a read-only case it reopens them through SELECT DISTINCT,
// and the ASSERT confirms that this result cannot be modified. Each step clicks its button, unless
// it is kOpened, and then checks the enabled buttons and the key; a key of 0 skips the key check.
TEST_P(NavigatorEnabling, ButtonsFollowTheDataSet) {
  const Scenario& s = GetParam();
  openPhones(s.rows);
  if (s.readOnly) open("SELECT DISTINCT Keyyy, PhoneName FROM " + table_ + " ORDER BY Keyyy");
  ASSERT_EQ(query.canModify(), !s.readOnly);
  int n = 0;
  for (const Step& step : s.steps) {
    // A real mouse click at the button's centre, sent through the window.
    if (step.click != kOpened) navtest::clickOn(button(static_cast<TNavigateBtn>(step.click)));
    const char* what = step.click == kOpened ? "open" : navtest::kButtonNames[step.click];
    EXPECT_EQ(enabled(), step.enabled) << "step " << n << " (" << what << ")";
    if (step.key) {
      EXPECT_EQ(key(), step.key) << "step " << n << " (" << what << ")";
    }
    ++n;
  }
  // The real clicks must leave the focus on the editor.
  EXPECT_TRUE(editor->hasFocus()) << "a bar button took the focus";
}

const std::string kAllMoves = "First Prior Next Last";

// At the first record First and Prior are off, and at the last Next and Last are off. Edit and
// Insert turn Edit off and Post and Cancel on. The Insert step's key is 0, so the blank new
// record's key is not checked, and the Cancel after it returns to key 1.
INSTANTIATE_TEST_SUITE_P(
    Results, NavigatorEnabling,
    ::testing::Values(Scenario{"TypicalLiveSequence",
                               3,
                               false,
                               {{kOpened, "Next Last Insert Delete Edit Refresh", 1},
                                {nbNext, kAllMoves + " Insert Delete Edit Refresh", 2},
                                {nbLast, "First Prior Insert Delete Edit Refresh", 3},
                                {nbEdit, "First Prior Insert Delete Post Cancel Refresh", 3},
                                // after a cancel neither flag is set, whatever the position
                                {nbCancel, kAllMoves + " Insert Delete Edit Refresh", 3},
                                {nbFirst, "Next Last Insert Delete Edit Refresh", 1},
                                {nbEdit, "Next Last Insert Delete Post Cancel Refresh", 1},
                                {nbPost, kAllMoves + " Insert Delete Edit Refresh", 1},
                                {nbInsert, kAllMoves + " Insert Delete Post Cancel Refresh", 0},
                                {nbCancel, kAllMoves + " Insert Delete Edit Refresh", 1}}},
                      Scenario{"ReadOnlyResultOnlyMoves",
                               3,
                               true,
                               {{kOpened, "Next Last", 1},
                                {nbNext, kAllMoves, 2},
                                {nbLast, "First Prior", 3},
                                {nbPrior, kAllMoves, 2}}},
                      Scenario{"EmptyLiveResultEditInserts",
                               0,
                               false,
                               {{kOpened, "Insert Edit Refresh", 0},
                                {nbEdit, "Insert Post Cancel Refresh", 0}}},
                      Scenario{"OneRecordNextSetsAtEnd",
                               1,
                               false,
                               {{kOpened, "Next Last Insert Delete Edit Refresh", 1},
                                {nbNext, "First Prior Insert Delete Edit Refresh", 1},
                                {nbPrior, "Next Last Insert Delete Edit Refresh", 1}}},
                      Scenario{"PriorBackToFirstKeepsFirstEnabled",
                               3,
                               false,
                               {{kOpened, "Next Last Insert Delete Edit Refresh", 1},
                                {nbNext, kAllMoves + " Insert Delete Edit Refresh", 2},
                                {nbPrior, kAllMoves + " Insert Delete Edit Refresh", 1},
                                {nbPrior, "Next Last Insert Delete Edit Refresh", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Edit on an empty live result starts an insert, since there is no record to edit.
TEST_F(NavigatorOnData, EmptyLiveResultEditStartsAnInsert) {
  openPhones(0);
  navtest::clickOn(button(nbEdit));
  EXPECT_EQ(query.state(), dsInsert);
}

// Disabling the source turns off every button, and a click through the bar then leaves the key at
// 1. Enabling it again restores the buttons for the first record, and closing the query turns them
// all off again.
TEST_F(NavigatorOnData, ClosingAndDisablingTheSourceDisablesAll) {
  openPhones(3);
  ASSERT_NE(enabled(), "");
  source.setEnabled(false);
  EXPECT_EQ(enabled(), "");
  bar->click(nbNext);  // nothing happens through a disabled source
  EXPECT_EQ(key(), 1);
  source.setEnabled(true);
  EXPECT_EQ(enabled(), "Next Last Insert Delete Edit Refresh");
  query.Close();
  EXPECT_EQ(enabled(), "");
}

// Two Rights mark nbNext, and Space moves from key 1 to 2. Two more Spaces go to 3 and then set
// the end, which disables nbNext. Left marks nbPrior, and Space goes back to 2.
TEST_F(NavigatorOnData, SpaceClicksTheMarkedButtonWhenEnabled) {
  openPhones(3);
  bar->setFocus();  // as the arrow key of a neighbouring button does
  QTest::keyClick(bar, Qt::Key_Right);
  QTest::keyClick(bar, Qt::Key_Right);
  ASSERT_EQ(bar->markedButton(), nbNext);
  QTest::keyClick(bar, Qt::Key_Space);
  EXPECT_EQ(key(), 2);
  QTest::keyClick(bar, Qt::Key_Space);
  QTest::keyClick(bar, Qt::Key_Space);  // sets at end; nbNext is disabled now
  EXPECT_FALSE(button(nbNext)->isEnabled());
  EXPECT_TRUE(query.eof());
  QTest::keyClick(bar, Qt::Key_Left);
  QTest::keyClick(bar, Qt::Key_Space);  // nbPrior
  EXPECT_EQ(key(), 2);
}

// A real press marks the pressed button, while the focus stays on the editor.
TEST_F(NavigatorOnData, PressingAButtonMarksIt) {
  openPhones(3);
  navtest::clickOn(button(nbLast));
  EXPECT_EQ(bar->markedButton(), nbLast);
  EXPECT_TRUE(editor->hasFocus());
}

// The picture of an enabled button holds black; a disabled one holds none, but grey and white.
TEST_F(NavigatorOnData, DisabledPicturesAreEmbossed) {
  openPhones(3);
  // Collects the distinct colours in a 19 by 19 square around the picture's centre, with alpha
  // forced to opaque so that colours compare by RGB alone.
  auto colours = [](QWidget* w) {
    const QImage image = w->grab().toImage();
    const QRect centre(image.width() / 2 - 9, image.height() / 2 - 9, 19, 19);
    std::set<QRgb> found;
    for (int y = centre.top(); y <= centre.bottom(); ++y)
      for (int x = centre.left(); x <= centre.right(); ++x)
        found.insert(image.pixel(x, y) | 0xff000000u);
    return found;
  };
  const QRgb black = qRgb(0, 0, 0), grey = qRgb(128, 128, 128), white = qRgb(255, 255, 255);
  // After the open at the first record these buttons are enabled.
  for (TNavigateBtn which : {nbNext, nbLast, nbInsert, nbRefresh}) {
    ASSERT_TRUE(button(which)->isEnabled());
    EXPECT_TRUE(colours(button(which)).count(black)) << navtest::kButtonNames[which];
  }
  // Disabled here: First and Prior at the first record, and Post and Cancel while nothing is being
  // edited.
  for (TNavigateBtn which : {nbFirst, nbPrior, nbPost, nbCancel}) {
    ASSERT_FALSE(button(which)->isEnabled());
    const auto found = colours(button(which));
    EXPECT_FALSE(found.count(black)) << navtest::kButtonNames[which];
    EXPECT_TRUE(found.count(grey) && found.count(white)) << navtest::kButtonNames[which];
  }
}

}  // namespace
