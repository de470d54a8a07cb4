// The form's font and its stand-ins. User-interface thread only.
#include "forms/Fonts.h"

#include <cmath>

namespace forms {

QFont formFont(double scale, bool bold) {
  // Liberation Sans has Arial's metrics, the nearest installed match in width and height;
  // the others follow when it is missing.
  static const bool substituted = [] {
    QFont::insertSubstitutions(QString::fromLatin1(kFormFontFamily),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    return true;
  }();
  (void)substituted;
  QFont font(QString::fromLatin1(kFormFontFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(int(std::lround(13 * scale)));
  font.setBold(bold);
  return font;
}

}  // namespace forms
