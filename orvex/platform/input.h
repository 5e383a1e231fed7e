// Keyboard type-ahead buffer, mouse driver and the input poll of the emulated PC.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/machine.h"

namespace pc {

enum MouseButton { kLeftButton = 0, kRightButton = 1, kMiddleButton = 2 };

// Result of one keyboard and mouse poll.
struct InputEvent {
    int ascii = 0;  // character code; 0 when no key or an extended key
    int scan = 0;   // scan code (extended code for extended keys); 0 when no key
    int leftPresses = 0;
    int middlePresses = 0;
    int rightPresses = 0;
};

// --- keyboard ---
void pushKey(Machine& m, Key key);       // backends: a key arrives
std::optional<Key> takeKey(Machine& m);  // removes the oldest key
std::optional<Key> firstKey(const Machine& m);
void flushKeyboard(Machine& m);
// Without taking the key: kind 0 when no key is pending; kind 1 with code = character code;
// kind 2 with code = scan code for a key whose character code is 0.
struct PeekedKey {
    int code = 0;
    int kind = 0;
};
PeekedKey peekKey(const Machine& m);

// Takes a pending key (if any) and, with a mouse, reads and resets the press counters.
// Never waits.
InputEvent pollInput(Machine& m, bool mousePresent);
// Waits until a key is pending or (with a mouse) a button was pressed. A key is taken and
// reported with button counts 0; otherwise the press counts are reported.
InputEvent waitKeyOrButton(Machine& m, bool mousePresent);

// Sleeps until something arrives for the program (see Backend::wait). Programs call this
// between polls instead of spinning.
void waitForEvent(Machine& m);
// The same with a deadline on the elapsed clock (clock.h).
void waitForEventUntil(Machine& m, double deadline);

// --- mouse driver (coordinates of the current mode: 640 x 200 in text mode) ---
// Resets the driver (pointer hidden, centred, confinement to the whole screen, counters
// cleared); returns the number of buttons, 0 when no driver is installed.
int mouseReset(Machine& m);
std::pair<int, int> mousePixelPosition(const Machine& m);  // (x, y)
// (row, column) of the 8 x 8 cell under the pointer: y / 8 + 1, x / 8 + 1.
std::pair<int, int> mouseTextPosition(const Machine& m);
void setMousePixelPosition(Machine& m, int x, int y);
// Pointer at x = (column - 1) * 8 + 3, y = (row - 1) * 8 + 3.
void setMouseTextPosition(Machine& m, int row, int column);
// Confines the pointer to x (left - 1) * 8 .. (right - 1) * 8, y (top - 1) * 8 .. (bottom - 1) * 8.
void setMouseTextWindow(Machine& m, int top, int left, int bottom, int right);
void setMousePixelWindow(Machine& m, int minX, int minY, int maxX, int maxY);
void showMousePointer(Machine& m);
void hideMousePointer(Machine& m);
bool mousePointerShown(const Machine& m);
// Reads and resets the press counter of one button.
int readMousePresses(Machine& m, MouseButton button);
// Resets the press counters of all three buttons: presses made while a screen took no clicks.
void dropMousePresses(Machine& m);
// Width and height of the current mode's mouse coordinates: 640 x 350 in the EGA graphics
// mode, 640 x 200 otherwise.
std::pair<int, int> mouseScreenSize(const Machine& m);
// Called on every video mode change: confinement to the whole new screen, pointer kept inside.
void mouseModeChanged(Machine& m);
// Backends: the host pointer moved (clamped to the confinement) or a button was pressed.
void mouseMoved(Machine& m, int x, int y);
void mousePressed(Machine& m, MouseButton button);

}  // namespace pc
