// Where the page on view sits in the window: the largest 4:3 rectangle that fits, centred,
// the mapping of mouse driver coordinates to output pixels, and the host pointer's motion as
// motion of the emulated mouse.
#pragma once

#include <cstdint>
#include <utility>

namespace pc {

struct ViewRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ViewRect&) const = default;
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

// The host pointer moves the emulated mouse like a real mouse moves its pointer: by its motion,
// never to where it is. Its last position in output pixels, and what of its motion has not yet
// made a whole step of mouse coordinates (numerators over the picture's width and height).
struct HostPointer {
    bool known = false;  // false until a position arrives after entering the window
    int lastX = 0, lastY = 0;
    int64_t restX = 0, restY = 0;
};
// The host pointer is at (outX, outY) in output pixels: the motion since its last position,
// scaled from the picture's size to the mouse screen of mouseWidth x mouseHeight, in whole
// steps (parts of a step are kept for the next motion). The first position after `known` was
// cleared only sets the start and gives no motion.
std::pair<int, int> hostPointerMotion(HostPointer& pointer, const ViewRect& view, int mouseWidth,
                                      int mouseHeight, int outX, int outY);
// The same for a motion of (dx, dy) output pixels reported as such (the grabbed pointer of
// full screen, whose position says nothing).
std::pair<int, int> hostPointerDelta(HostPointer& pointer, const ViewRect& view, int mouseWidth,
                                     int mouseHeight, int64_t dx, int64_t dy);

}  // namespace pc
