// Frames as 8-bit RGB PNG files, through libpng's simplified writing interface.
#include <png.h>

#include <cstring>

#include "frontend/render.h"

namespace pc {

bool writePng(const Frame& frame, const std::string& path, std::string& error) {
    // libpng gets only a pointer and a row stride, so the pixel count must match the dimensions
    // before anything is read.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() != size_t(frame.width) * size_t(frame.height)) {
        error = "the frame has no pixels";
        return false;
    }
    std::vector<uint8_t> rgb(frame.pixels.size() * 3);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        // The narrowing cast keeps the low byte: 0xAA5500 becomes AA, 55, 00.
        rgb[i * 3] = uint8_t(frame.pixels[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(frame.pixels[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(frame.pixels[i]);
    }

    png_image image;
    // The control structure must be zeroed before its version is set, as libpng expects a null
    // opaque pointer.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(frame.width);
    image.height = png_uint_32(frame.height);
    image.format = PNG_FORMAT_RGB;
    const bool written =
        png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), frame.width * 3, nullptr);
    if (!written) {
        // An empty message falls back to a general reason.
        error = path + ": " + (image.message[0] ? image.message : "cannot write the PNG file");
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace pc
