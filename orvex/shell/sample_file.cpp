#include "sample_file.h"

#include <algorithm>
#include <string_view>

#include "platform/files.h"
#include "platform/input.h"
#include "platform/line_editor.h"
#include "platform/text_screen.h"
#include "window/line_message.h"
#include "window/menu_bar.h"

namespace orvex {
namespace {

constexpr int kRow = 24;
constexpr int kColumn = 20;
constexpr int kRoom = pc::kTextColumns + 1 - kColumn;  // cells from column 20 to the row's end
constexpr int kMaxNameLength = 4095;                   // a path as long as the system takes

constexpr std::string_view kNotFound = " NOT FOUND! TRY AGAIN (y/N)? ";
constexpr std::string_view kExists = " ALREADY EXISTS! WRITE OVER (y/N)? ";

// The name as it fits in `room` cells: whole when it does, otherwise its end after "...".
std::string fitted(const std::string& name, size_t room) {
    if (name.size() <= room) return name;
    if (room <= 3) return name.substr(name.size() - room);
    return "..." + name.substr(name.size() - (room - 3));
}

// `before` + name + `after` on row 24 from column 20, the name shortened to keep the line on
// the row.
void showOnRow24(Program& p, pc::Machine& m, std::string_view before, const std::string& name,
                 std::string_view after) {
    DisplayState& d = p.display;
    clearBottomRows(m, d, ' ');
    const size_t fixed = before.size() + after.size();
    const size_t room = fixed < kRoom ? kRoom - fixed : 0;
    std::string line = std::string(before) + fitted(name, room) + std::string(after);
    pc::fastPrint(m, line, kRow, kColumn, colourAttribute(d, 7, 1), d.drawPage, d.snowSuppression);
}

// "name: what: reason" on row 24, waiting for a key or a click; a long name is shortened so
// that the reason stays on the row.
void showFailure(Program& p, pc::Machine& m, const std::string& name, const std::string& what,
                 const std::string& reason) {
    const std::string tail = ": " + what + ": " + reason;
    const size_t room = tail.size() < pc::kTextColumns ? pc::kTextColumns - tail.size() : 0;
    showLineMessage(m, p.display, fitted(name, std::max<size_t>(room, 20)) + tail);
}

// The name typed after the prompt at row 24, column 20, in c7 on c1.
std::string askName(Program& p, pc::Machine& m, std::string_view prompt) {
    DisplayState& d = p.display;
    clearBottomRows(m, d, ' ');
    pc::setTextColours(m, colour(d, 7), colour(d, 1));
    pc::locate(m, kRow, kColumn);
    pc::printText(m, prompt);
    p.sampleFileName = pc::readLine(m, kMaxNameLength);
    return p.sampleFileName;
}

// Yes: "Y", "y" or the right button. No: any other character or the left button. Extended
// keys and the middle button are passed over. Keys typed and buttons pressed before the
// question was shown (during the name entry, which takes no clicks) are dropped: a click made
// then must not answer, least of all yes to writing over a file.
bool askYesNo(Program& p, pc::Machine& m) {
    const bool mouse = p.display.mousePresent;
    pc::flushKeyboard(m);
    pc::dropMousePresses(m);
    for (;;) {
        pc::InputEvent e = pc::pollInput(m, mouse);
        if (e.leftPresses != 0 || e.ascii != 0 || e.rightPresses != 0)
            return e.ascii == 'Y' || e.ascii == 'y' || e.rightPresses != 0;
        pc::waitForEvent(m);
    }
}

// The set size as a count of samples SampleBlock can hold; 0 when it cannot.
int blockCount(const Program& p) {
    const int count = p.currentSettings.setSize;
    if (count < 1 || count > kMaxSamples || p.sampleBlock.size() < static_cast<size_t>(count) + 1)
        return 0;
    return count;
}

void refuseSetSize(Program& p, pc::Machine& m, const std::string& name, const std::string& what) {
    showFailure(p, m, name, what,
                "the set size " + std::to_string(p.currentSettings.setSize) +
                    " is not between 1 and " + std::to_string(kMaxSamples));
}

}  // namespace

Screen readSampleFile(Program& p, pc::Machine& m) {
    DisplayState& d = p.display;
    for (;;) {
        const std::string name = askName(p, m, "ENTER FILE NAME TO READ ===> ");
        if (name.empty()) return Screen::MainMenu;

        pc::InputFile file;
        std::string reason;
        const pc::OpenResult opened = pc::openInputFile(file, name, reason);
        if (opened != pc::OpenResult::Opened) {
            // A name that is there but cannot be read says why before the question.
            if (opened == pc::OpenResult::Refused) showFailure(p, m, name, "cannot read", reason);
            showOnRow24(p, m, "", name, kNotFound);
            if (askYesNo(p, m)) continue;
            return Screen::MainMenu;
        }

        showOnRow24(p, m, "READING DATA FROM ", name, " . . .");
        const int count = blockCount(p);
        if (count == 0) {
            refuseSetSize(p, m, name, "cannot read");
            return Screen::MainMenu;
        }
        std::vector<uint8_t> bytes;
        if (!pc::readFileStart(file, 2 * static_cast<size_t>(count), bytes, reason)) {
            showFailure(p, m, name, "cannot read", reason);
            return Screen::MainMenu;
        }
        std::vector<int16_t> samples = decodeSamples(bytes, count);
        std::copy(samples.begin(), samples.end(), p.sampleBlock.begin() + 1);

        pc::restoreScreen(m, p.mainMenuImage, d.drawPage, d.snowSuppression);
        return Screen::DisplayDataMenu;
    }
}

void writeSampleFile(Program& p, pc::Machine& m) {
    DisplayState& d = p.display;
    for (;;) {
        const std::string name = askName(p, m, "ENTER FILE NAME FOR DATA ===> ");
        if (name.empty()) break;

        if (pc::nameExists(name)) {
            showOnRow24(p, m, "", name, kExists);
            if (!askYesNo(p, m)) continue;
            // The old file goes only when the new one is in its place (replaceFile).
            showOnRow24(p, m, "ERASING ", name, " . . .");
        }
        showOnRow24(p, m, "WRITING DATA TO ", name, " . . .");
        const int count = blockCount(p);
        if (count == 0) {
            refuseSetSize(p, m, name, "cannot write");
            break;
        }
        std::vector<uint8_t> bytes =
            encodeSamples(std::span<const int16_t>(p.sampleBlock.data() + 1, count));
        std::string reason;
        if (!pc::replaceFile(name, bytes, reason)) showFailure(p, m, name, "cannot write", reason);
        break;
    }
    pc::restoreScreen(m, p.displayDataMenuImage, d.drawPage, d.snowSuppression);
}

}  // namespace orvex
