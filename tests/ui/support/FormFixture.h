// Test fixtures with the real main window, shown and active, made anew for every test.
// ExecFixture adds the built-in alias in a temporary home and Exec pressed as a user does.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "Unit1.h"
#include "forms/TBitBtn.h"
#include "forms/TMemo.h"
#include "support/app_modal_watcher.h"

class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TForm1();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  }
  void TearDown() override { delete form; }
  // A control of the window by its component name ("BitBtn1", "Memo1").
  template <class T = QWidget>
  T* child(const char* name) const {
    return form->findChild<T*>(name);
  }

  TForm1* form = nullptr;
};

class ExecFixture : public FormFixture {
 protected:
  // The engine's default alias lives under the XDG folders: keep them away from the user's.
  // One temporary home for the whole test program, set before its first connection.
  static void SetUpTestSuite() {
    static QTemporaryDir home;
    setenv("XDG_DATA_HOME", qPrintable(home.path() + "/data"), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(home.path() + "/config"), 1);
    dataDir = home.path() + "/data/tarvelin/STANDARD1";
  }

  // Puts `text` into the query box and clicks Exec; the texts of the boxes shown (a message's
  // CR LF line breaks show as lines).
  QStringList exec(const QString& text) {
    form->Memo1->setPlainText(text);
    return pressExec();
  }
  QStringList pressExec() {
    ModalWatcher watcher;
    QTest::mouseClick(form->BitBtn12, Qt::LeftButton);
    return texts(watcher);
  }
  static QStringList texts(const ModalWatcher& watcher) {
    QStringList out;
    for (const SeenBox& box : watcher.boxes()) out << box.text;
    return out;
  }

  // The built-in alias's directory.
  static inline QString dataDir;
};
