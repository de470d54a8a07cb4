// Entry of every widget test program: one application object for all tests of the program, on
// the platform the environment names (offscreen under CTest). It is the program's own
// TApplication, so failures in event handlers reach the error box as in the real program.
#include <gtest/gtest.h>

#include "data/FormatSettings.h"
#include "forms/TApplication.h"

int main(int argc, char** argv) {
  // Also when CTest lists the tests, which it does without the tests' environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  app.setTitle(QStringLiteral("Тарвелін"));
  // The same number formats on every machine, whatever its locale.
  setFormatSettings(TFormatSettings{});
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
