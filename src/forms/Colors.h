// The named colours the form definition uses: the system colours as this program renders them
// (the classic desktop defaults) and the named fixed colours. Values only, no drawing.
// Any thread may read them.
#pragma once

#include <QColor>

inline const QColor clBtnFace{240, 240, 240};        // button face
inline const QColor clWindow{255, 255, 255};         // window background
inline const QColor clWindowText{0, 0, 0};           // window text
inline const QColor clActiveCaption{153, 180, 209};  // title bar of an active window
inline const QColor clMenuBar{240, 240, 240};        // menu bar
inline const QColor clInfoBk{255, 255, 225};         // tooltip background
inline const QColor clInfoText{0, 0, 0};             // tooltip text
inline const QColor clAqua{0, 255, 255};
inline const QColor clBlack{0, 0, 0};

// A colour stored in the form as a number: low byte red, then green, then blue.
inline QColor colorFromStored(int value) {
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}
