// The application object's error box: the full-stop rule, the last-resort text, and what a
// user sees when an event handler fails (caption, text, icon, modality, focus afterwards).
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <stdexcept>

#include "data/Exceptions.h"
#include "support/app_modal_watcher.h"
#include "forms/ErrorBox.h"
#include "forms/TApplication.h"
#include "forms/TBitBtn.h"

// A failure raised by a control's own event handler unwinds through the platform's frames,
// which are built without exception tables: their cleanup is skipped and one weak reference
// (16 bytes) stays behind per such failure. Handlers called from platform code should go
// through TApplication::guard; this program tests the fallback on purpose.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer reads this text at start; each "leak:" line suppresses every leak whose stack
  // passes through the named function.
  return "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}

namespace {

// The cases give the full stop after letters, digits, Cyrillic, '?', ':' and '/', and after a
// break inside the text. It is not given after '.', '!', ')', ',', '-', a space or a trailing line
// break. An empty message stays empty.
TEST(ErrorBoxText, FullStopFollowsTheCodeOfTheLastCharacter) {
  const struct {
    QString message, shown;
  } cases[] = {
      {"Error creating cursor handle", "Error creating cursor handle."},
      {"Already ends.", "Already ends."},
      {"Why?", "Why?."},
      {"Key:", "Key:."},
      {"a/b", "a/b."},
      {"Price 500", "Price 500."},
      {"Запит", "Запит."},
      {"Stop!", "Stop!"},
      {"(Code)", "(Code)"},
      {"one,", "one,"},
      {"dash-", "dash-"},
      {"space ", "space "},
      {"first\r\nsecond", "first\r\nsecond."},
      {"ends in a break\r\n", "ends in a break\r\n"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(forms::errorBoxText(c.message), c.shown) << c.message.toStdString();
}

// Each address is shown as eight upper-case hex digits. 0x4a2b becomes 00004A2B, while
// 0x7f12345678ab keeps only its low digits, 345678AB. The message also gets the full-stop rule:
// "Why?" becomes "Why?.".
TEST(LastResortText, NamesClassModuleAddressAndMessage) {
  const struct {
    QString className, message;
    std::uintptr_t address;
    QString text;
  } cases[] = {
      {"EDatabaseError", "boom", 0x4a2b,
       "Exception EDatabaseError in module tarvelin at 00004A2B.\r\nboom.\r\n"},
      {"Exception", "", 0xdeadbeef, "Exception Exception in module tarvelin at DEADBEEF.\r\n\r\n"},
      {"EAbort", "Done.", 0x10, "Exception EAbort in module tarvelin at 00000010.\r\nDone.\r\n"},
      {"int", "Why?", 0x7f12345678ab, "Exception int in module tarvelin at 345678AB.\r\nWhy?.\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forms::lastResortText(c.className, "tarvelin", c.address, c.message), c.text);
  }
}

// A window with two buttons; the first runs `failure` when clicked.
struct FailingWindow {
  // The window is declared before the buttons, so it exists when they are built as its children
  // and deletes them when it is destroyed.
  QWidget window;
  TBitBtn* failing = new TBitBtn(&window);
  TBitBtn* other = new TBitBtn(&window);
  int otherClicks = 0;

  explicit FailingWindow(std::function<void()> failure) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(failing);
    layout->addWidget(other);
    failing->setText("fails");
    failing->setOnClick(std::move(failure));
    // The handler captures this, so a FailingWindow must stay where it was built.
    other->setOnClick([this] { ++otherClicks; });
    window.show();
    window.activateWindow();
    // The focus must start on the failing button so the test can check that it returns there after
    // the box.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    failing->setFocus();
  }
};

TEST(ErrorBox, FailureOfAClickHandlerIsShownThenTheProgramGoesOn) {
  const struct {
    const char* name;
    std::function<void()> raise;
    QString caption;
    // The patterns expect a plain \n where a message had \r\n.
    QString text;  // a pattern
  } cases[] = {
      {"database error", [] { throw EDatabaseError("Query1: Error creating cursor handle"); },
       "Тарвелін", "^Query1: Error creating cursor handle\\.$"},
      {"engine error, two lines",
       [] { throw EDBEngineError("Invalid use of keyword.\r\nToken: FRO", 1, {}); }, "Тарвелін",
       "^Invalid use of keyword\\.\nToken: FRO\\.$"},
      {"empty message", [] { throw Exception(""); }, "Тарвелін", "^$"},
      {"not an Exception", [] { throw 42; }, "Application Error",
       "^Exception int in module \\S+ at [0-9A-F]{8}\\.\n\n$"},
      {"standard exception", [] { throw std::runtime_error("bad thing"); }, "Application Error",
       "^Exception std::runtime_error in module \\S+ at [0-9A-F]{8}\\.\nbad thing\\.\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingWindow w(c.raise);
    bool modalWhileUp = false;
    // The lambda records, whenever the watcher calls it, whether an application-modal widget is up
    // at that moment.
    ModalWatcher watcher([&] { modalWhileUp = QApplication::activeModalWidget() != nullptr; });
    QTest::mouseClick(w.failing, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes().size(), 1u);
    const SeenBox& box = watcher.boxes()[0];
    EXPECT_EQ(box.caption, c.caption);
    // Failures that are not Exceptions get the "Application Error" caption and the last-resort
    // text. Exceptions show only their message, with the full-stop rule applied.
    EXPECT_TRUE(QRegularExpression(c.text).match(box.text).hasMatch()) << box.text.toStdString();
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{"OK"});
    EXPECT_TRUE(box.applicationModal);
    EXPECT_TRUE(modalWhileUp);
    // Afterwards the window is active again, usable, and the focus is where it was.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w.window));
    EXPECT_EQ(QApplication::focusWidget(), w.failing);
    // A second click proves that the window takes input again once the box is gone.
    QTest::mouseClick(w.other, Qt::LeftButton);
    EXPECT_EQ(w.otherClicks, 1);
  }
}

TEST(ErrorBox, SilentFailureShowsNothing) {
  FailingWindow w([] { throw EAbort(); });
  ModalWatcher watcher;
  QTest::mouseClick(w.failing, Qt::LeftButton);
  // Gives any box a chance to appear from queued events before the test checks that none did.
  QTest::qWait(50);
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(QApplication::focusWidget(), w.failing);
}

TEST(ErrorBox, EnterAndSpaceOnAFocusedButtonReachTheBoxTooAndTwoFailuresGiveTwoBoxes) {
  int runs = 0;
  FailingWindow w([&] {
    ++runs;
    throw EDatabaseError("Query1: no result");
  });
  ModalWatcher watcher;
  QTest::keyClick(w.failing, Qt::Key_Return);
  QTest::keyClick(w.failing, Qt::Key_Space);
  // Return and Space each run the handler once, and each failure gets its own box.
  EXPECT_EQ(runs, 2);
  ASSERT_EQ(watcher.boxes().size(), 2u);
  EXPECT_EQ(watcher.boxes()[1].text, "Query1: no result.");
}

// A control whose own key handler fails (not a click): notify catches it.
class FailingKeys : public QWidget {
 protected:
  // The failure comes from an event handler itself, not from an onClick, so only the application's
  // fallback can catch it.
  void keyPressEvent(QKeyEvent*) override {
    throw EDatabaseError("Field 'Price' must have a value");
  }
};

TEST(ErrorBox, FailureOfAnyEventHandlerReachesTheBox) {
  FailingKeys keys;
  keys.setFocusPolicy(Qt::StrongFocus);
  keys.show();
  keys.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&keys));
  ModalWatcher watcher;
  QTest::keyClick(&keys, Qt::Key_A);
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].text, "Field 'Price' must have a value.");
}

TEST(ErrorBox, PressedButtonSpringsBackBeforeTheBoxShows) {
  FailingWindow w([] {});
  // Both values start as the wrong answers, so the test fails if the watcher never calls the
  // lambda.
  bool downWhileUp = true;
  QWidget* grabberWhileUp = &w.window;
  ModalWatcher watcher([&] {
    downWhileUp = w.other->isDown();
    grabberWhileUp = QWidget::mouseGrabber();
  });
  QTest::mousePress(w.other, Qt::LeftButton);
  ASSERT_TRUE(w.other->isDown());
  // With the mouse grabbed and the button held down, the test can check that both are undone
  // before the box shows.
  w.other->grabMouse();
  // Thrown from a timer: no control's handler is involved.
  QTimer::singleShot(0, [] { throw EDatabaseError("Query1: timer"); });
  QTest::qWait(50);
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_FALSE(downWhileUp);
  EXPECT_EQ(grabberWhileUp, nullptr);
  // Releases the button the test pressed.
  QTest::mouseRelease(w.other, Qt::LeftButton);
}

TEST(ErrorBox, StartupFailureShowsTheLastResortBox) {
  ModalWatcher watcher;
  try {
    throw EDatabaseError("Cannot create the window");
  } catch (...) {
    // The module named in the box is this test program itself, as the pattern below expects.
    TApplication::showStartupFailure(std::current_exception());
  }
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].caption, "Application Error");
  EXPECT_TRUE(QRegularExpression("^Exception EDatabaseError in module app_errorbox_test at "
                                 "[0-9A-F]{8}\\.\nCannot create the window\\.\n$")
                  .match(watcher.boxes()[0].text)
                  .hasMatch())
      << watcher.boxes()[0].text.toStdString();
}

}  // namespace
