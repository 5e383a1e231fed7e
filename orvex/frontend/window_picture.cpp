/*
 * Finds which parts of a new frame changed and writes them, scaled, into the window's pixels.
 * changedAreas works in frame pixels, outputArea turns one of its rectangles into output pixels,
 * clip cuts a rectangle to a given size, and scaleFrame fills a rectangle of the output.
 * outputArea rounds edges up because scaleFrame rounds the source pixel down; the two roundings
 * must change together. No state is kept here, so the caller has to hold on to the earlier frame.
 */
#include "frontend/window_picture.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

// ceil(a * b / c) for a, b >= 0 and c > 0.
int scaledUp(int a, int b, int c) {
    // The product is taken in 64 bits, as two int factors can overflow int. scaledUp(1, 5, 2) is
    // (5 + 1) / 2 = 3.
    return int((int64_t(a) * b + c - 1) / c);
}

}  // namespace

std::vector<PixelRect> changedAreas(const Frame& before, const Frame& after, int tileWidth,
                                    int tileHeight) {
    std::vector<PixelRect> areas;
    if (after.width <= 0 || after.height <= 0) return areas;
    // This also keeps memcmp below within `before`, which is indexed with positions worked out for
    // `after`.
    if (before.width != after.width || before.height != after.height ||
        before.pixels.size() != after.pixels.size()) {
        areas.push_back({0, 0, after.width, after.height});
        return areas;
    }
    // A tile size of 0 would keep the loops from advancing.
    tileWidth = std::max(tileWidth, 1);
    tileHeight = std::max(tileHeight, 1);
    const int width = after.width;
    for (int top = 0; top < after.height; top += tileHeight) {
        const int bottom = std::min(top + tileHeight, after.height);
        PixelRect run;  // the dirty tiles met so far in this row of tiles
        for (int left = 0; left < width; left += tileWidth) {
            const int right = std::min(left + tileWidth, width);
            bool differs = false;
            for (int y = top; y < bottom && !differs; ++y) {
                const size_t at = size_t(y) * width + left;
                differs = std::memcmp(&before.pixels[at], &after.pixels[at],
                                      size_t(right - left) * sizeof(uint32_t)) != 0;
            }
            if (differs) {
                // Width 0 means that no run is open. With 8-pixel tiles, dirty tiles at 8 and 16
                // give x = 8 and w = 24 - 8 = 16.
                if (run.w == 0) run = {left, top, 0, bottom - top};
                run.w = right - run.x;
            } else if (run.w != 0) {
                areas.push_back(run);
                run = {};
            }
        }
        // A run that reaches the right edge meets no unchanged tile to close it.
        if (run.w != 0) areas.push_back(run);
    }
    return areas;
}

PixelRect outputArea(const ViewRect& view, int frameWidth, int frameHeight, const PixelRect& area) {
    if (frameWidth <= 0 || frameHeight <= 0 || view.w <= 0 || view.h <= 0 || area.w <= 0 ||
        area.h <= 0)
        return {};
    const int x0 = std::clamp(area.x, 0, frameWidth),
              x1 = std::clamp(area.x + area.w, 0, frameWidth);
    const int y0 = std::clamp(area.y, 0, frameHeight),
              y1 = std::clamp(area.y + area.h, 0, frameHeight);
    // With 2 frame columns over 5 view pixels, column 1 starts at ceil(5 / 2) = 3, just where
    // floor(offset * 2 / 5) becomes 1. Neighbouring areas share their rounded edge, so they
    // neither overlap nor leave a gap.
    const int left = scaledUp(x0, view.w, frameWidth), right = scaledUp(x1, view.w, frameWidth);
    const int top = scaledUp(y0, view.h, frameHeight), bottom = scaledUp(y1, view.h, frameHeight);
    return {view.x + left, view.y + top, right - left, bottom - top};
}

PixelRect clip(const PixelRect& r, int width, int height) {
    const int left = std::clamp(r.x, 0, std::max(width, 0));
    const int top = std::clamp(r.y, 0, std::max(height, 0));
    // The sum is capped in 64 bits, and `left` as lower bound keeps the width from going negative.
    const int right =
        std::clamp(int(std::min<int64_t>(int64_t(r.x) + r.w, INT32_MAX)), left, std::max(width, 0));
    const int bottom =
        std::clamp(int(std::min<int64_t>(int64_t(r.y) + r.h, INT32_MAX)), top, std::max(height, 0));
    return {left, top, right - left, bottom - top};
}

void scaleFrame(const Frame& frame, const ViewRect& view, const PixelRect& area, uint32_t* out,
                int pitch) {
    if (area.w <= 0 || area.h <= 0) return;
    const bool picture = frame.width > 0 && frame.height > 0 && view.w > 0 && view.h > 0 &&
                         frame.pixels.size() >= size_t(frame.width) * size_t(frame.height);
    // The frame column of every output column of the area, -1 outside the picture.
    std::vector<int> columns(size_t(area.w), -1);
    if (picture)
        for (int i = 0; i < area.w; ++i) {
            const int offset = area.x + i - view.x;
            if (offset >= 0 && offset < view.w)
                columns[size_t(i)] = int(int64_t(offset) * frame.width / view.w);
        }
    for (int j = 0; j < area.h; ++j) {
        uint32_t* row = out + size_t(area.y + j) * size_t(pitch) + size_t(area.x);
        const int offset = area.y + j - view.y;
        if (!picture || offset < 0 || offset >= view.h) {
            std::fill(row, row + area.w, 0u);
            continue;
        }
        const uint32_t* source =
            frame.pixels.data() + size_t(int64_t(offset) * frame.height / view.h) * frame.width;
        for (int i = 0; i < area.w; ++i)
            row[i] = columns[size_t(i)] < 0 ? 0u : source[columns[size_t(i)]];
    }
}

}  // namespace pc
