// The twelve acquisition and display settings and their 36-byte record in ORVEX.CFG.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex {

// Field order and widths are those of the record on disk (little-endian, no padding).
struct Settings {
    int16_t sampleRate = 200;              // samples per second
    int16_t setSize = 2048;                // samples per block, 2^(setSizeIndex + 6)
    int16_t setSizeIndex = 5;              // 0..7 for 64..8192
    double voltsPerCount = 9.0 / 65536.0;  // 0: the display data menu shows raw counts
    double fullScaleDbOffset = 90.0;
    int16_t displayGain = 0;    // live trace magnified by 2^displayGain
    int16_t displayOffset = 0;  // live-trace vertical offset in counts
    int16_t windowSeconds = 10;
    int16_t updateSeconds = 1;
    int16_t channel = 1;     // 1..3
    int16_t comPort = 1;     // 1 = COM1, otherwise COM2
    int16_t bitFormat = 16;  // 12 or 16

    bool operator==(const Settings&) const = default;
};

constexpr int kSettingsRecordLength = 36;
constexpr const char* kSettingsFile = "ORVEX.CFG";
using SettingsRecord = std::array<uint8_t, kSettingsRecordLength>;

SettingsRecord encodeSettings(const Settings& settings);
Settings decodeSettings(const SettingsRecord& record);

// Replaces each field whose value the program cannot work with by that field's default:
// sampleRate below 1, setSize outside 1..8192, setSizeIndex outside 0..7, voltsPerCount or
// fullScaleDbOffset not finite, displayGain outside 0..14, windowSeconds or updateSeconds
// below 1, channel outside 1..3, bitFormat outside 2..16. Every other value stays as it is.
void replaceUnusableFields(Settings& settings);

// Fills both instances from record 1 of the file, or with the defaults when the file cannot
// be opened for reading (nothing is written then). Bytes missing from a short file read as 0.
// Fields the program cannot work with are replaced by their defaults (replaceUnusableFields).
void loadSettings(Settings& current, Settings& saved, const std::string& path = kSettingsFile);

// Replaces both instances with a recorder profile when the command line holds "/T12" or
// "/T16" (the 16-bit one wins when both are given); "/TNOS" then sets the profile's gain.
void applySwitches(Settings& current, Settings& saved, std::string_view commandLine);

// Copies `current` into `saved` and writes it as record 1 of the file (created when absent;
// bytes past the record stay). The file is replaced whole through a flushed temporary file,
// so a failed save (a full disk) leaves it as it was; but where that would not give back the
// same file (another hard link to it, another owner, a directory this user may not write),
// the 36 bytes are written in place at offset 0 and flushed. On failure the reason goes to standard
// error and into `reason` (when given) and false is returned; the program carries on with the
// values in memory.
bool saveSettings(const Settings& current, Settings& saved, const std::string& path = kSettingsFile,
                  std::string* reason = nullptr);

}  // namespace orvex
