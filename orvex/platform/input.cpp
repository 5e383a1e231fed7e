/*
 * Queues keys and tracks the mouse for the emulated PC, with all state held in the Machine.
 * Backends feed it through pushKey, mouseMoved and mousePressed; the program drains it through
 * takeKey, pollInput and waitKeyOrButton, which sleep, when they must, in waitForEventUntil.
 * Reading a press counter resets it, so a press is reported once. Pointer positions set here are
 * held within a confinement rectangle that follows the video mode until a narrower one is set.
 */
#include "platform/input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/backend.h"

namespace pc {

// --- keyboard ---

void pushKey(Machine& m, Key key) {
    m.keyboard.push_back(key);
}

std::optional<Key> takeKey(Machine& m) {
    if (m.keyboard.empty()) return std::nullopt;
    Key key = m.keyboard.front();
    m.keyboard.pop_front();
    return key;
}

std::optional<Key> firstKey(const Machine& m) {
    if (m.keyboard.empty()) return std::nullopt;
    return m.keyboard.front();
}

void flushKeyboard(Machine& m) {
    m.keyboard.clear();
}

PeekedKey peekKey(const Machine& m) {
    if (m.keyboard.empty()) return {};
    const Key& key = m.keyboard.front();
    // A key with a character code gives that code and kind 1, so 65 yields {65, 1}; a key with
    // code 0 and scan 59 yields {59, 2}.
    if (key.ascii != 0) return {key.ascii, 1};
    return {key.scan, 2};
}

InputEvent pollInput(Machine& m, bool mousePresent) {
    InputEvent event;
    if (std::optional<Key> key = takeKey(m)) {
        event.ascii = key->ascii;
        event.scan = key->scan;
    }
    // Without a mouse the counters are left alone, not reset.
    if (mousePresent) {
        event.leftPresses = readMousePresses(m, kLeftButton);
        event.middlePresses = readMousePresses(m, kMiddleButton);
        event.rightPresses = readMousePresses(m, kRightButton);
    }
    return event;
}

InputEvent waitKeyOrButton(Machine& m, bool mousePresent) {
    for (;;) {
        // Keys win over buttons: presses counted by then stay in the counters for a later poll.
        if (std::optional<Key> key = takeKey(m)) {
            InputEvent event;
            event.ascii = key->ascii;
            event.scan = key->scan;
            return event;
        }
        if (mousePresent) {
            // The counters are only looked at here; pollInput reads and resets them.
            const auto& p = m.mouse.presses;
            if (p[kLeftButton] != 0 || p[kMiddleButton] != 0 || p[kRightButton] != 0) {
                return pollInput(m, true);
            }
        }
        waitForEvent(m);
    }
}

void waitForEvent(Machine& m) {
    waitForEventUntil(m, std::numeric_limits<double>::infinity());
}

void waitForEventUntil(Machine& m, double deadline) {
    // A deadline computed from bad numbers is no deadline rather than a broken one.
    if (std::isnan(deadline)) deadline = std::numeric_limits<double>::infinity();
    // Asked on both sides of the wait, so a request arriving during the sleep is answered before
    // the caller goes on. Without a backend there is no sleep at all.
    answerStopRequest(m);
    if (m.backend != nullptr) m.backend->wait(m, deadline);
    answerStopRequest(m);
}

// --- mouse driver ---

namespace {

// Needs min <= max on both axes, which setMousePixelWindow ensures by sorting its bounds.
void clampPointer(MouseDriver& mouse) {
    mouse.x = std::clamp(mouse.x, mouse.minX, mouse.maxX);
    mouse.y = std::clamp(mouse.y, mouse.minY, mouse.maxY);
}

// Pixel (cell - 1) * 8 + offset of an 8-pixel text cell, held to the range of int.
int cellPixel(int cell, int offset) {
    // Computed in 64 bits because a large cell number times 8 overflows an int. Cell 3 with offset
    // 3 gives 19.
    const long long pixel = (static_cast<long long>(cell) - 1) * 8 + offset;
    return static_cast<int>(std::clamp<long long>(pixel, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

// Changes only the limits; the caller must then clamp or re-centre the pointer.
void confineToScreen(Machine& m) {
    auto [width, height] = mouseScreenSize(m);
    m.mouse.minX = 0;
    m.mouse.minY = 0;
    m.mouse.maxX = width - 1;
    m.mouse.maxY = height - 1;
}

}  // namespace

std::pair<int, int> mouseScreenSize(const Machine& m) {
    return {640, m.mode == VideoMode::Ega640x350 ? 350 : 200};
}

// Reads m.mode, so the new mode must be stored first. Going from 350 lines to 200 pulls a pointer
// at y = 300 up to 199.
void mouseModeChanged(Machine& m) {
    confineToScreen(m);
    clampPointer(m.mouse);
}

int mouseReset(Machine& m) {
    if (!m.mouse.installed) return 0;
    // One below visible: a single showMousePointer brings the pointer up.
    m.mouse.shownCounter = -1;
    m.mouse.presses = {};
    confineToScreen(m);
    auto [width, height] = mouseScreenSize(m);
    m.mouse.x = width / 2;
    m.mouse.y = height / 2;
    return m.mouse.buttons;
}

std::pair<int, int> mousePixelPosition(const Machine& m) {
    return {m.mouse.x, m.mouse.y};
}

std::pair<int, int> mouseTextPosition(const Machine& m) {
    return {m.mouse.y / 8 + 1, m.mouse.x / 8 + 1};
}

void setMousePixelPosition(Machine& m, int x, int y) {
    m.mouse.x = x;
    m.mouse.y = y;
    clampPointer(m.mouse);
}

void setMouseTextPosition(Machine& m, int row, int column) {
    // Row and column swap into x and y. The offset 3 puts the pointer inside the cell, so
    // mouseTextPosition gives the same cell back unless the confinement moved it.
    setMousePixelPosition(m, cellPixel(column, 3), cellPixel(row, 3));
}

void setMouseTextWindow(Machine& m, int top, int left, int bottom, int right) {
    // The far edges use offset 0 too, so columns 1 to 80 allow x from 0 to 632, the first pixel of
    // the last cell.
    setMousePixelWindow(m, cellPixel(left, 0), cellPixel(top, 0), cellPixel(right, 0),
                        cellPixel(bottom, 0));
}

void setMousePixelWindow(Machine& m, int minX, int minY, int maxX, int maxY) {
    m.mouse.minX = std::min(minX, maxX);
    m.mouse.maxX = std::max(minX, maxX);
    m.mouse.minY = std::min(minY, maxY);
    m.mouse.maxY = std::max(minY, maxY);
    clampPointer(m.mouse);
}

void showMousePointer(Machine& m) {
    // The counter stops at 0, so extra shows are not saved up, whereas each hide needs its own
    // show: two hides from 0 give -2 and take two shows to undo.
    if (m.mouse.shownCounter < 0) ++m.mouse.shownCounter;
    m.videoDirty = true;
}

void hideMousePointer(Machine& m) {
    --m.mouse.shownCounter;
    m.videoDirty = true;
}

bool mousePointerShown(const Machine& m) {
    return m.mouse.installed && m.mouse.shownCounter >= 0;
}

int readMousePresses(Machine& m, MouseButton button) {
    int count = m.mouse.presses[button];
    m.mouse.presses[button] = 0;
    return count;
}

void dropMousePresses(Machine& m) {
    m.mouse.presses = {};
}

void mouseMoved(Machine& m, int x, int y) {
    setMousePixelPosition(m, x, y);
    // The position is updated even while the pointer is hidden; only the redraw is skipped.
    if (mousePointerShown(m)) m.videoDirty = true;
}

void mousePressed(Machine& m, MouseButton button) {
    if (m.mouse.installed) ++m.mouse.presses[button];
}

}  // namespace pc
