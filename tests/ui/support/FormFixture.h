// A test fixture with the real main window, shown and active, made anew for every test.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include "Unit1.h"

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
