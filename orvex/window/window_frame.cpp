/*
 * Paints a bordered text window in one call, either directly at full size or as a series of
 * growing frames. The caller's window is first condensed into a read-only look, which is then
 * drawn at one or more sets of interior edges, so the size varies between frames but the look
 * doesn't. The border lies one cell outside those edges and the shadow falls to the left and
 * below. Title, shadow and growth are reset only after the last frame, since every frame needs
 * them.
 */
#include "window_frame.h"

#include <algorithm>

#include "platform/text_screen.h"

namespace orvex {
namespace {

struct BorderCharacters {
    uint8_t topLeft, horizontalTop, topRight, side, bottomLeft, horizontalBottom, bottomRight;
};

// Indexed by style, so the row order must follow the kFrame values; the blank style still paints
// its border cells, with spaces.
constexpr BorderCharacters kBorders[5] = {
    {32, 32, 32, 32, 32, 32, 32},        {218, 196, 191, 179, 192, 196, 217},
    {201, 205, 187, 186, 200, 205, 188}, {214, 196, 183, 186, 211, 196, 189},
    {213, 205, 184, 179, 212, 205, 190},
};

std::string line(uint8_t first, uint8_t middle, int count, uint8_t last) {
    std::string text(1, static_cast<char>(first));
    text.append(count, static_cast<char>(middle));
    text += static_cast<char>(last);
    return text;
}

struct FrameLook {
    int style;
    int foreground;
    int background;
    int shadow;
    int titleColour;
    // Refers to the caller's string, which must stay unchanged until the last frame is drawn.
    const std::string& title;
    int page;
    bool snow;
};

void drawShadow(pc::Machine& m, const FrameLook& look, const WindowEdges& e) {
    int n = e.right - e.left + 1;
    // The border is at left - 1, so the two-column strip takes left - 3 and left - 2.
    int stripLeft = e.left - 3;
    if (look.shadow > 0) {
        auto attribute = static_cast<uint8_t>(look.shadow);
        std::string strip(2, static_cast<char>(176));
        for (int row = e.top; row <= e.bottom + 1; ++row)
            pc::fastPrint(m, strip, row, stripLeft, attribute, look.page, look.snow);
        // n + 2 cells from left - 3 end at right - 1, the same span as the attribute fill below.
        pc::fastPrint(m, std::string(n + 2, static_cast<char>(176)), e.bottom + 2, stripLeft,
                      attribute, look.page, look.snow);
        return;
    }
    // Black on black hides the characters under the shadow without overwriting them.
    uint8_t attribute = look.shadow == kShadowDimmed ? pc::makeAttribute(8, 0) : 0;
    pc::fillAttributes(m, e.top, stripLeft, e.bottom + 1, stripLeft + 1, attribute, look.page,
                       look.snow);
    pc::fillAttributes(m, e.bottom + 2, stripLeft, e.bottom + 2, e.right - 1, attribute, look.page,
                       look.snow);
}

void draw(pc::Machine& m, const FrameLook& look, const WindowEdges& e) {
    int n = e.right - e.left + 1;
    uint8_t attribute = pc::makeAttribute(look.foreground, look.background);
    const BorderCharacters& b = kBorders[look.style];
    std::string topLine = line(b.topLeft, b.horizontalTop, n, b.topRight);
    std::string interior = line(b.side, ' ', n, b.side);
    std::string bottomLine = line(b.bottomLeft, b.horizontalBottom, n, b.bottomRight);
    bool recolourTitle = false;
    // The brackets take two of the n cells: with n = 10 a title of 8 letters fits, while one of 9
    // is left out.
    if (!look.title.empty() && static_cast<int>(look.title.size()) <= n - 2) {
        topLine.replace(1, look.title.size() + 2, "[" + look.title + "]");
        recolourTitle = look.titleColour != -1;
    }
    pc::fastPrint(m, topLine, e.top - 1, e.left - 1, attribute, look.page, look.snow);
    if (recolourTitle)
        pc::fastPrint(m, look.title, e.top - 1, e.left + 1,
                      pc::makeAttribute(look.titleColour, look.background), look.page, look.snow);
    for (int row = e.top; row <= e.bottom; ++row)
        pc::fastPrint(m, interior, row, e.left - 1, attribute, look.page, look.snow);
    pc::fastPrint(m, bottomLine, e.bottom + 1, e.left - 1, attribute, look.page, look.snow);
    if (look.shadow != kShadowNone) drawShadow(m, look, e);
}

}  // namespace

std::vector<WindowEdges> windowGrowthSteps(int top, int left, int bottom, int right) {
    int h = (right - left + 1) / 2;
    int v = (bottom - top + 1) / 2;
    // Columns 10 to 20 start at 15 to 15, then give 12 to 18 and 10 to 20. Each side stops at its
    // own edge. Needs left <= right and top <= bottom.
    WindowEdges e{top + v, left + h, bottom - v, right - h};
    std::vector<WindowEdges> steps;
    // The body runs at least once, so a one-cell window still yields a step.
    do {
        if (left < e.left) e.left = std::max(e.left - 3, left);
        if (right > e.right) e.right = std::min(e.right + 3, right);
        if (top < e.top) --e.top;
        if (bottom > e.bottom) ++e.bottom;
        steps.push_back(e);
    } while (e.left != left || e.right != right || e.top != top || e.bottom != bottom);
    return steps;
}

void drawWindowFrame(pc::Machine& m, FramedWindow& w) {
    pc::showCursor(m, false);
    // Must precede the drawing, because style indexes the border table.
    if (w.style < 0 || w.style > 4) w.style = kFrameBlank;
    const FrameLook look{w.style,       w.foreground, w.background, w.shadow,
                         w.titleColour, w.title,      w.page,       w.snow};
    if (!w.growOpen) {
        draw(m, look, WindowEdges{w.top, w.left, w.bottom, w.right});
    } else {
        // Drawn one step after another with no pause: the window is complete on return.
        for (const WindowEdges& e : windowGrowthSteps(w.top, w.left, w.bottom, w.right))
            draw(m, look, e);
    }
    w.title.clear();
    w.shadow = kShadowNone;
    w.growOpen = false;
}

}  // namespace orvex
