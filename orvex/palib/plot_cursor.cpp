// The plot's cursor and reference markers and its input loop: cursor moves, pans, zooms,
// the reference, statistics, retitling and the mouse.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "palib/plot_state.h"
#include "platform/clock.h"
#include "platform/graphics_screen.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/line_editor.h"
#include "platform/rounding.h"
#include "platform/text_screen.h"

namespace orvex::palib {

namespace {

using pc::kEsc;

// A command: a character, or an extended key (character 0) with its scan code.
struct Command {
    int ascii = 0;
    int scan = 0;
    // A character key can carry a scan code as well, so the character must be 0 for a match on the
    // scan code.
    bool is(int scanCode) const { return ascii == 0 && scan == scanCode; }
    // The cast keeps codes above 127 positive where char is signed, so that they compare equal to
    // `ascii`.
    bool isChar(char c) const { return ascii == static_cast<unsigned char>(c); }
};

Command extended(int scan) {
    return {0, scan};
}

// Where the loop goes after an action.
enum class Next { Refresh, Wait, Pending, Leave };

// Both columns belong to the label: "<XUP>" has five characters and covers columns 10 to 14.
struct ZoomLabel {
    int firstColumn;
    int lastColumn;
    const char* text;
    Command command;
};

// The order matters: middleClick takes entry 2, <XREL>, by its index. The columns serve both to
// recognise a click and to reprint the label highlighted, so they must agree with the line on the
// screen.
constexpr ZoomLabel kZoomLabels[] = {
    {10, 14, "<XUP>", {0, pc::kScanCtrlPgUp}}, {16, 22, "<XBACK>", {0, pc::kScanCtrlPgDn}},
    {24, 29, "<XREL>", {0, pc::kScanF1}},      {32, 36, "<YUP>", {0, pc::kScanPgUp}},
    {38, 44, "<YBACK>", {0, pc::kScanPgDn}},   {46, 51, "<YREL>", {0, pc::kScanF2}},
    {65, 70, "<HOME>", {0, pc::kScanHome}},    {74, 78, "<ESC>", {kEsc, 1}},
};

int pixelColour(const PlotState& s, int x, int y) {
    const int c = pc::readPixel(s.m, x, y);
    // The two-colour page stores lit pixels as 1; the markers work in the palette's 15.
    if (s.layout.cga && c > 0) return 15;
    return c;
}

// The margins are the arm lengths from markerEntry, 12 pixels sideways and 6 upwards. Since the
// comparisons are strict, a marker that counts as inside does not touch the frame lines.
bool markerInside(const PlotState& s, int px, int py) {
    const PlotLayout& l = s.layout;
    return px > l.frameLeft + 12 && px < l.frameRight - 12 && py > l.frameTop + 6 &&
           py < l.frameBottom - 6;
}

// The entries a marker at (px, py) may write: all when it lies fully inside the frame box,
// otherwise those of its arms that stay within the box's edges.
bool entryWritten(const PlotState& s, int entry, int x, int y, bool inside) {
    // Entries 1 to 6 are the upper arm, 7 to 31 the horizontal one and the rest the lower one.
    // Each arm is tested only against the edges it can cross; pixels on the edge itself are still
    // written.
    if (inside) return true;
    const PlotLayout& l = s.layout;
    if (entry <= 6) return y >= l.frameTop;
    if (entry <= 31) return x >= l.frameLeft && x <= l.frameRight;
    return y <= l.frameBottom;
}

void beep(PlotState& s) {
    pc::beep(s.m);
}

// How long a command is taken to last: a key that arrives within it counts as arriving while
// the command was carried out. It is a little longer than the usual key-repeat interval
// (25 to 30 repeats a second), so that a held key is seen as keys that keep arriving, while a
// key pressed again by hand is not.
constexpr double kCommandSeconds = 0.06;

// The pointer moving does not end that time: a held key keeps its tenfold step while the
// hand on the mouse moves it.
void pause(PlotState& s) {
    // The deadline is fixed once, so pointer movement resumes the wait for the time that is left
    // and cannot prolong it.
    const double deadline = pc::elapsedSeconds() + kCommandSeconds;
    for (;;) {
        const auto before = pc::mousePixelPosition(s.m);
        pc::waitForEventUntil(s.m, deadline);
        // A wake-up without pointer movement, such as a button press, ends the pause too. The key
        // is only looked at here; the caller's pollInput takes it.
        if (pc::firstKey(s.m) || pc::mousePixelPosition(s.m) == before ||
            pc::elapsedSeconds() >= deadline) {
            return;
        }
    }
}

// --- views ---

// Takes a new view unless its window cannot be drawn: then the bell rings and the view stays.
// True when it was taken.
bool takeDrawable(PlotState& s, const PlotView& v) {
    if (!isDrawable(v)) {
        pc::beep(s.m);
        return false;
    }
    setView(s, v);
    return true;
}

// Shifts the Y window by half its height when the cursor point lies on the top or bottom
// row of the data area; true when it did.
bool yFollow(PlotState& s) {
    // An empty result means that the cursor needs no shift. A shift whose window cannot be drawn
    // rings the bell and also gives false, so the caller carries on with the old Y window.
    const std::optional<PlotView> moved =
        followCursorY(viewOf(s), s.pixelY[s.cursorIndex], s.layout.dataTop, s.layout.dataBottom);
    return moved && takeDrawable(s, *moved);
}

// Needs at least one visible point. The strict comparison lets the lower index win a tie: with
// points at pixels 100 and 104, a click at 102 picks the one at 100.
int nearestVisiblePoint(const PlotState& s, int x) {
    int best = s.firstVisible;
    int bestDistance = std::abs(s.pixelX[best] - x);
    for (int i = s.firstVisible + 1; i <= s.lastVisible; ++i) {
        const int d = std::abs(s.pixelX[i] - x);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// Moves the cursor marker to `index` without a replot, or replots when the Y window follows.
void moveCursorTo(PlotState& s, int index, bool follow) {
    // The pointer is hidden before any marker work, because drawing a marker reads the screen back
    // into its save array.
    hidePointer(s);
    // The erase comes before the index changes, as the marker's place is worked out from the
    // index.
    eraseCursorMarker(s, s.cursorIndex, s.cursorSave);
    s.cursorIndex = index;
    if (follow && yFollow(s)) {
        // On this path no marker is drawn here and the pointer stays hidden; waitForCommand shows
        // it again.
        replot(s);
        return;
    }
    drawCursorMarker(s, s.cursorIndex, s.cursorColour, s.cursorSave);
    showPointer(s);
}

// Markers are taken off in the reverse of the order they were drawn in. The cursor lies on top, so
// its saved pixels may include parts of the reference marker; restoring them after the reference
// was erased would bring those parts back. For the same reason the reference is drawn first below.
void setReference(PlotState& s, int index) {
    hidePointer(s);
    eraseCursorMarker(s, s.cursorIndex, s.cursorSave);
    if (s.referenceMarkerDrawn) eraseCursorMarker(s, s.referenceIndex, s.referenceSave);
    s.referenceIndex = index;
    // The coordinates are kept beside the index, as F1 and F2 pass these stored values to the zoom
    // functions.
    s.referenceX = s.series[index].x;
    s.referenceY = s.series[index].y;
    drawCursorMarker(s, s.referenceIndex, s.referenceColour, s.referenceSave);
    s.referenceMarkerDrawn = true;
    drawCursorMarker(s, s.cursorIndex, s.cursorIndex == index ? s.referenceColour : s.cursorColour,
                     s.cursorSave);
}

// --- commands ---

void cursorRight(PlotState& s) {
    // Points are numbered from 1 to count. A tenfold step that would pass the window's end becomes
    // a single step with a pan: with the cursor at 95, step 10 and lastVisible 100, the cursor
    // goes to 96.
    if (s.cursorIndex + s.cursorStep <= s.lastVisible) {
        moveCursorTo(s, s.cursorIndex + s.cursorStep, true);
    } else if (s.cursorIndex < s.count) {
        s.cursorIndex += 1;
        setView(s, panRight(viewOf(s), s.series, s.count));
        // The result is not needed, because the pan calls for a replot either way.
        yFollow(s);
        replot(s);
    } else {
        beep(s);
    }
}

void cursorLeft(PlotState& s) {
    // The mirror image of cursorRight: below firstVisible the cursor goes back one point and the
    // window pans left, down to point 1.
    if (s.cursorIndex - s.cursorStep >= s.firstVisible) {
        moveCursorTo(s, s.cursorIndex - s.cursorStep, true);
    } else if (s.cursorIndex > 1) {
        s.cursorIndex -= 1;
        setView(s, panLeft(viewOf(s), s.series));
        yFollow(s);
        replot(s);
    } else {
        beep(s);
    }
}

void xZoomOut(PlotState& s) {
    const XZoom z = zoomOutX(viewOf(s), s.series, s.count);
    // A zoom comes either by point or by value. A zoom out by value can give a window that cannot
    // be drawn, so it passes through takeDrawable, and an accepted one rescales all points. replot
    // gets false just where scaleAllPoints has already run.
    if (!z.byValue) {
        setView(s, z.view);
        replot(s);
    } else if (takeDrawable(s, z.view)) {
        scaleAllPoints(s);
        replot(s, false);
    }
}

void xZoomIn(PlotState& s) {
    const PlotLayout& l = s.layout;
    // True when the visible points reach both sides of the data area; zoomInX is told this along
    // with the view.
    const bool fills =
        s.pixelX[s.firstVisible] <= l.dataLeft && s.pixelX[s.lastVisible] >= l.dataRight;
    const std::optional<XZoom> z = zoomInX(viewOf(s), s.series, fills);
    if (!z) {
        beep(s);
        return;
    }
    setView(s, z->view);
    if (z->byValue) scaleAllPoints(s);
    // The new window may leave the cursor's point outside, so the index is adjusted after setView
    // and before the replot.
    s.cursorIndex = cursorInView(viewOf(s), s.cursorIndex);
    replot(s, !z->byValue);
}

void retitle(PlotState& s) {
    hidePointer(s);
    const std::string blanks(pc::kTextColumns, ' ');
    // The title row is blanked before typing, to clear the old title, and again afterwards, to
    // clear what the editor left there before the title is printed.
    printAt(s, 1, 1, blanks, s.zoomLineColour);
    pc::setTextColours(s.m, s.layout.cga ? 15 : s.zoomLineColour, 0);
    pc::locate(s.m, 1, 1);
    // The text cursor is on only while readLine runs.
    pc::showCursor(s.m, true);
    s.title = pc::readLine(s.m, pc::kTextColumns);
    pc::showCursor(s.m, false);
    printAt(s, 1, 1, blanks, s.zoomLineColour);
    printTitle(s, s.zoomLineColour);
    showZoomsLine(s);
}

Next dispatch(PlotState& s, Command c) {
    // Keys typed before this point are dropped, so a key that runInteraction finds during its
    // pause arrived after the command began. Commands from mouse clicks pass through here as well.
    pc::flushKeyboard(s.m);
    if (c.ascii == 'r') c.ascii = 'R';
    if (c.ascii == 't') c.ascii = 'T';
    if (c.is(pc::kScanRight)) {
        cursorRight(s);
    } else if (c.is(pc::kScanCtrlRight)) {
        if (s.cursorIndex < s.lastVisible) {
            // The big step stops at the window's end instead of panning. With bigStep 20 and
            // lastVisible 100, a cursor at 95 is beyond 80 and goes to 100. The Y window does not
            // follow.
            moveCursorTo(s,
                         s.cursorIndex > s.lastVisible - s.bigStep ? s.lastVisible
                                                                   : s.cursorIndex + s.bigStep,
                         false);
        } else {
            beep(s);
        }
    } else if (c.is(pc::kScanLeft)) {
        cursorLeft(s);
    } else if (c.is(pc::kScanCtrlLeft)) {
        if (s.cursorIndex > s.firstVisible) {
            moveCursorTo(s,
                         s.cursorIndex - s.bigStep >= s.firstVisible ? s.cursorIndex - s.bigStep
                                                                     : s.firstVisible,
                         false);
        } else {
            beep(s);
        }
    } else if (c.isChar('R')) {
        // setReference leaves the pointer hidden, so it is shown again here.
        setReference(s, s.cursorIndex);
        showPointer(s);
    } else if (c.ascii == kEsc) {
        return Next::Leave;
    } else if (c.is(pc::kScanF1)) {
        // Index 0 means that no reference is set, which works because points are numbered from 1.
        // Then, as when xToReference gives no view, the bell rings.
        const std::optional<PlotView> v =
            s.referenceIndex == 0
                ? std::nullopt
                : xToReference(viewOf(s), s.cursorIndex, s.series[s.cursorIndex].x,
                               s.referenceIndex, s.referenceX);
        if (v) {
            setView(s, *v);
            replot(s);
        } else {
            beep(s);
        }
    } else if (c.is(pc::kScanF2)) {
        const std::optional<PlotView> v =
            s.referenceIndex == 0
                ? std::nullopt
                : yToReference(viewOf(s), s.series[s.cursorIndex].y, s.referenceY);
        if (v) {
            setView(s, *v);
            replot(s);
        } else {
            beep(s);
        }
    } else if (c.is(pc::kScanUp) || c.is(pc::kScanDown)) {
        if (takeDrawable(s, shiftY(viewOf(s), c.is(pc::kScanUp) ? 0.5 : -0.5))) replot(s);
    } else if (c.isChar('6')) {
        if (s.lastVisible < s.count) {
            setView(s, panRight(viewOf(s), s.series, s.count));
            // Read after setView, so that the cursor lands on the last point of the new window and
            // not of the old one.
            s.cursorIndex = s.lastVisible;
            replot(s);
        } else {
            beep(s);
        }
    } else if (c.isChar('4')) {
        if (s.firstVisible > 1) {
            setView(s, panLeft(viewOf(s), s.series));
            s.cursorIndex = s.firstVisible;
            replot(s);
        } else {
            beep(s);
        }
    } else if (c.is(pc::kScanPgDn)) {
        if (takeDrawable(s, zoomOutY(viewOf(s)))) replot(s);
    } else if (c.is(pc::kScanPgUp)) {
        setView(s, zoomInY(viewOf(s)));
        replot(s);
    } else if (c.is(pc::kScanCtrlPgDn)) {
        xZoomOut(s);
    } else if (c.is(pc::kScanCtrlPgUp)) {
        xZoomIn(s);
    } else if (c.is(pc::kScanHome)) {
        setView(s, s.homeView);
        hidePointer(s);
        // The message goes up before the replot starts, with the pointer already hidden.
        printAt(s, s.layout.replotRow, 37, "*** RE-PLOTTING ***", s.cursorColour);
        replot(s);
    } else if (c.is(pc::kScanF3)) {
        hidePointer(s);
        showStatistics(s);
        showZoomsLine(s);
        // Wait skips the pause and the redrawing of the readouts that Pending leads to.
        return Next::Wait;
    } else if (c.isChar('T')) {
        retitle(s);
        return Next::Wait;
    }
    // Keys without a command end here too; they change nothing, but still count as a command for
    // the pause that follows.
    return Next::Pending;
}

// Highlights a clicked ZOOMS label in the cursor colour and takes its command.
Next takeLabel(PlotState& s, const ZoomLabel& label) {
    hidePointer(s);
    printAt(s, s.layout.zoomsRow, label.firstColumn, label.text, s.cursorColour);
    return dispatch(s, label.command);
}

// The frame lines themselves are outside, so a click on one does not move the cursor.
bool insideFrame(const PlotState& s, int x, int y) {
    const PlotLayout& l = s.layout;
    return l.frameLeft < x && x < l.frameRight && l.frameTop < y && y < l.frameBottom;
}

Next middleClick(PlotState& s) {
    return takeLabel(s, kZoomLabels[2]);  // <XREL>
}

Next rightClick(PlotState& s, const pc::InputEvent& e, int x, int y) {
    if (!insideFrame(s, x, y)) return Next::Wait;
    // The reference is set before a middle press in the same event is handled, so pressing both
    // buttons sets the reference and then zooms to it with <XREL>.
    setReference(s, nearestVisiblePoint(s, x));
    if (e.middlePresses > 0) return middleClick(s);
    return Next::Refresh;
}

Next leftClick(PlotState& s, const pc::InputEvent& e, int row, int column, int x, int y) {
    const PlotLayout& l = s.layout;
    // Labels are matched by text row and column, everything below by pixel.
    if (row == l.zoomsRow) {
        for (const ZoomLabel& label : kZoomLabels) {
            if (column >= label.firstColumn && column <= label.lastColumn) {
                return takeLabel(s, label);
            }
        }
        // Between the labels the click counts as no left press.
        if (e.rightPresses > 0) return rightClick(s, e, x, y);
        if (e.middlePresses > 0) return middleClick(s);
        return Next::Wait;
    }
    const int v = l.frameLeft, w = l.frameTop, right = l.frameRight, bottom = l.frameBottom;
    // A strip just outside each side of the frame acts as a key: left is '4', right '6', top Up
    // and bottom Down. With frameLeft at 40 the left strip is x = 21 to 39. The corners belong to
    // no strip.
    if (w < y && y < bottom && v - 20 < x && x < v) return dispatch(s, {'4', 0});
    if (w < y && y < bottom && right < x && x < right + 20) return dispatch(s, {'6', 0});
    if (v < x && x < right && w - 20 < y && y < w) return dispatch(s, extended(pc::kScanUp));
    if (v < x && x < right && bottom < y && y < bottom + 20)
        return dispatch(s, extended(pc::kScanDown));
    if (insideFrame(s, x, y)) {
        hidePointer(s);
        eraseCursorMarker(s, s.cursorIndex, s.cursorSave);
        // The same steps as moveCursorTo, but a replot goes on to Pending while a plain move goes
        // to Refresh, which updates the readouts at once.
        s.cursorIndex = nearestVisiblePoint(s, x);
        if (yFollow(s)) {
            replot(s);
            return Next::Pending;
        }
        drawCursorMarker(s, s.cursorIndex, s.cursorColour, s.cursorSave);
        return Next::Refresh;
    }
    return Next::Wait;
}

Next waitForCommand(PlotState& s) {
    if (s.mouseAvailable && !s.mouseShown) showPointer(s);
    for (;;) {
        // The positions are read before the poll, so a click is placed where the pointer was
        // reported just before its event was taken.
        const auto [row, column] = pc::mouseTextPosition(s.m);
        const auto [x, y] = pc::mousePixelPosition(s.m);
        const pc::InputEvent e = pc::pollInput(s.m, s.mouseAvailable);
        // A key goes before the buttons, and left before right before middle. Apart from the
        // combinations that leftClick and rightClick handle, the other presses of the same event
        // are dropped.
        if (e.ascii != 0 || e.scan != 0) return dispatch(s, {e.ascii, e.scan});
        if (e.leftPresses > 0) return leftClick(s, e, row, column, x, y);
        if (e.rightPresses > 0) return rightClick(s, e, x, y);
        if (e.middlePresses > 0) return middleClick(s);
        pc::waitForEvent(s.m);
    }
}

}  // namespace

// mouseShown lets callers hide the pointer without knowing its state: a second hide in a row does
// not reach the platform. Pointer changes must go through this pair to keep the flag true to the
// screen.
void hidePointer(PlotState& s) {
    if (!s.mouseShown) return;
    pc::hideMousePointer(s.m);
    s.mouseShown = false;
}

void showPointer(PlotState& s) {
    if (!s.mouseAvailable || s.mouseShown) return;
    pc::showMousePointer(s.m);
    s.mouseShown = true;
}

// Numbers the marker's pixels from 1. Entries 1 to 6 run from py - 6 to py - 1, entries 7 to 31
// from px - 12 to px + 12, and entries from 32 on downwards from py + 1. The centre is entry 19
// alone, so no pixel occurs twice.
void markerEntry(int entry, int px, int py, int& x, int& y) {
    if (entry <= 6) {
        x = px;
        y = py - 7 + entry;
    } else if (entry <= 31) {
        x = px - 19 + entry;
        y = py;
    } else {
        x = px;
        y = py + entry - 31;
    }
}

void drawCursorMarker(PlotState& s, int index, int colour, MarkerSave& save) {
    const int px = s.pixelX[index], py = s.pixelY[index];
    // Every entry is saved, even those that will not be written, and `save` is indexed from 1.
    for (int e = 1; e <= kMarkerPixels; ++e) {
        int x = 0, y = 0;
        markerEntry(e, px, py, x, y);
        save[e] = pixelColour(s, x, y);
    }
    const bool inside = markerInside(s, px, py);
    for (int e = 1; e <= kMarkerPixels; ++e) {
        int x = 0, y = 0;
        markerEntry(e, px, py, x, y);
        if (!entryWritten(s, e, x, y, inside)) continue;
        // In monochrome the marker inverts what lies below it, 0 to 15 and 15 to 0, so it shows on
        // both lit and dark pixels.
        pc::setPixel(s.m, x, y, s.monochrome ? (save[e] ^ 15) : colour);
    }
}

// Needs the index and pixel positions that the marker was drawn with; if either has changed, the
// saved pixels go to the wrong place. entryWritten picks the same entries as the drawing did, so
// just those are restored.
void eraseCursorMarker(PlotState& s, int index, const MarkerSave& save) {
    const int px = s.pixelX[index], py = s.pixelY[index];
    const bool inside = markerInside(s, px, py);
    for (int e = 1; e <= kMarkerPixels; ++e) {
        int x = 0, y = 0;
        markerEntry(e, px, py, x, y);
        if (!entryWritten(s, e, x, y, inside)) continue;
        pc::setPixel(s.m, x, y, save[e]);
    }
}

void runInteraction(PlotState& s) {
    s.mouseShown = false;
    // Only a result above 0 counts as a mouse; otherwise showPointer does nothing.
    s.mouseAvailable = pc::mouseReset(s.m) > 0;
    s.cursorIndex = s.firstVisible;
    s.referenceIndex = 0;
    s.referenceX = s.referenceY = 0;
    s.referenceMarkerDrawn = false;
    // The plot must already be on the screen, because the pixels saved here are what the first
    // erase puts back.
    drawCursorMarker(s, s.cursorIndex, s.cursorColour, s.cursorSave);
    Next next = Next::Refresh;
    for (;;) {
        // The usual round is Refresh, Wait, a command, Pending and back to Refresh. While keys
        // keep arriving, Pending dispatches them itself and the readouts wait until the keys stop.
        switch (next) {
            case Next::Refresh:
                hidePointer(s);
                // Reached from Pending when no key came during the pause, so the next arrow key
                // moves by one point again.
                s.cursorStep = 1;
                showReadouts(s);
                next = Next::Wait;
                break;
            case Next::Wait:
                next = waitForCommand(s);
                break;
            case Next::Pending: {
                pause(s);
                const pc::InputEvent e = pc::pollInput(s.m, s.mouseAvailable);
                if (e.ascii != 0 || e.scan != 0) {
                    // Set before dispatch, so this key already takes the long step: a held arrow
                    // moves 1 point, then 10 for each repeat. A different key that arrives in time
                    // also sets it.
                    s.cursorStep = 10;
                    next = dispatch(s, {e.ascii, e.scan});
                } else {
                    next = Next::Refresh;
                }
                break;
            }
            case Next::Leave:
                return;
        }
    }
}

}  // namespace orvex::palib
