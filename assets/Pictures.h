// Pictures of the window (background, icon, grid indicators, navigator glyphs), drawn by code
// on first use, so the program carries no image files. Draws only; knows no widget.
// User-interface thread only (results are cached in function-local statics).
#pragma once

#include <QIcon>
#include <QImage>

class QPainter;

namespace assets {

// The window's 800 x 600 picture, 24-bit colour.
QImage background();

// The application icon, 32 x 32.
QIcon applicationIcon();
// The same icon drawn in a 32 x 32 unit square, at whatever scale the painter has: the icons of
// the desktop's theme are made from it when the program is installed.
void paintApplicationIcon(QPainter& painter);

// Marks of the grid's indicator column: browse, edit, insert.
enum class Indicator { Arrow, EditMark, InsertMark };

// A black shape on transparent, 10 x 10, for an 11-px indicator cell.
QImage indicator(Indicator kind);

enum class NavGlyph { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };

// A black shape on transparent, 16 x 16. The disabled look is the caller's to derive.
QImage navigatorGlyph(NavGlyph glyph);

}  // namespace assets
