// The picture in the window, kept between presents: which parts of a new frame differ from the
// one on view, and the frame scaled by nearest pixel into the window's pixels. The window then
// sends only what changed (a blinking cursor is one text cell, not the whole window).
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/render.h"
#include "frontend/sdl_view.h"

namespace pc {

struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PixelRect&) const = default;
};

// The parts of `after` that differ from `before`, as tiles of tileWidth x tileHeight pixels
// (clipped to the frame) joined along each row of tiles; the whole of `after` when the sizes
// differ. Empty when nothing changed.
std::vector<PixelRect> changedAreas(const Frame& before, const Frame& after, int tileWidth,
                                    int tileHeight);

// The output pixels that show the frame pixels of `area` when a frame of frameWidth x
// frameHeight fills the view by nearest pixel (each output pixel shows frame pixel
// floor(offset * frame size / view size)).
PixelRect outputArea(const ViewRect& view, int frameWidth, int frameHeight, const PixelRect& area);

// The part of a rectangle inside a width x height area.
PixelRect clip(const PixelRect& r, int width, int height);

// Writes the output pixels of `area` (output coordinates, inside the output) as 0xRRGGBB: the
// frame scaled into the view, black outside it. `out` is the output's first pixel, `pitch` its
// row length in pixels.
void scaleFrame(const Frame& frame, const ViewRect& view, const PixelRect& area, uint32_t* out,
                int pitch);

}  // namespace pc
