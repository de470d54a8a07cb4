// The format settings in force: one value, set by the application at start.
#include "data/FormatSettings.h"

namespace {
TFormatSettings& current() {
  static TFormatSettings settings;
  return settings;
}
}  // namespace

const TFormatSettings& formatSettings() {
  return current();
}
void setFormatSettings(const TFormatSettings& settings) {
  current() = settings;
}
