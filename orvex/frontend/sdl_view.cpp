/*
 * Fits the 4:3 picture into the output area and converts between its pixels and mouse coordinates.
 * Positions round down one way and up the other, so the two mappings agree; motion instead
 * collects in HostPointer, which the caller keeps between calls.
 */
#include "frontend/sdl_view.h"

#include <algorithm>
#include <cstdint>

namespace pc {

ViewRect fitPicture(int width, int height) {
    ViewRect view;
    if (width <= 0 || height <= 0) return view;
    // 1920 x 1080 is wider than 4:3 (5760 >= 4320), so the height decides: 1440 x 1080 at x = 240.
    if (int64_t(width) * 3 >= int64_t(height) * 4) {
        view.h = height;
        view.w = int(int64_t(height) * 4 / 3);
    } else {
        view.w = width;
        view.h = int(int64_t(width) * 3 / 4);
    }
    view.x = (width - view.w) / 2;
    view.y = (height - view.h) / 2;
    return view;
}

namespace {

// floor(a * b / c) and ceil(a * b / c) for a possibly negative a and positive b, c.
int scaleDown(int a, int b, int c) {
    // Plain division rounds toward zero, but -640 / 1440 has to give -1 here, not 0.
    const int64_t p = int64_t(a) * b;
    return int(p >= 0 ? p / c : -((-p + c - 1) / c));
}
int scaleUp(int a, int b, int c) {
    return -scaleDown(-a, b, c);
}

}  // namespace

void outputToMouse(const ViewRect& view, int mouseWidth, int mouseHeight, int outX, int outY,
                   int& mouseX, int& mouseY) {
    if (view.w <= 0 || view.h <= 0) {
        mouseX = mouseY = 0;
        return;
    }
    mouseX = std::clamp(scaleDown(outX - view.x, mouseWidth, view.w), 0, mouseWidth - 1);
    mouseY = std::clamp(scaleDown(outY - view.y, mouseHeight, view.h), 0, mouseHeight - 1);
}

std::pair<int, int> hostPointerMotion(HostPointer& pointer, const ViewRect& view, int mouseWidth,
                                      int mouseHeight, int outX, int outY) {
    if (!pointer.known) {
        pointer = HostPointer{true, outX, outY, 0, 0};
        return {0, 0};
    }
    const int64_t dx = int64_t(outX) - pointer.lastX;
    const int64_t dy = int64_t(outY) - pointer.lastY;
    pointer.lastX = outX;
    pointer.lastY = outY;
    return hostPointerDelta(pointer, view, mouseWidth, mouseHeight, dx, dy);
}

std::pair<int, int> hostPointerDelta(HostPointer& pointer, const ViewRect& view, int mouseWidth,
                                     int mouseHeight, int64_t dx, int64_t dy) {
    if (view.w <= 0 || view.h <= 0) return {0, 0};
    // Steps toward zero; the rest keeps its sign, so motion back and forth adds up exactly.
    pointer.restX += dx * mouseWidth;
    pointer.restY += dy * mouseHeight;
    // With 640 steps across 1440 pixels, three moves of one pixel bring the rest to 640, 1280 and
    // 1920; the third gives one step and keeps 480.
    const int64_t stepsX = pointer.restX / view.w;
    const int64_t stepsY = pointer.restY / view.h;
    pointer.restX -= stepsX * view.w;
    pointer.restY -= stepsY * view.h;
    return {int(stepsX), int(stepsY)};
}

void mouseToOutput(const ViewRect& view, int mouseWidth, int mouseHeight, int mouseX, int mouseY,
                   int& outX, int& outY) {
    // With the same sizes, step 1 starts at ceil(2.25) = 3 pixels into the picture; pixel 2 still
    // maps to step 0.
    outX = view.x + (mouseWidth > 0 ? scaleUp(mouseX, view.w, mouseWidth) : 0);
    outY = view.y + (mouseHeight > 0 ? scaleUp(mouseY, view.h, mouseHeight) : 0);
}

}  // namespace pc
