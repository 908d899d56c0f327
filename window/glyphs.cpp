/*
 * Turns pictures written as rows of characters into Qt images, pixmaps and icons. picture() maps
 * each character to a colour index, and both the button bitmaps and the program icon are built
 * through it. The two differ in how they become see-through: a button bitmap is cut into two
 * halves that share one key colour, while the program icon has a mask of its own, because black is
 * both its background and part of its drawing. Nothing is cached, so each call draws its picture
 * again.
 */
#include "window/glyphs.h"

#include <QBitmap>
#include <QPixmap>

#include <string_view>

namespace glyphs {

namespace {

// Every picture below is drawn in the sixteen standard colours, one character a
// pixel, the character naming the colour by its place in this table.
constexpr std::string_view kColourNames = "0123456789abcdef";
// A colour's place here is the pixel value stored in the image, so the order must match
// kColourNames: "b" is found at place 11, which is yellow. The list is filled during static
// initialisation, so no picture should be drawn from another file's static initialiser.
const QList<QRgb> kColours = {
    qRgb(0, 0, 0), // 0 black
    qRgb(128, 0, 0), // 1 dark red
    qRgb(0, 128, 0), // 2 green
    qRgb(128, 128, 0), // 3 olive
    qRgb(0, 0, 128), // 4 navy
    qRgb(128, 0, 128), // 5 purple
    qRgb(0, 128, 128), // 6 dark cyan
    qRgb(192, 192, 192), // 7 silver
    qRgb(128, 128, 128), // 8 grey
    qRgb(255, 0, 0), // 9 red
    qRgb(0, 255, 0), // a lime
    qRgb(255, 255, 0), // b yellow
    qRgb(0, 0, 255), // c blue
    qRgb(255, 0, 255), // d magenta
    qRgb(0, 255, 255), // e cyan
    qRgb(255, 255, 255), // f white
};

// A bitmap holds the normal image in its left 16 columns and the disabled copy,
// grey with a white shadow down and to the right, in its right 16; its
// bottom-left pixel names the colour that is see-through.

// pointing hand, red mark on a dashed line; transparent: olive
const char* const browseRows[16] = {
    "33333333333333033333333333333383",
    "3333333333333333333333333333333f",
    "33333333333333033333333333333383",
    "3333000000003333333388888888333f",
    "3330fbfbfbfb099933383fffffff8888",
    "3330bfbfbfbf09993338f33333338888",
    "0000fbf0000009998888f33888888888",
    "ee0fbfbfb03333333f8ff333f8ffffff",
    "ee0bfbfb00333303338f333388f33383",
    "ee0fbfbfb0333333338f333338f3333f",
    "ee0bfbfb00333303338f333388f33383",
    "ee0fbfbfb0333333338f333338f3333f",
    "ee0bfbfb03333303338f333383f33383",
    "0000000003333333888888888f33333f",
    "33333333333333033fffffffff333383",
    "3333333333333333333333333333333f",
};

// red tick shaded black; transparent: purple
const char* const scanTable[16] = {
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
    "55555555555555555555555555555555",
};

// lit bulb with rays; transparent: olive
const char* const startRows[16] = {
    "3333333bb33333333333333883333333",
    "333333333333333333333333ff333333",
    "33b3330000333b333383338888333833",
    "333b00fbbb00b3333338883fff8883f3",
    "33330fbbbbb0333333338ff33338ff33",
    "3330fbbbbbbb033333383f3333338333",
    "bb30f8b88b8b03bb8838f83883838f88",
    "3330bb8bb8bb03333ff8f383f83f8f3f",
    "33330b8bb8b033333333838f38f83f33",
    "333b0b8bb8b0b33333388f8f38f88333",
    "33b3308bb8033b333383f88f3883f833",
    "3333308888033333333f3888888f33f3",
    "333330000003333333333888888f3333",
    "333330888803333333333888888f3333",
    "33333300003333333333338888ff3333",
    "33333333333333333333333ffff33333",
};

// unlit bulb; transparent: olive
const char* const stopRows[16] = {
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
    "33333333333333333333333ffff33333",
};

// disc, bolt and column
const char* const iconRows[32] = {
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
    "00000001111111111111111110000000",
};

// the icon's mask: X shows the pixel, . lets the background through
const char* const iconMaskRows[32] = {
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
    "......XXXXXXXXXXXXXXXXXXXX......",
};

// In the order of the Glyph values.
const char* const* const sources[] = {browseRows, scanTable, startRows, stopRows};

// Reads width characters from each of height rows without checking their lengths, so the caller's
// numbers must fit the table: 32 by 16 for the buttons, 32 by 32 for the icon. A character outside
// kColourNames makes find return npos, which is no valid index; capital letters count as outside.
QImage picture(const char* const* rows, int width, int height)
{
    QImage image(width, height, QImage::Format_Indexed8);
    // On an indexed image setPixel takes a place in this table, not a colour, and rejects one
    // beyond its end, so the table has to be set before the loop.
    image.setColorTable(kColours);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, static_cast<uint>(kColourNames.find(rows[y][x])));
    return image;
}

// Cuts out the 16 x 16 half that starts at column left: 0 for the normal image, 16 for the
// disabled one.
QPixmap transparentHalf(const QImage& image, int left)
{
    const QImage half = image.copy(left, 0, 16, 16);
    QPixmap pixmap = QPixmap::fromImage(half);
    // The key colour comes from the whole image, not from the half, so one pixel decides for both.
    // MaskInColor hides each pixel of exactly that colour, wherever it stands. In scanTable the
    // key is "5", purple, so purple cannot be used inside that drawing, nor olive inside the other
    // three.
    pixmap.setMask(pixmap.createMaskFromColor(image.pixelColor(0, image.height() - 1), Qt::MaskInColor));
    return pixmap;
}

} // namespace

// The value of glyph is used directly as a place in sources, without a range check. A new Glyph
// needs its rows added at the same place in sources, and the rows must be 32 characters wide and
// 16 high.
QImage bitmap(Glyph glyph)
{
    return picture(sources[static_cast<int>(glyph)], 32, 16);
}

QIcon buttonIcon(Glyph glyph)
{
    const QImage image = bitmap(glyph);
    QIcon icon;
    icon.addPixmap(transparentHalf(image, 0), QIcon::Normal);
    // With a pixmap of its own for the disabled state, Qt shows the embossed copy on a disabled
    // button instead of greying the normal image itself.
    icon.addPixmap(transparentHalf(image, 16), QIcon::Disabled);
    return icon;
}

// Draws the icon's colours and its mask from separate tables. Keying on the bottom-left pixel, as
// the buttons do, would hide each black pixel: row 28 of the picture is black throughout, yet the
// mask shows its middle part.
QIcon programIcon()
{
    QImage mask(32, 32, QImage::Format_Mono);
    // In a QBitmap a set pixel is black and means opaque, so 1 must stand for black and 0 for
    // white. With the two swapped, the shown and hidden parts would change places. In row 1 of the
    // mask columns 12 to 19 hold "X", so just those eight pixels show.
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            mask.setPixel(x, y, iconMaskRows[y][x] == 'X' ? 1 : 0);
    QPixmap pixmap = QPixmap::fromImage(picture(iconRows, 32, 32));
    // The mask has to be the same size as the pixmap, 32 x 32 for both, so the two tables must be
    // resized together.
    pixmap.setMask(QBitmap::fromImage(mask));
    return QIcon(pixmap);
}

} // namespace glyphs
