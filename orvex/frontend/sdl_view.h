// Where the page on view sits in the window: the largest 4:3 rectangle that fits, centred,
// and the mapping of host pointer positions to the mouse driver's coordinates and back.
#pragma once

namespace pc {

struct ViewRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The 4:3 picture inside an output area of width x height pixels (black bars around it).
ViewRect fitPicture(int width, int height);
// A position in the output area to mouse coordinates of a screen of mouseWidth x mouseHeight,
// clamped to the screen.
void outputToMouse(const ViewRect& view, int mouseWidth, int mouseHeight, int outX, int outY,
                   int& mouseX, int& mouseY);
// The first output pixel that maps to a mouse position.
void mouseToOutput(const ViewRect& view, int mouseWidth, int mouseHeight, int mouseX, int mouseY,
                   int& outX, int& outY);

}  // namespace pc
