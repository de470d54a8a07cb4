// TApplication: the application object. Holds the title, runs the event loop, and is the one
// place where failures of event handlers are caught and shown (the error box); nothing else in
// the program catches a failure to show it. User-interface thread only.
#pragma once

#include <QApplication>
#include <QPointer>
#include <exception>
#include <functional>
#include <vector>

#include "data/Exceptions.h"
#include "forms/CallWatch.h"
#include "forms/IdleWork.h"
#include "forms/LoginDialog.h"
#include "forms/PasswordDialog.h"
#include "forms/TForm.h"
#include "forms/WaitCursor.h"

class TApplication : public QApplication {
  Q_OBJECT
 public:
  // Initialises the application: the one object of the run; `Application` points to it. Gives
  // the data layer the locale's number formats, the login dialog, the wait cursors, the
  // watch that lets the user cancel a long call, and idle time.
  TApplication(int& argc, char** argv);
  // Destroys the main window with its components, then closes the database session.
  ~TApplication() override;

  // Labels the error box (and the taskbar entry where the platform allows).
  QString title() const { return title_; }
  void setTitle(const QString& title);

  // Creates a window of class T, stores it in `ref`; the first window becomes the main window.
  // The application owns the window. A failure of the constructor leaves this function.
  template <class T>
  void createForm(T*& ref) {
    ref = new T();
    adoptForm(ref);
  }
  TForm* mainForm() const { return mainForm_; }

  // Shows the main window and runs the event loop until the main window closes.
  void run();
  // Asks the event loop to end; returns at once.
  void terminate();

  // Shows a caught failure: EAbort silently dropped (so is the cancel caused by closing a window
  // during a call: the window closes next), an Exception in the error box, anything
  // else in the last-resort box. Releases the mouse capture first; restores focus after.
  void handleException(std::exception_ptr failure);

  // A failure that escaped the entry block before the loop ran: shows the last-resort box.
  // The caller then ends the process with exit code 1.
  static void showStartupFailure(std::exception_ptr failure);

  // Runs fn, and keeps any failure it raises until the event being handled has left the
  // platform's code, where notify shows it. For handlers called from inside platform code
  // (a button's click): the failure then never unwinds through frames built without exceptions.
  void guard(const std::function<void()>& fn);

  bool notify(QObject* receiver, QEvent* event) override;

 signals:
  // A failure was shown in the error box, the box is closed and the focus is back: a window
  // may now show where it lies (the query box selects the offending token). Receivers must not
  // take the focus and must not fail.
  void failureShown(const Exception& failure);

 private:
  void adoptForm(TForm* form);
  void releaseCapture();
  bool showHint(QObject* receiver, QEvent* event);

  // The session's dialogs and cursors, for the whole run.
  LoginDialog loginPrompt_;
  PasswordDialog passwordPrompt_;
  SqlWaitCursor waitCursor_;
  CallWatch callWatch_;
  IdleWork idleWork_;
  QString title_;
  QPointer<TForm> mainForm_;
  std::vector<QPointer<TForm>> forms_;  // windows made after the main one
  std::exception_ptr pending_;
  int depth_ = 0;  // notify calls in progress
};

// The application object of the run; null before it is made and after it is gone.
extern TApplication* Application;
