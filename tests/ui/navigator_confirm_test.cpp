// The delete confirmation box: its look, where it appears, and which answers mean "delete".
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "browse/DeleteConfirmation.h"
#include "navigator_support.h"

namespace {

// One answer: give acts on the box once it is up, and deletes is what ask() must return
// afterwards.
struct Answer {
  const char* name;
  std::function<void(QMessageBox*)> give;
  bool deletes;
};

class DeleteConfirmationAnswers : public ::testing::TestWithParam<Answer> {};

// answering keeps the polling timer alive for the whole of ask(). seen shows that the box really
// came up and was answered.
TEST_P(DeleteConfirmationAnswers, OnlyOkMeansDelete) {
  bool seen = false;
  const auto answering = navtest::answerBox(GetParam().give, &seen);
  EXPECT_EQ(DeleteConfirmation::ask(), GetParam().deletes);
  EXPECT_TRUE(seen);
}

// Only the OK button and Enter, which goes to the focused OK, return true. Cancel, Escape and
// closing the box all return false.
INSTANTIATE_TEST_SUITE_P(
    Answers, DeleteConfirmationAnswers,
    ::testing::Values(
        Answer{"OkButton", [](QMessageBox* b) { navtest::boxButton(b, "OK")->click(); }, true},
        Answer{"Enter", [](QMessageBox* b) { navtest::keyOnBox(b, Qt::Key_Return); }, true},
        Answer{"CancelButton", [](QMessageBox* b) { navtest::boxButton(b, "Cancel")->click(); },
               false},
        Answer{"Escape", [](QMessageBox* b) { navtest::keyOnBox(b, Qt::Key_Escape); }, false},
        Answer{"Closed", [](QMessageBox* b) { b->close(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Records the box's properties while it is up, then rejects it; the checks run after ask()
// returns.
TEST(DeleteConfirmation, AsksDeleteRecordCentredOnTheScreen) {
  // An active window off the screen's centre: the box must not centre on it.
  QWidget window;
  // A 200 by 100 window at the origin puts the active window far from the screen's centre.
  window.setGeometry(0, 0, 200, 100);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  QString title, text, buttons, defaultButton;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool modal = false;
  QPoint centre;
  const auto answering = navtest::answerBox(
      [&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        modal = box->windowModality() == Qt::ApplicationModal;
        for (QAbstractButton* b : box->buttons()) buttons += b->text() + ";";
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // The frame geometry includes the title bar, and 2 pixels of Manhattan distance are
        // allowed for rounding when centring.
        centre = box->frameGeometry().center();
        box->reject();
      },
      nullptr);
  // A rejected box means no delete.
  EXPECT_FALSE(DeleteConfirmation::ask());

  EXPECT_EQ(title, "Confirm");
  EXPECT_EQ(text, "Delete record?");
  EXPECT_EQ(icon, QMessageBox::Question);
  EXPECT_TRUE(modal);
  // Either button order is accepted, since QMessageBox lays its buttons out in the platform's own
  // order.
  EXPECT_TRUE(buttons == "OK;Cancel;" || buttons == "Cancel;OK;") << buttons.toStdString();
  EXPECT_EQ(defaultButton, "OK");
  const QPoint screenCentre = window.screen()->availableGeometry().center();
  EXPECT_LE((centre - screenCentre).manhattanLength(), 2)
      << centre.x() << "," << centre.y() << " vs " << screenCentre.x() << "," << screenCentre.y();
}

}  // namespace
