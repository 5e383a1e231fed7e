#include "recorder_header.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "suds/suds_messages.h"
#include "time/suds_time.h"

namespace torval {

namespace {

constexpr char kCtrlZ = '\x1A';

// Text-mode line reader over the header bytes.
struct LineReader {
    std::string_view bytes;
    std::size_t pos = 0;
    bool ended = false;

    bool next(char& c) {
        if (ended || pos >= bytes.size() || bytes[pos] == kCtrlZ) {
            ended = true;
            return false;
        }
        if (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') {
            pos += 2;
            c = '\n';
            return true;
        }
        c = bytes[pos++];
        return true;
    }

    // One line of at most kLineChunk characters, its line end included; false at the end.
    bool readLine(std::string& line) {
        line.clear();
        char c = 0;
        while (line.size() < kLineChunk && next(c)) {
            line += c;
            if (c == '\n') break;
        }
        return !line.empty();
    }
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal integer at `pos` of `line`: leading blanks and a sign, then digits up to the
// first other character. 0 when `pos` lies beyond the line. Saturates at the 32-bit range.
int32_t integerAt(std::string_view line, std::size_t pos) {
    if (pos >= line.size()) return 0;
    std::size_t i = pos;
    while (i < line.size() && isBlank(line[i])) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    int64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value =
            std::min<int64_t>(value * 10 + (line[i] - '0'), std::numeric_limits<int32_t>::max());
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// The integer right after the first `mark` in the line, 0 when the line has none.
int32_t integerAfter(std::string_view line, std::string_view mark) {
    std::size_t at = line.find(mark);
    return at == std::string_view::npos ? 0 : integerAt(line, at + mark.size());
}

// The minutes follow the first degree sign, in either of its two encodings.
int32_t minutesOf(std::string_view line) {
    std::size_t dos = line.find(kDegreeSign);
    std::size_t utf8 = line.find(kUtf8DegreeSign);
    if (dos == std::string_view::npos && utf8 == std::string_view::npos) return 0;
    if (dos < utf8) return integerAt(line, dos + 1);
    return integerAt(line, utf8 + kUtf8DegreeSign.size());
}

// Degrees, minutes after the degree sign, seconds after the comma. The line's hemisphere
// letter (S for latitude, W for longitude) makes the value negative, whatever sign the
// degrees had; without it the computed sign stays.
double coordinate(std::string_view line, char negativeLetter) {
    constexpr double kSixtieth = 1.0 / 60.0;
    double value = integerAt(line, 0) + minutesOf(line) * kSixtieth +
                   integerAfter(line, ",") * kSixtieth * kSixtieth;
    if (line.find(negativeLetter) != std::string_view::npos) value = -std::fabs(value);
    return value;
}

std::string stationCode(std::string_view line) {
    // "%3.3s": the first three characters, a shorter line right-aligned behind blanks.
    std::string code(line.substr(0, 3));
    if (code.size() < 3) code.insert(0, 3 - code.size(), ' ');
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
}

int16_t asShort(int64_t value) {
    return static_cast<int16_t>(value);
}

}  // namespace

int64_t frameCount(int64_t fileLength) {
    return ((fileLength - kHeaderSize) / 3) / 2;
}

HeaderParse parseRecorderHeader(std::string_view bytes) {
    HeaderParse result;
    RecorderHeader& header = result.header;
    LineReader reader{bytes};
    std::string raw;
    for (int number = 1; number <= kHeaderLines && reader.readLine(raw); ++number) {
        // The line as a C string: a zero byte ends it.
        std::string_view line(raw.data(), std::strlen(raw.c_str()));
        switch (number) {
            case 3: {
                int64_t hour = integerAt(line, 0);
                int64_t minute = integerAt(line, 3);
                int32_t second = integerAt(line, 6);
                int64_t month = integerAt(line, 9);
                int64_t day = integerAt(line, 12);
                int64_t year = integerAt(line, 15);
                year = year <= 70 ? 2000 + year : 1900 + year;
                // The time library takes 16-bit years, months, days, hours and minutes: a
                // field beyond them is refused rather than cut to 16 bits.
                const std::pair<const char*, int64_t> fields[] = {{"Year", year},
                                                                  {"Month", month},
                                                                  {"Day", day},
                                                                  {"Hour", hour},
                                                                  {"Minute", minute}};
                for (const auto& [name, value] : fields) {
                    if (value < std::numeric_limits<int16_t>::min() ||
                        value > std::numeric_limits<int16_t>::max()) {
                        result.dateRejected = true;
                        result.rejection = std::string("ERROR: ") + name +
                                           " value out of range: " + std::to_string(value);
                        break;
                    }
                }
                if (result.dateRejected) {
                    header.startTime = 0.0;
                    break;
                }
                header.startTime =
                    sudstime::makeTime(asShort(year), asShort(month), asShort(day), asShort(hour),
                                       asShort(minute), second, &result.dateRejected);
                if (result.dateRejected) result.rejection = suds::sudsErrorText();
                break;
            }
            case 8:
                header.station = stationCode(line);
                break;
            case 9:
                header.latitude = coordinate(line, 'S');
                break;
            case 10:
                header.longitude = coordinate(line, 'W');
                break;
            case 11:
                header.elevation = static_cast<float>(integerAt(line, 0));
                break;
            default:
                break;
        }
    }
    return result;
}

}  // namespace torval
