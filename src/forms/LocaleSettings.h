// The number and currency formats of a locale, as the data layer's fields use them. Reads the
// locale only; the application sets the result once at start. Any thread.
#pragma once

#include <QLocale>

#include "data/FormatSettings.h"

namespace forms {

// The settings of `locale`; the C locale keeps the defaults.
TFormatSettings formatSettingsOf(const QLocale& locale);

}  // namespace forms
