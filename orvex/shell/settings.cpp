/*
 * Keeps the settings in memory and on disk in step. Encoding and decoding walk the same field
 * order through RecordWriter and RecordReader, and loadSettings passes what it decodes through
 * replaceUnusableFields before filling both instances. applySwitches overwrites whole instances,
 * so it has to come after loadSettings to have an effect. saveSettings carries `current` into
 * `saved` and then to the file.
 */
#include "settings.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <iostream>
#include <vector>

#include "acquisition/live_trace.h"
#include "acquisition/sample_block.h"
#include "command_switch.h"
#include "platform/files.h"
#include "platform/little_endian.h"

namespace orvex {
namespace {

// Appends fields at a running offset, so the order of the calls is the layout on disk. Ten 16-bit
// fields and two doubles fill the record exactly: 10 * 2 + 2 * 8 = 36 bytes. Another field needs a
// larger kSettingsRecordLength.
struct RecordWriter {
    SettingsRecord& record;
    size_t offset = 0;
    void put16(int16_t value) {
        record[offset++] = pc::lowByte(value);
        record[offset++] = pc::highByte(value);
    }
    void putDouble(double value) {
        auto bits = std::bit_cast<uint64_t>(value);
        // The low byte goes first whatever the host's byte order: 1.0 has the bits
        // 3FF0000000000000 and is stored as six zero bytes, then F0, then 3F.
        for (int k = 0; k < 8; ++k) record[offset++] = static_cast<uint8_t>(bits >> (8 * k));
    }
};

struct RecordReader {
    const SettingsRecord& record;
    size_t offset = 0;
    int16_t get16() {
        const int16_t word = pc::wordFromBytes(record[offset], record[offset + 1]);
        offset += 2;
        return word;
    }
    double getDouble() {
        uint64_t bits = 0;
        // The byte is widened before the shift, because a shift of an int by 32 or more places is
        // undefined.
        for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(record[offset++]) << (8 * k);
        return std::bit_cast<double>(bits);
    }
};

// Any format other than 12 gets the 16-bit values. A span of 20 over 4096 counts gives
// 0.0048828125 per count, and 9 over 65536 about 0.000137.
Settings profile(int16_t bitFormat) {
    Settings s;  // sample rate, sizes, offsets, times, channel and port are the defaults
    s.bitFormat = bitFormat;
    if (bitFormat == 12) {
        s.voltsPerCount = 20.0 / 4096.0;
        s.fullScaleDbOffset = 83.2;
    } else {
        s.voltsPerCount = 9.0 / 65536.0;
        s.fullScaleDbOffset = 76.2;
    }
    return s;
}

}  // namespace

SettingsRecord encodeSettings(const Settings& s) {
    SettingsRecord record{};
    RecordWriter w{record};
    w.put16(s.sampleRate);
    w.put16(s.setSize);
    w.put16(s.setSizeIndex);
    w.putDouble(s.voltsPerCount);
    w.putDouble(s.fullScaleDbOffset);
    w.put16(s.displayGain);
    w.put16(s.displayOffset);
    w.put16(s.windowSeconds);
    w.put16(s.updateSeconds);
    w.put16(s.channel);
    w.put16(s.comPort);
    w.put16(s.bitFormat);
    return record;
}

// Takes the values as they are; the caller has to run replaceUnusableFields on them.
Settings decodeSettings(const SettingsRecord& record) {
    RecordReader r{record};
    Settings s;
    s.sampleRate = r.get16();
    s.setSize = r.get16();
    s.setSizeIndex = r.get16();
    s.voltsPerCount = r.getDouble();
    s.fullScaleDbOffset = r.getDouble();
    s.displayGain = r.get16();
    s.displayOffset = r.get16();
    s.windowSeconds = r.get16();
    s.updateSeconds = r.get16();
    s.channel = r.get16();
    s.comPort = r.get16();
    s.bitFormat = r.get16();
    return s;
}

void replaceUnusableFields(Settings& s) {
    const Settings defaults;
    auto within = [](int value, int low, int high) { return value >= low && value <= high; };
    if (s.sampleRate < 1) s.sampleRate = defaults.sampleRate;
    if (!within(s.setSize, 1, kMaxSamples)) s.setSize = defaults.setSize;
    if (!within(s.setSizeIndex, 0, 7)) s.setSizeIndex = defaults.setSizeIndex;
    // Eight arbitrary bytes can form a NaN or an infinity. Zero passes, since it selects raw
    // counts.
    if (!std::isfinite(s.voltsPerCount)) s.voltsPerCount = defaults.voltsPerCount;
    if (!std::isfinite(s.fullScaleDbOffset)) s.fullScaleDbOffset = defaults.fullScaleDbOffset;
    // The limit is that of the widest format, so the test does not depend on bitFormat, which is
    // checked further down.
    if (!within(s.displayGain, 0, maxDisplayGain(kWidestBitFormat)))
        s.displayGain = defaults.displayGain;
    if (s.windowSeconds < 1) s.windowSeconds = defaults.windowSeconds;
    if (s.updateSeconds < 1) s.updateSeconds = defaults.updateSeconds;
    if (!within(s.channel, 1, 3)) s.channel = defaults.channel;
    if (!within(s.bitFormat, 2, kWidestBitFormat)) s.bitFormat = defaults.bitFormat;
}

void loadSettings(Settings& current, Settings& saved, const std::string& path) {
    if (pc::fileExists(path)) {
        pc::RecordFile file;
        SettingsRecord record{};
        std::string error;
        if (pc::openRecordFile(file, path, kSettingsRecordLength, error) &&
            pc::readRecord(file, 1, record, error)) {
            saved = decodeSettings(record);
            replaceUnusableFields(saved);
            current = saved;
            return;
        }
        // A file we may read but not write (read-only, on a read-only medium) still holds
        // the record.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            // The failed read above may have left bytes in the record. After clearing, a short
            // file leaves zeros: with 6 bytes, windowSeconds decodes as 0 and becomes 10, while
            // voltsPerCount stays 0.
            record.fill(0);
            in.read(reinterpret_cast<char*>(record.data()), kSettingsRecordLength);
            saved = decodeSettings(record);
            replaceUnusableFields(saved);
            current = saved;
            return;
        }
    }
    current = Settings{};
    saved = current;
}

void applySwitches(Settings& current, Settings& saved, std::string_view commandLine) {
    // Matters only together with a profile; alone it changes nothing. Gain 8 magnifies the trace
    // by 256 and gain 12 by 4096.
    bool quiet = findSwitch("/TNOS", commandLine);
    if (findSwitch("/T12", commandLine)) {
        current = profile(12);
        if (quiet) current.displayGain = 8;
        saved = current;
    }
    if (findSwitch("/T16", commandLine)) {
        current = profile(16);
        if (quiet) current.displayGain = 12;
        saved = current;
    }
}

bool saveSettings(const Settings& current, Settings& saved, const std::string& path,
                  std::string* reason) {
    // `saved` takes the new values before the file is touched and keeps them when the write fails.
    saved = current;
    SettingsRecord record = encodeSettings(saved);
    std::string error;
    // The bytes after record 1 are kept: the file is read whole and written back whole (or
    // record 1 alone is written in place, below).
    std::vector<uint8_t> contents;
    pc::InputFile file;
    switch (pc::openInputFile(file, path, error)) {
        case pc::OpenResult::Opened:
            if (!pc::readAllOf(file, contents, error)) contents.clear();
            break;
        case pc::OpenResult::Absent:
            // A missing file is no failure: text left in `error` would stop the write below and be
            // reported.
            error.clear();
            break;
        case pc::OpenResult::Refused:
            break;
    }
    if (error.empty()) {
        if (!pc::replaceableWhole(path)) {
            // Replacing would cut a hard link, give the file to this user or need a directory
            // this user may not write: record 1 goes into the file itself.
            pc::overwriteFileStart(path, record, error);
        } else {
            // Only a shorter file is grown, with zeros. An empty one becomes 36 bytes long, and
            // one of 40 bytes keeps its last 4.
            if (contents.size() < record.size()) contents.resize(record.size());
            std::copy(record.begin(), record.end(), contents.begin());
            pc::replaceFile(path, contents, error);
        }
    }
    // Success is judged by `error` alone, so a step that fails has to leave a text there.
    if (!error.empty()) {
        std::cerr << "orvex: cannot save the settings to " << path << ": " << error << "\n";
        if (reason != nullptr) *reason = error;
        return false;
    }
    return true;
}

}  // namespace orvex
