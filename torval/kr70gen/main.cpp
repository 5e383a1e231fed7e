// kr70gen: writes a synthetic KR70 recorder file (a demo and test aid): a 1078-byte text
// header with station, coordinates, elevation and start time, then three channels of 16-bit
// little-endian samples interleaved frame by frame (three sine waves of different pitch).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standard_fds.h"

namespace {

constexpr std::size_t kHeaderSize = 1078;
constexpr double kPi = 3.14159265358979323846;

void usage() {
    std::fputs(
        "Usage: kr70gen [-s STATION] [-a LATITUDE] [-o LONGITUDE] [-e ELEVATION]\n"
        "               [-t \"HH:MM:SS MM/DD/YY\"] [-n FRAMES] OUTPUT\n"
        "  LATITUDE and LONGITUDE in decimal degrees, south and west negative.\n"
        "  Defaults: -s ABC -a 34.208333 -o -118.5 -e 1234 -t \"12:34:56 02/04/90\" -n 2000\n",
        stderr);
}

// "DD<degree sign>MM,SS H" with the hemisphere letter H.
std::string coordinateLine(double degrees, char positive, char negative) {
    // The sign only picks the letter; the digits come from the magnitude. 34.208333 gives 34 whole
    // degrees, 12.49998 minutes, so 12, and 29.9988 seconds, rounded to 30: "12,30 N" after the
    // degree sign.
    char hemisphere = degrees < 0 ? negative : positive;
    double rest = std::fabs(degrees);
    long whole = static_cast<long>(rest);
    double minutesExact = (rest - static_cast<double>(whole)) * 60.0;
    long minutes = static_cast<long>(minutesExact);
    long seconds = std::lround((minutesExact - static_cast<double>(minutes)) * 60.0);
    // Rounding can reach 60 seconds, which must carry: 0.99999 degrees is 59 minutes and 59.964
    // seconds, and becomes 1 degree 00,00.
    if (seconds == 60) {
        seconds = 0;
        if (++minutes == 60) {
            minutes = 0;
            ++whole;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%ld\xF8%02ld,%02ld %c", whole, minutes, seconds, hemisphere);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (!torval::openStandardDescriptors()) return 1;
    std::string station = "ABC";
    double latitude = 34.208333;
    double longitude = -118.5;
    long elevation = 1234;
    std::string start = "12:34:56 02/04/90";
    long frames = 2000;
    std::string output;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        // An option given last, without its value, fails every `hasValue` test and ends at the
        // usage text, as does a second output name. atof and atol turn text that is no number into
        // 0.
        if (arg == "-s" && hasValue) {
            station = argv[++i];
        } else if (arg == "-a" && hasValue) {
            latitude = std::atof(argv[++i]);
        } else if (arg == "-o" && hasValue) {
            longitude = std::atof(argv[++i]);
        } else if (arg == "-e" && hasValue) {
            elevation = std::atol(argv[++i]);
        } else if (arg == "-t" && hasValue) {
            start = argv[++i];
        } else if (arg == "-n" && hasValue) {
            frames = std::atol(argv[++i]);
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            output = arg;
        } else {
            usage();
            return 1;
        }
    }
    if (output.empty() || frames < 0) {
        usage();
        return 1;
    }

    // The third line and the eighth to eleventh come from the options or their defaults; the
    // others are fixed. The sample rate of 200 agrees with the divisor in the phase below.
    const std::string lines[] = {
        "KR70 FIELD RECORDER",
        "SYNTHETIC RECORDING",
        start,
        "SAMPLE RATE 200",
        "CHANNELS 3",
        "GAIN 1",
        "RECORDER 0001",
        station,
        coordinateLine(latitude, 'N', 'S'),
        coordinateLine(longitude, 'E', 'W'),
        std::to_string(elevation),
        "END OF HEADER",
    };
    std::string header;
    for (const std::string& line : lines) header += line + "\r\n";
    // Tested before the resize, which would otherwise cut off an overlong header without notice. A
    // shorter one is padded with zero bytes, so the samples begin at offset 1078.
    if (header.size() > kHeaderSize) {
        std::fputs("kr70gen: header lines too long\n", stderr);
        return 1;
    }
    header.resize(kHeaderSize, '\0');

    std::FILE* file = std::fopen(output.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "kr70gen: cannot create %s: %s\n", output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    std::vector<unsigned char> block;
    block.reserve(6 * 4096);
    for (long i = 0; ok && i < frames; ++i) {
        for (int channel = 1; channel <= 3; ++channel) {
            // Channel 1 completes a cycle in 200 frames, channel 2 in 100, channel 3 in 66 2/3.
            // The peaks are 1000, 2000 and 3000, well inside 16 bits.
            double phase = 2.0 * kPi * static_cast<double>(i) * channel / 200.0;
            auto value = static_cast<int16_t>(std::lround(1000.0 * channel * std::sin(phase)));
            // Going through the unsigned type gives the two's complement bytes, low byte first, on
            // any host: 1000 is written as E8 03 and -1000 as 18 FC.
            auto bits = static_cast<uint16_t>(value);
            block.push_back(static_cast<unsigned char>(bits & 0xFF));
            block.push_back(static_cast<unsigned char>(bits >> 8));
        }
        // Writes after 4096 frames of 6 bytes each, and after the last frame, so nothing is left
        // in the block when the loop ends normally. With 0 frames the file is the header alone.
        if (block.size() >= 6 * 4096 || i + 1 == frames) {
            ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
            block.clear();
        }
    }
    // fclose writes out what is still buffered, so its failure counts as a write error; it is
    // called even after an earlier one.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "kr70gen: write error on %s\n", output.c_str());
        return 1;
    }
    return 0;
}
