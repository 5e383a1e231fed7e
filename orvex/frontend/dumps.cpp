/*
 * Walks the cells of the page on view row by row and collects them in one string, which the caller
 * then passes on to be written. The dump functions only read the machine, and both branch on
 * inGraphicsMode because a graphics page keeps its characters in a separate grid. Writing is a
 * separate step, so an empty dump still creates a file.
 */
#include "frontend/dumps.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/cp437.h"
#include "platform/graphics_screen.h"
#include "platform/text_screen.h"

namespace pc {

std::string textDump(const Machine& m) {
    std::string out;
    if (inGraphicsMode(m)) {
        const GraphicsScreen& g = m.graphics;
        const std::vector<uint8_t>& cells = g.textCells[shownGraphicsPage(m)];
        for (int r = 0; r < g.textRows; ++r) {
            for (int c = 0; c < kTextColumns; ++c) {
                // The grid is flat and counts from 0: with 80 columns, row 2, column 5 is index
                // 165.
                size_t at = static_cast<size_t>(r) * kTextColumns + c;
                appendCp437AsUtf8(out, at < cells.size() ? cells[at] : 0);
            }
            out.push_back('\n');
        }
        return out;
    }
    for (int r = 1; r <= kTextRows; ++r) {
        for (int c = 1; c <= kTextColumns; ++c) {
            appendCp437AsUtf8(out, cellCharacter(m, m.text.shownPage, r, c));
        }
        out.push_back('\n');
    }
    return out;
}

std::string attrsDump(const Machine& m) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (inGraphicsMode(m)) return out;
    for (int r = 1; r <= kTextRows; ++r) {
        for (int c = 1; c <= kTextColumns; ++c) {
            uint8_t a = cellAttribute(m, m.text.shownPage, r, c);
            out.push_back(kDigits[a >> 4]);
            out.push_back(kDigits[a & 15]);
        }
        out.push_back('\n');
    }
    return out;
}

bool writeDumpFile(const std::string& path, const std::string& contents, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    file << contents;
    // Flushing here makes a late failure such as a full disk show in the stream state below; in
    // the destructor it would go unnoticed.
    file.flush();
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace pc
