// Build-time generator of the code page 437 glyph tables. Reads decompressed PC screen fonts
// (PSF1 or PSF2 with a Unicode table), looks up the Unicode character of each code page 437
// byte and writes a C++ source file with one table per cell height.
//
// Usage: orvex_fontgen OUTPUT.cpp HEIGHT=FONT.psf[,FONT.psf...] ...
// Fonts of one height are searched in the order given. Characters that no font covers are
// listed on standard output and filled, in this order, from a font of another height (rows
// resampled), from a similar character, or left blank.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

struct Font {
    std::string path;
    int height = 0;
    int width = 0;
    int bytesPerRow = 1;
    std::vector<std::vector<uint8_t>> glyphs;  // rows, one byte per row (leftmost 8 pixels)
    std::map<char32_t, size_t> byCodePoint;
    std::vector<char32_t> primary;  // first code point listed for each glyph (0: none)
};

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

bool readUtf8(const std::vector<uint8_t>& d, size_t& at, char32_t& c) {
    uint8_t b = d[at++];
    int more = 0;
    if (b < 0x80) {
        c = b;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        more = 1;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        more = 2;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07;
        more = 3;
    } else {
        return false;
    }
    for (; more > 0; --more) {
        if (at >= d.size()) return false;
        c = (c << 6) | (d[at++] & 0x3F);
    }
    return true;
}

bool loadFont(const std::string& path, Font& font, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    font.path = path;
    size_t count = 0, charSize = 0, offset = 0;
    bool psf2 = false, hasTable = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        count = (d[2] & 0x01) ? 512 : 256;
        hasTable = (d[2] & 0x06) != 0;
        charSize = d[3];
        font.height = d[3];
        font.width = 8;
        offset = 4;
    } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572u) {
        psf2 = true;
        offset = le32(d, 8);
        hasTable = (le32(d, 12) & 1) != 0;
        count = le32(d, 16);
        charSize = le32(d, 20);
        font.height = static_cast<int>(le32(d, 24));
        font.width = static_cast<int>(le32(d, 28));
    } else {
        error = path + " is not a PSF font";
        return false;
    }
    font.bytesPerRow = (font.width + 7) / 8;
    if (!hasTable || offset + count * charSize > d.size()) {
        error = path + " has no Unicode table or is truncated";
        return false;
    }
    for (size_t g = 0; g < count; ++g) {
        std::vector<uint8_t> rows;
        for (int r = 0; r < font.height; ++r)
            rows.push_back(d[offset + g * charSize + r * font.bytesPerRow]);
        font.glyphs.push_back(rows);
    }
    font.primary.assign(count, 0);
    size_t at = offset + count * charSize;
    for (size_t g = 0; g < count && at < d.size(); ++g) {
        bool inSequence = false;
        if (!psf2) {
            while (at + 1 < d.size()) {
                char32_t v = d[at] | (d[at + 1] << 8);
                at += 2;
                if (v == 0xFFFF) break;
                if (v == 0xFFFE) inSequence = true;
                if (inSequence) continue;
                font.byCodePoint.emplace(v, g);
                if (font.primary[g] == 0) font.primary[g] = v;
            }
        } else {
            while (at < d.size()) {
                if (d[at] == 0xFF) {
                    ++at;
                    break;
                }
                if (d[at] == 0xFE) {
                    inSequence = true;
                    ++at;
                    continue;
                }
                char32_t c = 0;
                if (!readUtf8(d, at, c)) break;
                if (inSequence) continue;
                font.byCodePoint.emplace(c, g);
                if (font.primary[g] == 0) font.primary[g] = c;
            }
        }
    }
    return true;
}

// Characters to try, in order, when a font lacks the code point itself.
std::vector<char32_t> substitutes(char32_t c) {
    switch (c) {
        case 0x2219:
            return {0x00B7, 0x22C5};  // bullet operator
        case 0x00B7:
            return {0x2219, 0x22C5};  // middle dot
        case 0x207F:
            return {0x006E};  // superscript n
        case 0x20A7:
            return {0x0050};  // peseta sign
        case 0x2310:
            return {0x00AC};  // reversed not sign
        case 0x2302:
            return {0x25B3, 0x0394};  // house
        case 0x00A0:
            return {0x0020};  // no-break space
        case 0x2320:
            return {0x222B};  // top half integral
        case 0x2321:
            return {0x222B};  // bottom half integral
        case 0x03B5:
            return {0x2208};  // epsilon
        case 0x2261:
            return {0x003D};  // identical to
        case 0x25AC:
            return {0x2584, 0x25A0};  // black rectangle
        case 0x25D8:
            return {0x2588};  // inverse bullet
        case 0x25D9:
            return {0x2588};  // inverse white circle
        case 0x221F:
            return {0x2514};  // right angle
        case 0x25BA:
            return {0x25B6, 0x25B8};  // right-pointing pointer
        case 0x25C4:
            return {0x25C0, 0x25C2};  // left-pointing pointer
        default:
            return {};
    }
}

std::vector<uint8_t> emptyGlyph(int height) {
    return std::vector<uint8_t>(height, 0);
}

struct Height {
    int height = 0;
    std::vector<Font> fonts;
};

bool isCp437(char32_t c) {
    for (int code = 0; code < 256; ++code) {
        if (pc::cp437ToUnicode(static_cast<uint8_t>(code)) == c) return true;
    }
    return false;
}

// The glyph of a code point. Strict: only a glyph whose first listed code point is this one.
// Otherwise also a glyph listed for it as an alias, unless that glyph is really another code
// page 437 character (console fonts draw double box lines with single ones, for example).
const std::vector<uint8_t>* findGlyph(const std::vector<Font>& fonts, char32_t c, bool strict) {
    for (const Font& f : fonts) {
        auto it = f.byCodePoint.find(c);
        if (it == f.byCodePoint.end()) continue;
        char32_t first = f.primary[it->second];
        if (first == c || (!strict && !isCp437(first))) return &f.glyphs[it->second];
    }
    return nullptr;
}

const std::vector<uint8_t>* findGlyph(const std::vector<Font>& fonts, char32_t c) {
    if (const auto* rows = findGlyph(fonts, c, true)) return rows;
    return findGlyph(fonts, c, false);
}

std::vector<uint8_t> resample(const std::vector<uint8_t>& rows, int height) {
    std::vector<uint8_t> out(height);
    for (int r = 0; r < height; ++r) {
        out[r] = rows[(r * rows.size() + rows.size() / (2 * height)) / height];
    }
    return out;
}

uint8_t mirrored(uint8_t b) {
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & (1 << i)) out |= static_cast<uint8_t>(0x80 >> i);
    }
    return out;
}

// Glyph rows of one code page 437 character at the height, with the way it was found.
std::vector<uint8_t> glyphRows(const std::vector<Height>& all, size_t h, int code,
                               std::string& how) {
    const int height = all[h].height;
    const char32_t wanted = pc::cp437ToUnicode(static_cast<uint8_t>(code));
    if (const auto* rows = findGlyph(all[h].fonts, wanted)) return *rows;
    char buf[64];
    for (size_t o = 0; o < all.size(); ++o) {
        if (o == h) continue;
        if (const auto* rows = findGlyph(all[o].fonts, wanted)) {
            std::snprintf(buf, sizeof buf, "resampled from the %d-row font", all[o].height);
            how = buf;
            return resample(*rows, height);
        }
    }
    if (wanted == 0x2310) {  // reversed not sign: the not sign mirrored
        if (const auto* rows = findGlyph(all[h].fonts, 0x00AC)) {
            std::vector<uint8_t> out;
            for (uint8_t b : *rows) out.push_back(mirrored(b));
            how = "drawn as U+00AC mirrored";
            return out;
        }
    }
    for (char32_t s : substitutes(wanted)) {
        if (const auto* rows = findGlyph(all[h].fonts, s)) {
            std::snprintf(buf, sizeof buf, "drawn as U+%04X", static_cast<unsigned>(s));
            how = buf;
            return *rows;
        }
    }
    how = "left blank";
    return emptyGlyph(height);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: orvex_fontgen OUTPUT.cpp HEIGHT=FONT.psf[,FONT.psf...] ...\n";
        return 2;
    }
    std::vector<Height> all;
    for (int a = 2; a < argc; ++a) {
        std::string arg = argv[a];
        size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::cerr << "orvex_fontgen: bad argument " << arg << "\n";
            return 2;
        }
        Height entry;
        entry.height = std::stoi(arg.substr(0, eq));
        std::stringstream list(arg.substr(eq + 1));
        std::string path;
        while (std::getline(list, path, ',')) {
            Font font;
            std::string error;
            if (!loadFont(path, font, error)) {
                std::cerr << "orvex_fontgen: " << error << "\n";
                return 1;
            }
            if (font.height != entry.height) {
                std::cerr << "orvex_fontgen: " << path << " has cell height " << font.height
                          << ", expected " << entry.height << "\n";
                return 1;
            }
            entry.fonts.push_back(std::move(font));
        }
        all.push_back(std::move(entry));
    }
    std::ostringstream out;
    out << "// Generated by orvex_fontgen from the console fonts; do not edit.\n"
           "#include \"platform/fonts.h\"\n\nnamespace pc {\n\nnamespace {\n\n";
    for (size_t h = 0; h < all.size(); ++h) {
        const int height = all[h].height;
        out << "const uint8_t kFont" << height << "[256][" << height << "] = {\n";
        for (int code = 0; code < 256; ++code) {
            std::string how;
            std::vector<uint8_t> rows = glyphRows(all, h, code, how);
            if (!how.empty()) {
                std::printf("font %d: code %d (U+%04X) not covered, %s\n", height, code,
                            static_cast<unsigned>(pc::cp437ToUnicode(static_cast<uint8_t>(code))),
                            how.c_str());
            }
            out << "    {";
            for (int r = 0; r < height; ++r) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "0x%02X", rows[r]);
                out << (r ? ", " : "") << buf;
            }
            out << "},\n";
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\nconst uint8_t* glyph(int cellHeight, uint8_t code) {\n";
    for (const Height& h : all) {
        out << "    if (cellHeight == " << h.height << ") return kFont" << h.height << "[code];\n";
    }
    out << "    return cellHeight < 14 ? kFont8[code] : cellHeight < 16 ? kFont14[code] : "
           "kFont16[code];\n}\n\n}  // namespace pc\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file.flush()) {
        std::cerr << "orvex_fontgen: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
