/*
 * Walks a SUDS file as a chain: a tag gives the type and lengths of the structure behind it, and
 * adding those lengths leads to the next tag. describeSudsFile vets and opens the path, then hands
 * the stream to describeSudsStream, which checks a tag's numbers before it relies on them. For the
 * types printsFields accepts, the structure body is loaded into memory and listFields walks the
 * field dictionary over it, with fieldText turning bytes into text. A failure inside the walk
 * travels back as a message in the caller's error string, and describeSudsFile prints it.
 */
#include "sudsinfo/sudsinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "suds/field_dictionary.h"
#include "suds/suds_file.h"
#include "suds/suds_struct.h"
#include "time/suds_time.h"

namespace sudsinfo {

namespace {

// Formats in two passes, one to measure and one to write. The format is known only at run time, so
// the compiler cannot check it: T must be the type that the format's conversion expects.
template <typename T>
std::string formatWith(std::string_view format, T value) {
    // A string_view need not end in a null byte, which snprintf requires, hence the copy.
    std::string fmt(format);
    int length = std::snprintf(nullptr, 0, fmt.c_str(), value);
    if (length <= 0) return {};
    std::vector<char> out(static_cast<std::size_t>(length) + 1);
    std::snprintf(out.data(), out.size(), fmt.c_str(), value);
    // Passing the length keeps a null byte that a %c conversion may have written; printable then
    // shows it as \x00.
    return std::string(out.data(), static_cast<std::size_t>(length));
}

// Control and non-ASCII bytes shown as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    // The unsigned type matters for bytes from 0x80 up: 0xE9 gives \xE9, where a signed char would
    // be widened to FFFFFFE9.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Layout 4 has a two-digit year, so 1970 and 2070 both read 70; the raw seconds in parentheses
// tell them apart. Time 0 gives "01/01/70 00:00:00.000 (0.000)".
std::string timeText(double time) {
    return sudstime::formatTime(time, 4) + formatWith(" (%.3f)", time);
}

// Does no bounds check of its own: the caller must have made sure that the whole field lies inside
// the body, as listFields does.
std::string fieldText(const suds::FieldEntry& field, std::span<const uint8_t> body, int32_t at) {
    using namespace suds;
    // The cast in a case fixes the argument type passed to snprintf, so a type code and the print
    // formats of its dictionary entries have to change together.
    switch (field.typeCode) {
        case kChar:
            return printable(formatWith(field.printFormat,
                                        static_cast<int>(body[static_cast<std::size_t>(at)])));
        case kByte:
        case kByteValue:
            return formatWith(field.printFormat,
                              static_cast<int>(body[static_cast<std::size_t>(at)]));
        case kText: {
            const char* start = reinterpret_cast<const char*>(body.data() + at);
            // Text that fills its field has no terminator, so the scan stops after field.count
            // bytes at the latest.
            std::string value(start, strnlen(start, static_cast<std::size_t>(field.count)));
            return printable(formatWith(field.printFormat, value.c_str()));
        }
        case kShort:
            return formatWith(field.printFormat, static_cast<int>(loadI16(body, at)));
        case kUnsignedShort:
            return formatWith(field.printFormat, static_cast<unsigned>(loadU16(body, at)));
        case kLong:
            return formatWith(field.printFormat, static_cast<long>(loadI32(body, at)));
        case kFloat:
            return formatWith(field.printFormat, static_cast<double>(loadF32(body, at)));
        case kDouble:
        case kCoordinate:
            return formatWith(field.printFormat, loadF64(body, at));
        // Times reach the print format as finished text, so the format of a time field must take a
        // string, not a number.
        case kTimeLong:
            return formatWith(field.printFormat, timeText(loadI32(body, at)).c_str());
        case kTimeDouble:
            return formatWith(field.printFormat, timeText(loadF64(body, at)).c_str());
        default:
            return {};
    }
}

// Recurses into nested structures, adding up offsets and joining labels with dots: a nested
// structure at offset 4 with a member at offset 8 is read at byte 12 of the body.
void listFields(int type, std::span<const uint8_t> body, int32_t base, const std::string& prefix,
                std::string& text) {
    for (const suds::FieldEntry& field : suds::fieldsOf(type)) {
        int32_t at = base + field.offset;
        // A field that would run past the body is left out of the listing; fieldText relies on
        // this test.
        if (at < 0 || at + suds::fieldWidth(field) > static_cast<int32_t>(body.size())) continue;
        std::string label = prefix + std::string(field.label);
        if (field.nestedType != 0) {
            listFields(field.nestedType, body, at, label + ".", text);
        } else {
            text += "    " + label + ": " + fieldText(field, body, at) + "\n";
        }
    }
}

bool printsFields(int type) {
    return type == suds::kStationIdentifier || type == suds::kStationComp ||
           type == suds::kDescripTrace || type == suds::kDetector;
}

// The result is false in all cases, so a caller can set the message and leave in one return
// statement.
bool fail(std::string& error, const std::string& name, const std::string& what) {
    error = "ERROR: " + name + ": " + what;
    return false;
}

// Writes by length and without a format, so a "%" in a file name or field is printed as it stands.
void emit(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// Seeks to an absolute offset before reading, so calls do not depend on each other's order. A
// short read counts as failure.
bool readAt(std::FILE* file, int64_t offset, void* data, std::size_t count) {
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(data, 1, count, file) == count;
}

}  // namespace

bool describeSudsStream(std::FILE* file, const std::string& name, std::FILE* out,
                        std::string& error) {
    if (::fseeko(file, 0, SEEK_END) != 0) return fail(error, name, "cannot be read");
    const int64_t size = ::ftello(file);
    if (size <= 0) return fail(error, name, "empty file, not a SUDS file");

    emit(out, name + "\n");
    int64_t offset = 0;
    int structures = 0;
    while (offset < size) {
        std::string at = std::to_string(offset);
        // This subtraction cannot go negative, because the loop condition keeps offset below size.
        if (size - offset < suds::kTagSize)
            return fail(error, name, "truncated structure tag at byte " + at);
        std::array<uint8_t, suds::kTagSize> tag{};
        if (!readAt(file, offset, tag.data(), tag.size()))
            return fail(error, name, "read error at byte " + at);
        // Past the first structure, this also catches a chain whose lengths led to a place where
        // no tag begins.
        if (tag[0] != 'S')
            return fail(error, name, "not a SUDS file (no structure tag at byte " + at + ")");
        if (tag[1] != '6') {
            return fail(error, name,
                        "machine type " + printable(std::string(1, static_cast<char>(tag[1]))) +
                            " at byte " + at + " is not supported (only 6, little-endian)");
        }
        int type = suds::loadI16(tag, 2);
        int32_t length = suds::loadI32(tag, 4);
        int32_t data = suds::loadI32(tag, 8);
        // Must come before structSize and structName, which then see types from 1 to
        // kMaxStructType only.
        if (type < 1 || type > suds::kMaxStructType) {
            return fail(error, name,
                        "unknown structure type " + std::to_string(type) + " at byte " + at);
        }
        // Since the length has to equal the dictionary's size for the type, the body allocated
        // further down is never sized by an arbitrary number from the file.
        if (length != suds::structSize(type)) {
            return fail(error, name,
                        std::string(suds::structName(type)) + " at byte " + at + " has length " +
                            std::to_string(length) + ", expected " +
                            std::to_string(suds::structSize(type)));
        }
        // A negative length could move offset back to a tag already listed, and the loop would not
        // end.
        if (data < 0) return fail(error, name, "negative data length at byte " + at);
        // The positions are 64-bit, so adding the 32-bit lengths from the tag does not overflow in
        // large files.
        const int64_t bodyStart = offset + suds::kTagSize;
        const int64_t dataStart = bodyStart + length;
        if (dataStart > size) {
            return fail(error, name,
                        "truncated " + std::string(suds::structName(type)) + " at byte " + at);
        }
        // Relies on the test above: dataStart is at most size here, so the count of bytes present
        // is not negative.
        if (dataStart + data > size) {
            return fail(error, name,
                        "truncated data of " + std::string(suds::structName(type)) + " at byte " +
                            at + ": " + std::to_string(data) + " bytes announced, " +
                            std::to_string(size - dataStart) + " present");
        }

        emit(out, "  byte " + at + ": tag " + std::to_string(type) + " " +
                      std::string(suds::structName(type)) + ", struct length " +
                      std::to_string(length) + ", data length " + std::to_string(data) + "\n");
        if (printsFields(type)) {
            std::vector<uint8_t> body(static_cast<std::size_t>(length));
            if (!readAt(file, bodyStart, body.data(), body.size())) {
                return fail(error, name, "read error at byte " + std::to_string(bodyStart));
            }
            std::string fields;
            listFields(type, body, 0, "", fields);
            emit(out, fields);
            if (type == suds::kDescripTrace) {
                // Samples take two bytes, and an odd last byte is not counted: 7 bytes give 3
                // samples, the last one at dataStart + 4.
                int32_t samples = data / 2;
                emit(out, "    samples: " + std::to_string(samples));
                // Without samples there is no first or last value to read. Otherwise two small
                // reads suffice, however long the trace is.
                if (samples > 0) {
                    std::array<uint8_t, 2> first{}, last{};
                    if (!readAt(file, dataStart, first.data(), 2) ||
                        !readAt(file, dataStart + 2 * (int64_t{samples} - 1), last.data(), 2)) {
                        return fail(error, name,
                                    "read error in the data at byte " + std::to_string(dataStart));
                    }
                    emit(out, ", first " + std::to_string(suds::loadI16(first, 0)) + ", last " +
                                  std::to_string(suds::loadI16(last, 0)));
                }
                emit(out, "\n");
            }
        }
        ++structures;
        // Moves forward by at least the tag size and, after the checks above, never beyond size,
        // so the loop ends with offset equal to size.
        offset = dataStart + data;
    }
    emit(out,
         "  " + std::to_string(structures) + " structures, " + std::to_string(size) + " bytes\n");
    return true;
}

int describeSudsFile(const std::string& path) {
    // Opening does not wait for a FIFO's writer; only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "ERROR: Unable to open: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat info {};
    const char* refusal = nullptr;
    // Examines the open descriptor and not the path, so the file tested is the same one that is
    // read.
    if (::fstat(fd, &info) != 0) {
        refusal = "cannot be read";
    } else if (S_ISDIR(info.st_mode)) {
        refusal = "is a directory";
    } else if (!S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    }
    // On success the stream owns the descriptor and fclose closes both; when there is no stream,
    // the descriptor has to be closed separately.
    std::FILE* file = refusal == nullptr ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        ::close(fd);
        std::fprintf(stderr, "ERROR: %s: %s\n", path.c_str(),
                     refusal != nullptr ? refusal : std::strerror(errno));
        return 1;
    }
    std::string error;
    bool ok = describeSudsStream(file, path, stdout, error);
    std::fclose(file);
    if (!ok) {
        // Standard output may be buffered; flushing it first puts the listed lines ahead of the
        // error when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace sudsinfo
