/*
 * Connects to the X server, fetches a window as one image and repacks it as RGB through the
 * image's colour masks, touching the caller's outputs only once the image has arrived, so a false
 * return leaves them unchanged.
 */
#include "x_window_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// One colour channel of a pixel as 0..255.
unsigned channel(unsigned long pixel, unsigned long mask) {
    // Without a set bit the loop below would have nothing to stop at.
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    // Scales the field to a full byte: mask 0xF800 has shift 11 and maximum 31, so a field of 16
    // gives 16 * 255 / 31 = 131.
    return unsigned(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

}  // namespace

bool readWindowImage(const std::string& window, int& width, int& height,
                     std::vector<uint8_t>& rgb) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool read = false;
    const Window id = std::stoul(window);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes) && attributes.width > 0) {
        if (XImage* image = XGetImage(display, id, 0, 0, unsigned(attributes.width),
                                      unsigned(attributes.height), AllPlanes, ZPixmap)) {
            width = image->width;
            height = image->height;
            rgb.clear();
            rgb.reserve(size_t(width) * size_t(height) * 3);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    rgb.push_back(uint8_t(channel(pixel, image->red_mask)));
                    rgb.push_back(uint8_t(channel(pixel, image->green_mask)));
                    rgb.push_back(uint8_t(channel(pixel, image->blue_mask)));
                }
            XDestroyImage(image);
            read = true;
        }
    }
    XCloseDisplay(display);
    return read;
}
