#include "glyphs.h"

#include <QBitmap>
#include <QPixmap>

namespace glyphs {

namespace {

// Sixteen colours each (the standard palette). A bitmap holds the normal image
// in its left 16 columns and the disabled copy, grey with a white shadow, in
// its right 16; its bottom-left pixel names the colour that is see-through.

// pointing hand, red mark on a dashed line; transparent: olive
const char* const browseXpm[] = {
    "32 16 16 1",
    "0 c #000000",
    "1 c #800000",
    "2 c #008000",
    "3 c #808000",
    "4 c #000080",
    "5 c #800080",
    "6 c #008080",
    "7 c #C0C0C0",
    "8 c #808080",
    "9 c #FF0000",
    "a c #00FF00",
    "b c #FFFF00",
    "c c #0000FF",
    "d c #FF00FF",
    "e c #00FFFF",
    "f c #FFFFFF",
    "33333333333333033333333333333383",
    "3333333333333333333333333333333f",
    "33333333333333033333333333333383",
    "3333333333333333333333333333333f",
    "33333333333333033333333333333383",
    "3333000000003333333388888888333f",
    "33330fbfbfbf099933338fffffff8888",
    "33330bfbfbfb099933338f3333338888",
    "33330fbfbfbf099933338f3333338888",
    "0000fbfbfb00333388883f3333883fff",
    "ee00bfbfb03333033f88f333383ff383",
    "ee00fb00003333333388f38888f3333f",
    "ee00bfbfb03333033388f33ff8f33383",
    "ee00fb00003333333388f38888f3333f",
    "0000000003333303888888888ff33383",
    "33333333333333333fffffffff33333f"
};

// red tick shaded black; transparent: purple
const char* const checkXpm[] = {
    "32 16 16 1",
    "0 c #000000",
    "1 c #800000",
    "2 c #008000",
    "3 c #808000",
    "4 c #000080",
    "5 c #800080",
    "6 c #008080",
    "7 c #C0C0C0",
    "8 c #808080",
    "9 c #FF0000",
    "a c #00FF00",
    "b c #FFFF00",
    "c c #0000FF",
    "d c #FF00FF",
    "e c #00FFFF",
    "f c #FFFFFF",
    "55555555555555555555555555555555",
    "55555555555555595555555555555558",
    "55555555555555995555555555555588",
    "55555555555559995555555555555888",
    "55555555555599905555555555558888",
    "5555555555599905555555555558888f",
    "559555555599905555855555558888ff",
    "55995555599905555588555558888ff5",
    "5599955599905555558885558888ff55",
    "555999599905555555588858888ff555",
    "55559999905555555555888888ff5555",
    "5555599905555555555558888ff55555",
    "555555905555555555555588ff555555",
    "555555005555555555555588f5555555",
    "55555555555555555555555ff5555555",
    "55555555555555555555555555555555"
};

// lit bulb with rays; transparent: olive
const char* const startXpm[] = {
    "32 16 16 1",
    "0 c #000000",
    "1 c #800000",
    "2 c #008000",
    "3 c #808000",
    "4 c #000080",
    "5 c #800080",
    "6 c #008080",
    "7 c #C0C0C0",
    "8 c #808080",
    "9 c #FF0000",
    "a c #00FF00",
    "b c #FFFF00",
    "c c #0000FF",
    "d c #FF00FF",
    "e c #00FFFF",
    "f c #FFFFFF",
    "3333333bb33333333333333333333333",
    "33333333333333333333333333333333",
    "33b3330000333b333333338888333333",
    "333b00fbbb00b3333333883fff883333",
    "33330fbbbbb0333333338ff33338f333",
    "3330fbbbbbbb033333383f3333338333",
    "bb30f8b88b8b03bb3338f83883838f33",
    "3330bb8bb8bb03333338f383f83f8f33",
    "33330b8bb8b033333333838f38f83f33",
    "333b0b8bb8b0b33333338f8f38f8f333",
    "33b3308bb8033b333333388f3883f333",
    "333330888803333333333888888f3333",
    "333330000003333333333888888f3333",
    "333330888803333333333888888f3333",
    "33333300003333333333338888ff3333",
    "33333333333333333333333ffff33333"
};

// unlit bulb; transparent: olive
const char* const stopXpm[] = {
    "32 16 16 1",
    "0 c #000000",
    "1 c #800000",
    "2 c #008000",
    "3 c #808000",
    "4 c #000080",
    "5 c #800080",
    "6 c #008080",
    "7 c #C0C0C0",
    "8 c #808080",
    "9 c #FF0000",
    "a c #00FF00",
    "b c #FFFF00",
    "c c #0000FF",
    "d c #FF00FF",
    "e c #00FFFF",
    "f c #FFFFFF",
    "33333333333333333333333333333333",
    "33333333333333333333333333333333",
    "33333300003333333333338888333333",
    "333300ffff0033333333883fff883333",
    "33330ffffff0333333338ff33338f333",
    "3330ffffffff033333383f3333338333",
    "3330f8f88f8f03333338f83883838f33",
    "3330ff8ff8ff03333338f383f83f8f33",
    "33330f8ff8f033333333838f38f83f33",
    "33330f8ff8f0333333338f8f38f8f333",
    "3333308ff80333333333388f3883f333",
    "333330000003333333333888888f3333",
    "333330000003333333333888888f3333",
    "333330000003333333333888888f3333",
    "33333300003333333333338888ff3333",
    "33333333333333333333333ffff33333"
};

// disc, bolt and column
const char* const iconXpm[] = {
    "32 32 16 1",
    "0 c #000000",
    "1 c #800000",
    "2 c #008000",
    "3 c #808000",
    "4 c #000080",
    "5 c #800080",
    "6 c #008080",
    "7 c #C0C0C0",
    "8 c #808080",
    "9 c #FF0000",
    "a c #00FF00",
    "b c #FFFF00",
    "c c #0000FF",
    "d c #FF00FF",
    "e c #00FFFF",
    "f c #FFFFFF",
    "00000000000000000000000000000000",
    "00000000000000000000000000000000",
    "00000000000066666666000000000000",
    "0000000000666666666bbb0000000000",
    "000000006666666666bbbbbbb0000000",
    "00000006666666666bbbbbbb60000000",
    "0000006666666666bbbbbbb666000000",
    "000000666666666bbbbbbb6666000000",
    "00000666666666bbbbbbb66666600000",
    "0000066666666bbbbbbb666666600000",
    "000066666666bbbbbbb6666666660000",
    "00006666666bbbbbbb66666666660000",
    "0000666666bbbbbbb666666666660000",
    "000066666bbbbbbbbbbb666666660000",
    "00006666bbbbbbbbbbb6666666660000",
    "0000666666666bbbbb66666666660000",
    "00006666600000000000000666660000",
    "00006666011111111111111066660000",
    "00000666011111111111111066600000",
    "000006666603355bbff8806666600000",
    "000000666b03355bbff8806666000000",
    "00000066bb03355bbff8806666000000",
    "00000006b603355bbff8806660000000",
    "0000000b6603355bbff8806600000000",
    "000000b00003355bbff8800000000000",
    "000000000003355bbff8800000000000",
    "000000000003355bbff8800000000000",
    "000000000003355bbff8800000000000",
    "00000000000000000000000000000000",
    "00000001111111111111111110000000",
    "00000000000000000000000000000000",
    "00000001111111111111111110000000"
};

// the icon's mask: X shows the pixel, . lets the background through
const char* const iconMaskXpm[] = {
    "32 32 2 1",
    ". c #FFFFFF",
    "X c #000000",
    "................................",
    "............XXXXXXXX............",
    "..........XXXXXXXXXXXX..........",
    "........XXXXXXXXXXXXXXXX........",
    ".......XXXXXXXXXXXXXXXXXX.......",
    "......XXXXXXXXXXXXXXXXXXXX......",
    ".....XXXXXXXXXXXXXXXXXXXXXX.....",
    ".....XXXXXXXXXXXXXXXXXXXXXX.....",
    "....XXXXXXXXXXXXXXXXXXXXXXXX....",
    "....XXXXXXXXXXXXXXXXXXXXXXXX....",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXX...",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXX...",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXX...",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXX...",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXX...",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXX...",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXX...",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXX...",
    "....XXXXXXXXXXXXXXXXXXXXXXXX....",
    "....XXXXXXXXXXXXXXXXXXXXXXXX....",
    ".....XXXXXXXXXXXXXXXXXXXXXX.....",
    ".....XXXXXXXXXXXXXXXXXXXXXX.....",
    "......XXXXXXXXXXXXXXXXXXXX......",
    ".......XXXXXXXXXXXXXXXXXX.......",
    "......X.XXXXXXXXXXXXXXXX........",
    "..........XXXXXXXXXXXX..........",
    "..........XXXXXXXXXXXX..........",
    "..........XXXXXXXXXXXX..........",
    "......XXXXXXXXXXXXXXXXXXXX......",
    "......XXXXXXXXXXXXXXXXXXXX......",
    "......XXXXXXXXXXXXXXXXXXXX......",
    "......XXXXXXXXXXXXXXXXXXXX......"
};

// In the order of the Glyph values.
const char* const* const sources[] = {browseXpm, checkXpm, startXpm, stopXpm};

QPixmap transparentHalf(const QImage& image, int left)
{
    const QImage half = image.copy(left, 0, 16, 16);
    QPixmap pixmap = QPixmap::fromImage(half);
    pixmap.setMask(pixmap.createMaskFromColor(image.pixelColor(0, image.height() - 1), Qt::MaskInColor));
    return pixmap;
}

} // namespace

QImage bitmap(Glyph glyph)
{
    return QImage(sources[static_cast<int>(glyph)]);
}

QIcon buttonIcon(Glyph glyph)
{
    const QImage image = bitmap(glyph);
    QIcon icon;
    icon.addPixmap(transparentHalf(image, 0), QIcon::Normal);
    icon.addPixmap(transparentHalf(image, 16), QIcon::Disabled);
    return icon;
}

QIcon programIcon()
{
    QPixmap pixmap = QPixmap::fromImage(QImage(iconXpm));
    pixmap.setMask(QBitmap::fromImage(QImage(iconMaskXpm).convertToFormat(QImage::Format_Mono)));
    return QIcon(pixmap);
}

} // namespace glyphs
