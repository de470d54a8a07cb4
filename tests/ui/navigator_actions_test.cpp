// What the navigator's buttons do to real data: delete after the confirmation (answered every
// way), delete during an insertion, refresh of a modified record, and failures that reach the
// caller unchanged.
#include <QMessageBox>

#include "navigator_fixture.h"

namespace {

using navtest::NavigatorOnData;

// One way to answer the delete confirmation. name becomes the test's suffix, give answers the box,
// and deletes is the expected outcome.
struct DeleteAnswer {
  const char* name;
  std::function<void(QMessageBox*)> give;
  bool deletes;
};

class NavigatorDelete : public NavigatorOnData,
                        public ::testing::WithParamInterface<DeleteAnswer> {};

// Next moves to the record with key 2. A confirmed delete leaves key 3 current, while a declined
// one keeps key 2. Reopening the table counts what was really stored.
TEST_P(NavigatorDelete, DeletesOnlyWhenAnsweredOk) {
  openPhones(3);
  navtest::clickOn(button(nbNext));
  bool asked = false;
  // Held in a named variable so the answering object lives until the test ends.
  const auto answering = navtest::answerBox(GetParam().give, &asked);
  navtest::clickOn(button(nbDelete));
  EXPECT_TRUE(asked);
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_EQ(key(), GetParam().deletes ? 3 : 2);
  open("SELECT * FROM " + table_ + " ORDER BY Keyyy");
  EXPECT_EQ(query.recordCount(), GetParam().deletes ? 2 : 3);
  EXPECT_TRUE(editor->hasFocus());
}

// OK and Enter confirm the delete. Cancel, Escape and closing the box all decline it.
INSTANTIATE_TEST_SUITE_P(
    Answers, NavigatorDelete,
    ::testing::Values(
        DeleteAnswer{"Ok", [](QMessageBox* b) { navtest::boxButton(b, "OK")->click(); }, true},
        DeleteAnswer{"Enter", [](QMessageBox* b) { navtest::keyOnBox(b, Qt::Key_Return); }, true},
        DeleteAnswer{"Cancel", [](QMessageBox* b) { navtest::boxButton(b, "Cancel")->click(); },
                     false},
        DeleteAnswer{"Escape", [](QMessageBox* b) { navtest::keyOnBox(b, Qt::Key_Escape); }, false},
        DeleteAnswer{"Closed", [](QMessageBox* b) { b->close(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Confirming Delete during an insertion cancels the insertion and deletes nothing: key 2 is
// current again and the table still has 3 records.
TEST_F(NavigatorOnData, DeleteDuringAnInsertionCancelsIt) {
  openPhones(3);
  navtest::clickOn(button(nbNext));
  navtest::clickOn(button(nbInsert));
  query.fieldByName("Keyyy")->setAsInteger(99);
  // During the insertion the bar offers Post and Cancel in place of Edit.
  ASSERT_EQ(enabled(), "First Prior Next Last Insert Delete Post Cancel Refresh");
  bool asked = false;
  const auto answering =
      navtest::answerBox([](QMessageBox* b) { navtest::boxButton(b, "OK")->click(); }, &asked);
  navtest::clickOn(button(nbDelete));
  EXPECT_TRUE(asked);
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_EQ(key(), 2);
  EXPECT_EQ(enabled(), "First Prior Next Last Insert Delete Edit Refresh");
  open("SELECT Keyyy FROM " + table_ + " ORDER BY Keyyy");
  EXPECT_EQ(query.recordCount(), 3);
}

TEST_F(NavigatorOnData, WithoutConfirmDeleteNoBoxIsShown) {
  openPhones(3);
  // With confirmation off, Delete removes the current record (key 1) at once, and key 2 becomes
  // current.
  bar->setConfirmDelete(false);
  bool asked = false;
  const auto answering = navtest::answerBox([](QMessageBox* b) { b->reject(); }, &asked);
  navtest::clickOn(button(nbDelete));
  EXPECT_FALSE(asked);
  EXPECT_EQ(key(), 2);
}

// Refresh during an edit posts the change first. The new name survives both the refresh and a
// fresh query on Keyyy = 2.
TEST_F(NavigatorOnData, RefreshPostsAModifiedRecordFirst) {
  openPhones(3);
  navtest::clickOn(button(nbNext));
  navtest::clickOn(button(nbEdit));
  query.fieldByName("PhoneName")->setAsString("changed");
  ASSERT_TRUE(query.modified());
  navtest::clickOn(button(nbRefresh));
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_EQ(enabled(), "First Prior Next Last Insert Delete Edit Refresh");
  EXPECT_EQ(query.fieldByName("PhoneName")->asString(), "changed");
  open("SELECT PhoneName FROM " + table_ + " WHERE Keyyy = 2");
  EXPECT_EQ(query.fieldByName("PhoneName")->asString(), "changed");
}

TEST_F(NavigatorOnData, RefreshSeesChangesMadeElsewhere) {
  openPhones(2);
  TQuery other("Query2");
  other.setDatabaseName("STANDARD1");
  // The UPDATE runs through a second query. Because it returns no result set, Open throws
  // ENoResultSet, and the test then expects the row to be renamed.
  other.SQL().setText("UPDATE " + table_ + " SET PhoneName = 'renamed' WHERE Keyyy = 1");
  EXPECT_THROW(other.Open(), ENoResultSet);
  // The first query keeps the old name until Refresh rereads it.
  EXPECT_EQ(query.fieldByName("PhoneName")->asString(), "phone 1");
  navtest::clickOn(button(nbRefresh));
  EXPECT_EQ(query.fieldByName("PhoneName")->asString(), "renamed");
}

// A failing operation leaves the click unchanged for the application object to show; the data
// set keeps its state and the buttons show it.
TEST_F(NavigatorOnData, FailuresReachTheCallerUnchanged) {
  openPhones(2, true);
  // Calls the bar directly rather than through the mouse, so the exception reaches the test.
  bar->click(nbInsert);
  query.fieldByName("Keyyy")->setAsInteger(7);
  try {
    bar->click(nbPost);
    ADD_FAILURE() << "Post of a record without its required field succeeded";
  } catch (const EDatabaseError& e) {
    // The exception's message carries no final period.
    EXPECT_EQ(e.message(), "Field 'Model' must have a value");
  }
  EXPECT_EQ(query.state(), dsInsert);
  EXPECT_EQ(enabled(), "Next Last Insert Delete Post Cancel Refresh");
  // A move settles the modified record first, so it fails the same way and does not move.
  EXPECT_THROW(bar->click(nbLast), EDatabaseError);
  EXPECT_EQ(query.state(), dsInsert);
  // Cancel is the way out of the failed insertion; it returns the data set to browse.
  bar->click(nbCancel);
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_EQ(enabled(), "First Prior Next Last Insert Delete Edit Refresh");
}

// Through the mouse, the same failure reaches the application object's error box and the bar
// goes on working.
TEST_F(NavigatorOnData, ClickFailuresGoToTheErrorBox) {
  openPhones(2, true);
  navtest::clickOn(button(nbInsert));
  query.fieldByName("Keyyy")->setAsInteger(7);
  QString shown;
  bool failed = false;
  // Captures the text the error box would show. It carries a final period, unlike the exception's
  // message.
  const auto answering = navtest::answerErrorBox(&shown, &failed);
  navtest::clickOn(button(nbPost));
  EXPECT_TRUE(failed);
  EXPECT_EQ(shown, "Field 'Model' must have a value.");
  EXPECT_EQ(query.state(), dsInsert);
  // After the failure the bar still works: Cancel leaves the insertion.
  navtest::clickOn(button(nbCancel));
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_EQ(enabled(), "First Prior Next Last Insert Delete Edit Refresh");
}

}  // namespace
