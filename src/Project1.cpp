// The entry block: the five steps of a run (initialise, title, main window, event loop, end).
// Catches only a start-up failure, which ends the run with exit code 1.
#include <exception>

#include "Unit1.h"
#include "forms/TApplication.h"

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  try {
    Application->setTitle(QStringLiteral("Тарвелін"));
    Application->createForm(Form1);
    Application->run();
  } catch (...) {
    TApplication::showStartupFailure(std::current_exception());
    return 1;
  }
  return 0;
}
