// The glyph buttons' bitmaps and the program icon, drawn as pixel art in the source.
#pragma once

#include <QIcon>
#include <QImage>

namespace glyphs {

enum class Glyph { Browse, Check, Start, Stop };

// The 32 x 16 bitmap: the normal image left, the embossed disabled copy right.
QImage bitmap(Glyph glyph);

// Both halves of the bitmap, the colour of its bottom-left pixel made transparent.
QIcon buttonIcon(Glyph glyph);

// The 32 x 32 program icon with its mask.
QIcon programIcon();

} // namespace glyphs
