// Icon 128, the application icon, drawn for Kestrano: an envelope with a red arrow (direct delivery).
// Two images of the 16-colour palette, 32 x 32 and 16 x 16; "." is transparent.
#include "res/resource.h"

namespace {

// clang-format off
const char* const kBig[] = {
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    ".00000000000000000000000000.....",
    ".00FFFFFFFFFFFFFFFFFFFFFF00.....",
    ".0F0FFFFFFFFFFFFFFFFFFFF0F0.....",
    ".0FF00FFFFFFFFFFFFFFFF00FF0.....",
    ".0FFFF0FFFFFFFFFFFFFF0FFFF0.....",
    ".0FFFFF0FFFFFFFFFFFF0FFFFF0.....",
    ".0FFFFFF0FFFFFFFFFF0FFFFFF0.....",
    ".0FFFFFFF0FFFFFFFF0FFFFFFF0.....",
    ".0FFFFFFFF00FFFF00FFFFFFFF0.....",
    ".0FFFFFFFFFF0FF0FFFFFFFFFF0.....",
    ".0FFFFFFFFFFF00FFFFFFFFF1F0.....",
    ".0FFFFFFFF8FFFFFF8FFFFFF910.....",
    ".0FFFFFFF8FFFFFFFF8FFFFF991.....",
    ".0FFFFFF8FFFFFFFFFF8FFFF9991....",
    ".0FFFF88FFFFFF111111111119991...",
    ".0FFF8FFFFFFFF9999999999999991..",
    ".0FF8FFFFFFFFF999999999999999911",
    ".078777777777799999999999999991.",
    ".08000000000009999999999999991..",
    "..............111111111119991...",
    "........................9991....",
    "........................991.....",
    "........................91......",
    "........................1.......",
    "................................",
    "................................",
};

// Each string is a row and each character a pixel. The table must hold 16 rows of 16 characters,
// because the pointer in kImages carries no length and only the 16 beside it tells the size. This
// is a drawing of its own, not a scaled copy: the arrow lacks the edge of 1s that it has in the
// large image, and its tip reaches the last column.
const char* const kSmall[] = {
    "................",
    "................",
    "................",
    "0000000000000...",
    "00FFFFFFFFF00...",
    "0F0FFFFFFF0F0...",
    "0FF00FFF00FF0...",
    "0FFFF0F0FFFF0...",
    "0FFFFF0FFFFF9...",
    "0FFFFFFFFFFF99..",
    "0FFFFFF99999999.",
    "0FFFFFF999999999",
    "000000099999999.",
    "............99..",
    "............9...",
    "................",
};
// clang-format on

const IconImage kImages[] = {{32, kBig}, {16, kSmall}};

}  // namespace

// The 2 is the number of entries in kImages and is written by hand, so an added image must raise
// it. The extern declaration in the header makes this const visible to other sources.
const IconResource kMainIcon = {IDR_MAINFRAME, kImages, 2};
