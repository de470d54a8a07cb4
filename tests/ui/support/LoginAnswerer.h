// Test helper: while alive, answers every "Database Login" dialog of the window with a
// password and OK, and counts them. User-interface thread only.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

// Answers every "Database Login" dialog with a password and OK, counting them.
class LoginAnswerer {
 public:
  LoginAnswerer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog->windowTitle() != "Database Login") return;
      ++shown;
      dialog->findChild<QLineEdit*>("Password")->setText("any");  // the cluster trusts its socket
      for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "&OK") b->click();
    });
    timer_.start();
  }
  int shown = 0;

 private:
  QTimer timer_;
};
