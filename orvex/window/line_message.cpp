/*
 * Borrows one row of the text screen for a message, keeping the covered cells in local arrays
 * until a key or button lets it put them back.
 */
#include "line_message.h"

#include <array>

#include "platform/input.h"
#include "platform/text_screen.h"

namespace orvex {

void showLineMessage(pc::Machine& m, const DisplayState& d, const std::string& text) {
    constexpr int kRow = 24;
    // The page on view may differ from d.drawPage, and the message has to be seen.
    const int page = m.text.shownPage;
    std::array<uint8_t, pc::kTextColumns> characters{};
    std::array<uint8_t, pc::kTextColumns> attributes{};
    for (int column = 1; column <= pc::kTextColumns; ++column) {
        characters[column - 1] = pc::cellCharacter(m, page, kRow, column);
        attributes[column - 1] = pc::cellAttribute(m, page, kRow, column);
    }

    std::string line = text.substr(0, pc::kTextColumns);
    line.resize(pc::kTextColumns, ' ');
    pc::fastPrint(m, line, kRow, 1, colourAttribute(d, 15, 4), page, d.snowSuppression);
    pc::waitKeyOrButton(m, d.mousePresent);

    // One cell per call, because fastPrint takes a single attribute and neighbouring cells may
    // differ.
    for (int column = 1; column <= pc::kTextColumns; ++column) {
        const char c = static_cast<char>(characters[column - 1]);
        pc::fastPrint(m, std::string_view(&c, 1), kRow, column, attributes[column - 1], page,
                      d.snowSuppression);
    }
}

}  // namespace orvex
