// The window's picture between presents: what changed in a frame, which window pixels show a
// part of it, and the frame scaled into the window.
#include "frontend/window_picture.h"

#include <gtest/gtest.h>

namespace {

using pc::Frame;
using pc::PixelRect;
using pc::ViewRect;

Frame frameOf(int width, int height) {
    Frame f;
    f.width = width;
    f.height = height;
    f.pixels.assign(size_t(width) * height, 0x112233);
    return f;
}

TEST(WindowPicture, ChangedAreasAreTheTilesThatDiffer) {
    const Frame before = frameOf(20, 20);
    Frame after = before;
    EXPECT_TRUE(pc::changedAreas(before, after, 8, 8).empty());

    after.pixels[17 * 20 + 9] = 0;  // pixel (9, 17): tile (8, 16), cut at the frame's bottom
    EXPECT_EQ(pc::changedAreas(before, after, 8, 8), (std::vector<PixelRect>{{8, 16, 8, 4}}));

    // Neighbouring tiles of one row are joined; the last column of tiles is cut at the frame's
    // edge; a tile apart gives an area of its own.
    after = before;
    after.pixels[3 * 20 + 7] = 0;
    after.pixels[3 * 20 + 19] = 0;
    after.pixels[10 * 20 + 0] = 0;
    EXPECT_EQ(pc::changedAreas(before, after, 8, 8),
              (std::vector<PixelRect>{{0, 0, 8, 8}, {16, 0, 4, 8}, {0, 8, 8, 8}}));
    after.pixels[3 * 20 + 9] = 0;
    EXPECT_EQ(pc::changedAreas(before, after, 8, 8),
              (std::vector<PixelRect>{{0, 0, 20, 8}, {0, 8, 8, 8}}));

    // Another size: all of it.
    EXPECT_EQ(pc::changedAreas(before, frameOf(20, 10), 8, 8),
              (std::vector<PixelRect>{{0, 0, 20, 10}}));
    EXPECT_TRUE(pc::changedAreas(before, Frame{}, 8, 8).empty());
}

// The output area of a frame area holds exactly the window pixels that show it, at any scale.
TEST(WindowPicture, OutputAreaHoldsThePixelsThatShowTheArea) {
    struct {
        ViewRect view;
        int frameWidth, frameHeight;
        PixelRect area;
    } cases[] = {
        {{0, 0, 1280, 960}, 640, 400, {8, 8, 8, 8}},
        {{0, 0, 1280, 960}, 640, 400, {632, 392, 8, 8}},
        {{240, 0, 1440, 1080}, 640, 350, {100, 30, 24, 16}},
        {{0, 60, 640, 480}, 640, 200, {0, 0, 640, 200}},
        {{7, 3, 500, 375}, 640, 400, {1, 1, 1, 1}},  // shrunk: a pixel may show in none
    };
    for (const auto& c : cases) {
        const PixelRect out = pc::outputArea(c.view, c.frameWidth, c.frameHeight, c.area);
        for (int y = c.view.y; y < c.view.y + c.view.h; ++y) {
            const int frameY = int(int64_t(y - c.view.y) * c.frameHeight / c.view.h);
            const bool rowIn = frameY >= c.area.y && frameY < c.area.y + c.area.h;
            ASSERT_EQ(rowIn, y >= out.y && y < out.y + out.h) << "row " << y;
        }
        for (int x = c.view.x; x < c.view.x + c.view.w; ++x) {
            const int frameX = int(int64_t(x - c.view.x) * c.frameWidth / c.view.w);
            const bool columnIn = frameX >= c.area.x && frameX < c.area.x + c.area.w;
            ASSERT_EQ(columnIn, x >= out.x && x < out.x + out.w) << "column " << x;
        }
    }
    EXPECT_EQ(pc::outputArea({0, 0, 0, 0}, 640, 400, {0, 0, 8, 8}), PixelRect{});
}

TEST(WindowPicture, ScaleFrameFillsTheViewAndBlacksTheBars) {
    Frame frame = frameOf(4, 2);
    for (int i = 0; i < 8; ++i) frame.pixels[size_t(i)] = 0x100 + uint32_t(i);
    const ViewRect view{1, 1, 8, 3};  // 2 output pixels a frame column, 1.5 a frame row
    std::vector<uint32_t> out(10 * 5, 0xDEAD);
    pc::scaleFrame(frame, view, {0, 0, 10, 5}, out.data(), 10);
    const char* expected[5] = {
        "..........", ".00112233.", ".00112233.", ".44556677.", "..........",
    };
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) {
            const char e = expected[y][x];
            const uint32_t want = e == '.' ? 0u : 0x100 + uint32_t(e - '0');
            EXPECT_EQ(out[size_t(y) * 10 + x], want) << x << "," << y;
        }
    // Only the area is written.
    std::fill(out.begin(), out.end(), 0xDEAD);
    pc::scaleFrame(frame, view, {3, 3, 2, 1}, out.data(), 10);
    EXPECT_EQ(out[3 * 10 + 3], 0x105u);
    EXPECT_EQ(out[3 * 10 + 4], 0x105u);
    EXPECT_EQ(out[3 * 10 + 5], 0xDEADu);
    EXPECT_EQ(out[2 * 10 + 3], 0xDEADu);
}

TEST(WindowPicture, Clip) {
    EXPECT_EQ(pc::clip({-5, 630, 20, 20}, 640, 400), (PixelRect{0, 400, 15, 0}));
    EXPECT_EQ(pc::clip({630, 390, 20, 20}, 640, 400), (PixelRect{630, 390, 10, 10}));
}

}  // namespace
