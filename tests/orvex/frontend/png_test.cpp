// writePng: the file reads back with libpng as 8-bit RGB with the frame's pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/render.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using orvex::testing_support::TempDir;

TEST(WritePng, ReadsBackAsRgbWithTheSamePixels) {
    pc::Frame frame;
    frame.width = 5;
    frame.height = 3;
    // Multiplication binds tighter than ^, so pixel 1 is 0x111111 ^ 0x00AA55 = 0x11BB44. Odd
    // pixels get unequal channels, which would expose a swapped channel order that greys hide.
    for (int i = 0; i < 15; ++i)
        frame.pixels.push_back(uint32_t(i) * 0x111111u ^ 0x00AA55u * (i % 2));
    frame.pixels[7] = 0xFFFF55;
    TempDir dir;
    const std::string path = (dir.path / "frame.png").string();
    std::string error;
    ASSERT_TRUE(pc::writePng(frame, path, error)) << error;

    png_image image;
    // libpng expects a zeroed structure with its version set before reading begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.format, png_uint_32(PNG_FORMAT_RGB));  // 8-bit colour, no alpha
    // The size comes from the header fields just read, so this must follow the begin call.
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    for (int i = 0; i < 15; ++i) {
        // A row stride of 0 packs rows without gaps, so pixel i starts at byte 3 * i, red first.
        const uint32_t read =
            uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
        EXPECT_EQ(read, frame.pixels[i]) << "pixel " << i;
    }
}

TEST(WritePng, FailsWithAReason) {
    TempDir dir;
    pc::Frame frame;
    frame.width = 2;
    frame.height = 2;
    frame.pixels.assign(4, 0);
    std::string error;
    EXPECT_FALSE(pc::writePng(frame, (dir.path / "missing" / "x.png").string(), error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;

    // Cleared so that the first failure's message cannot satisfy the check below.
    error.clear();
    pc::Frame empty;
    EXPECT_FALSE(pc::writePng(empty, (dir.path / "y.png").string(), error));
    EXPECT_FALSE(error.empty());
    // A frame without pixels must not leave a file behind.
    EXPECT_FALSE(fs::exists(dir.path / "y.png"));
}

}  // namespace
