// window/: the text toolkit every screen uses: framed windows, the highlight-bar menu and its
// help rows, one-line messages, numeric masks, and the display state with its colour map. It
// includes platform/ only; the plot, the live trace and the screens of shell/ build on it.
//
// Framed text windows: a border in one of five styles around an interior cleared to blanks,
// an optional bracketed title in the top border, an optional drop shadow and an optional
// opening animation that grows the window from its centre.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace orvex {

// Border styles.
enum : int16_t {
    kFrameBlank = 0,
    kFrameSingle = 1,
    kFrameDouble = 2,
    kFrameDoubleSides = 3,  // double sides, single top and bottom
    kFrameSingleSides = 4,  // single sides, double top and bottom
};

// Shadow kinds (a value above 0 is the attribute of a shade-character shadow).
enum : int16_t { kShadowNone = 0, kShadowBlack = -1, kShadowDimmed = -2 };

// Interior edges of a window on the screen.
struct WindowEdges {
    int top, left, bottom, right;
    bool operator==(const WindowEdges&) const = default;
};

// The windows drawn, in order, while a window opens from its centre: each step widens it by up
// to 3 columns and heightens it by one row on each side, the last one is the whole window.
std::vector<WindowEdges> windowGrowthSteps(int top, int left, int bottom, int right);

// One framed window: its interior is rows top..bottom, columns left..right, the border lies
// one cell outside it. Some fields are written back by drawWindowFrame:
//   style       outside 0..4 becomes 0;
//   growOpen    opens the window from its centre; one-shot, reset on return;
//   shadow      0 none, -1 black, -2 dimmed (characters stay readable in dark grey), above 0
//               shade characters 176 in that attribute; one-shot, reset on return;
//   titleColour foreground of the title letters, -1 keeps the border's colour;
//   title       shown as "[title]" after the top-left corner when it fits; emptied on return.
// `page` is the text page written and `snow` the retrace-pacing flag of every write.
struct FramedWindow {
    int top = 1, left = 1, bottom = 1, right = 1;
    int style = kFrameDouble;
    int foreground = 7, background = 0;
    bool growOpen = false;
    int shadow = kShadowNone;
    int titleColour = -1;
    std::string title;
    int page = 0;
    bool snow = false;
};

void drawWindowFrame(pc::Machine& m, FramedWindow& window);

}  // namespace orvex
