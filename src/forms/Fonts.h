// The form's font: "MS Sans Serif" at a character height of 13 pixels, standing in for it an
// installed sans-serif with Cyrillic letters and close metrics. Fonts only, no widgets.
// User-interface thread only.
#pragma once

#include <QColor>
#include <QFont>

namespace forms {

// The requested family name, as the form definition gives it.
inline constexpr const char* kFormFontFamily = "MS Sans Serif";

// "MS Sans Serif", 13 px times `scale`, bold or regular. The family resolves to the stand-in.
QFont formFont(double scale, bool bold = false);

}  // namespace forms
