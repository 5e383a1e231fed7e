#include "platform/line_editor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/text_screen.h"

namespace pc {

namespace {

constexpr std::string_view kRedo = "Redo from start";

// Something outside the entry that ends it while it waits for a key (nullptr: nothing does).
using Interrupt = const std::function<bool()>*;

// The next key; none when `interrupted` answers true before one comes.
std::optional<Key> nextKey(Machine& m, Interrupt interrupted) {
    for (;;) {
        if (std::optional<Key> key = takeKey(m)) return key;
        if (interrupted != nullptr && (*interrupted)()) return std::nullopt;
        waitForEvent(m);
    }
}

void blankCells(Machine& m, int row, int column, int count) {
    for (int i = 0; i < count; ++i) putCharacter(m, row, column + i, ' ');
}

// Cells an entry at `column` may use: `width` of them (the cells left on the row when 0 or
// more than those).
int fieldRoom(int column, int width) {
    const int rest = std::max(1, kTextColumns + 1 - column);
    return width > 0 ? std::min(width, rest) : rest;
}

// One entry at (row, column) in `width` cells (0: the rest of the row). `clearMessage`, when
// set, takes away a message shown in place of the entry at the first key. A text longer than
// its cells scrolls within them, the cursor kept on view. With `beepAtLimit` a character typed
// when the text already holds `maxLength` beeps. The cursor is shown while the entry runs.
// When `interrupted` answers true while it waits for a key, `*gaveUp` is set and the text so
// far is returned as it stands.
std::string editLine(Machine& m, int row, int column, int maxLength, int width, bool beepAtLimit,
                     std::function<void()> clearMessage, Interrupt interrupted = nullptr,
                     bool* gaveUp = nullptr) {
    const size_t room = static_cast<size_t>(fieldRoom(column, width));
    const size_t limit = static_cast<size_t>(std::max(0, maxLength));
    const bool scrolls = limit > room;
    const bool cursorWasVisible = m.text.cursorVisible;
    showCursor(m, true);
    std::string text;
    size_t at = 0;
    size_t first = 0;  // first character on view
    size_t shown = 0;  // cells drawn by the last echo
    for (;;) {
        locate(m, row, column + static_cast<int>(at - first));
        std::optional<Key> next = nextKey(m, interrupted);
        if (!next) {
            if (gaveUp != nullptr) *gaveUp = true;
            break;
        }
        const Key key = *next;
        if (clearMessage) {
            clearMessage();
            clearMessage = nullptr;
        }
        if (key.ascii == kEnter) break;
        if (key.ascii == kBackspace) {
            if (at > 0) text.erase(--at, 1);
        } else if (key.ascii == 0) {
            switch (key.scan) {
                case kScanLeft:
                    if (at > 0) --at;
                    break;
                case kScanRight:
                    if (at < text.size()) ++at;
                    break;
                case kScanHome:
                    at = 0;
                    break;
                case kScanEnd:
                    at = text.size();
                    break;
                case kScanDel:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    break;
            }
        } else if (key.ascii >= 32 && key.ascii != 127) {
            if (text.size() < limit)
                text.insert(at++, 1, static_cast<char>(key.ascii));
            else if (beepAtLimit)
                beep(m);
        }
        if (scrolls) {
            // The cursor cell stays within the row; a shortened text pulls the view back.
            if (at < first) first = at;
            if (at - first >= room) first = at - room + 1;
            if (first > 0 && text.size() + 1 < first + room) {
                first = text.size() + 1 > room ? text.size() + 1 - room : 0;
            }
        }
        const size_t visible = std::min(room, text.size() - first);
        for (size_t i = 0; i < visible; ++i) {
            putCharacter(m, row, column + static_cast<int>(i),
                         static_cast<uint8_t>(text[first + i]));
        }
        if (shown > visible) {
            blankCells(m, row, column + static_cast<int>(visible),
                       static_cast<int>(shown - visible));
        }
        shown = visible;
    }
    const size_t end = text.size() - first;
    locate(m, row, column + static_cast<int>(scrolls ? std::min(end, room - 1) : end));
    showCursor(m, cursorWasVisible);
    // The entry takes no clicks; one made meanwhile must not act on the screen that follows.
    dropMousePresses(m);
    return text;
}

// Optional sign, digits with an optional point and decimals, optional exponent (E or D),
// blanks around; empty gives 0.
std::optional<double> parseNumber(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return 0.0;
    std::string text;
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') text.push_back(s[i++]);
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        text.push_back(s[i++]);
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        text.push_back(s[i++]);
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            text.push_back(s[i++]);
            ++digits;
        }
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        text.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) text.push_back(s[i++]);
        int expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            text.push_back(s[i++]);
            ++expDigits;
        }
        if (expDigits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// "Redo from start" in place of a refused entry. Where it is wider than the entry's field it
// covers cells after the field: on a text page those are put back as they were when the
// message goes (a window's border, a menu's next column); in graphics they are blanked.
// Returns what takes the message away again.
std::function<void()> showRedo(Machine& m, int row, int column, int fieldLength, int entryLength) {
    const int room = std::max(1, kTextColumns + 1 - column);
    const int field = std::min(std::max(0, fieldLength), room);
    const int message = std::min(static_cast<int>(kRedo.size()), room);
    const bool textPage = m.mode == VideoMode::Text80 || m.mode == VideoMode::MonoText;
    std::vector<std::pair<uint8_t, uint8_t>> covered;  // (character, attribute) after the field
    if (textPage) {
        for (int c = column + field; c < column + message; ++c) {
            covered.emplace_back(cellCharacter(m, m.text.activePage, row, c),
                                 cellAttribute(m, m.text.activePage, row, c));
        }
    }
    for (size_t i = 0; i < kRedo.size(); ++i) {
        putCharacter(m, row, column + static_cast<int>(i), static_cast<uint8_t>(kRedo[i]));
    }
    const int blanks = textPage ? std::min(std::max(message, entryLength), field)
                                : std::min(std::max(message, entryLength), room);
    return [&m, row, column, field, blanks, covered] {
        blankCells(m, row, column, blanks);
        for (size_t i = 0; i < covered.size(); ++i) {
            const char c = static_cast<char>(covered[i].first);
            fastPrint(m, std::string_view(&c, 1), row, column + field + static_cast<int>(i),
                      covered[i].second, m.text.activePage, false);
        }
    };
}

// `width` 0: an entry without a field of its own, as wide as `maxLength` allows on the row and
// silent at its limit.
// With `interrupted`, none when it gave up.
template <typename Accept>
std::optional<double> readChecked(Machine& m, int maxLength, int width, Accept accept,
                                  Interrupt interrupted = nullptr) {
    const int row = m.text.cursorRow, column = m.text.cursorColumn;
    const int field = width > 0 ? width : maxLength;
    std::function<void()> clearMessage;
    for (;;) {
        bool gaveUp = false;
        std::string entry = editLine(m, row, column, maxLength, width, width > 0,
                                     std::move(clearMessage), interrupted, &gaveUp);
        if (gaveUp) return std::nullopt;
        std::optional<double> value = parseNumber(entry);
        if (value && accept(*value)) return *value;
        const int shown = std::min(static_cast<int>(entry.size()), fieldRoom(column, field));
        blankCells(m, row, column, shown);
        clearMessage = showRedo(m, row, column, field, shown);
    }
}

bool fitsInteger(double x) {
    double r = std::nearbyint(x);
    return r >= -32768 && r <= 32767;
}

}  // namespace

std::string readLine(Machine& m, int maxLength) {
    return editLine(m, m.text.cursorRow, m.text.cursorColumn, maxLength, 0, false, nullptr);
}

double readNumber(Machine& m, int maxLength) {
    return *readChecked(m, maxLength, 0, [](double) { return true; });
}

int16_t readInteger(Machine& m, int maxLength) {
    return static_cast<int16_t>(std::nearbyint(*readChecked(m, maxLength, 0, fitsInteger)));
}

double readNumber(Machine& m, NumberField field) {
    return *readChecked(m, field.maxLength, std::max(1, field.width), [](double) { return true; });
}

int16_t readInteger(Machine& m, NumberField field) {
    return static_cast<int16_t>(
        std::nearbyint(*readChecked(m, field.maxLength, std::max(1, field.width), fitsInteger)));
}

std::optional<int16_t> readIntegerUnless(Machine& m, int maxLength,
                                         const std::function<bool()>& interrupted) {
    std::optional<double> v = readChecked(m, maxLength, 0, fitsInteger, &interrupted);
    if (!v) return std::nullopt;
    return static_cast<int16_t>(std::nearbyint(*v));
}

}  // namespace pc
