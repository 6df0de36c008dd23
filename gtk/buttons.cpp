// The pictures on the five transport buttons of gzirpa's window, drawn in XPM:
// the blank is black, the full stop transparent, so the button's own background
// shows around each shape. Every picture ends in a wholly transparent row.
#include "window.h"

// A two-pixel bar at the left, then a triangle pointing left.
const char *prev_xpm[13] = {
    "14 10 2 1",
    "  c black",
    ". c None",
    "  ..........  ",
    "  ........    ",
    "  ......      ",
    "  ....        ",
    "  ..          ",
    "  ....        ",
    "  ......      ",
    "  ........    ",
    "  ..........  ",
    "..............",
};

// A triangle pointing right.
const char *play_xpm[13] = {
    "10 10 2 1",
    "  c black",
    ". c None",
    "  ........",
    "    ......",
    "      ....",
    "        ..",
    "          ",
    "        ..",
    "      ....",
    "    ......",
    "  ........",
    "..........",
};

// Two bars three pixels wide, four apart.
const char *pause_xpm[13] = {
    "10 10 2 1",
    "  c black",
    ". c None",
    "   ....   ",
    "   ....   ",
    "   ....   ",
    "   ....   ",
    "   ....   ",
    "   ....   ",
    "   ....   ",
    "   ....   ",
    "   ....   ",
    "..........",
};

// A black square.
const char *stop_xpm[13] = {
    "10 10 2 1",
    "  c black",
    ". c None",
    "          ",
    "          ",
    "          ",
    "          ",
    "          ",
    "          ",
    "          ",
    "          ",
    "          ",
    "..........",
};

// A triangle pointing right, then a two-pixel bar at the right.
const char *next_xpm[13] = {
    "14 10 2 1",
    "  c black",
    ". c None",
    "  ..........  ",
    "    ........  ",
    "      ......  ",
    "        ....  ",
    "          ..  ",
    "        ....  ",
    "      ......  ",
    "    ........  ",
    "  ..........  ",
    "..............",
};
