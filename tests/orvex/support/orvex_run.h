// Runs the real orvex binary headless with a key script in a directory of its own and reads
// back what the script dumped: text and attribute dumps, screenshots, the event log, the bytes
// that reached the serial devices, standard error and the exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvex::testing_support {

// A `text` dump: one string of code points per row.
struct TextDump {
    std::vector<std::u32string> rows;
    // `count` cells from (row, column), counted from 1, as UTF-8.
    std::string cells(int row, int column, int count) const;
    std::string row(int row) const { return cells(row, 1, 80); }
};

// An `attrs` dump: 25 rows of 80 attribute bytes.
struct AttrsDump {
    std::vector<std::vector<uint8_t>> rows;
    uint8_t at(int row, int column) const { return rows.at(row - 1).at(column - 1); }
};

// A `shot`: RGB pixels, 0xRRGGBB.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels.at(static_cast<size_t>(y) * width + x); }
};

// Files created in the run's working directory before it starts: (name, bytes).
using Files = std::vector<std::pair<std::string, std::string>>;

struct OrvexRun {
    std::filesystem::path directory;
    int status = -1;     // exit status, or -1 when the run did not end by itself
    std::string errors;  // standard error

    TextDump text(const std::string& name) const;
    AttrsDump attrs(const std::string& name) const;
    Shot shot(const std::string& name) const;
    std::vector<std::string> events() const;
    // Bytes written to the host device of COM1 or COM2.
    std::string sent(int port) const;
    std::string file(const std::string& name) const;
};

// `script` holds the lines of the key script, `arguments` switches and further options. The
// run uses regular files as the devices of COM1 and COM2 and an event log, all in its
// directory (removed when the test ends, kept when it failed).
OrvexRun runOrvex(const std::vector<std::string>& script,
                  const std::vector<std::string>& arguments = {}, const Files& files = {});

}  // namespace orvex::testing_support
