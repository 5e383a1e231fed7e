/*
 * Fills and edits the bytes of a structure body by following the field dictionary instead of
 * mapping C++ structs onto it. Default filling walks a type's rows and descends into nested types,
 * turning default texts into bytes at the rows' offsets. The named setters resolve a dotted label
 * to a row and an absolute offset, check that the field lies within the body, and store when the
 * type code suits the value. Both paths use the same little-endian store functions, which rely on
 * their callers for valid offsets.
 */
#include "suds/suds_struct.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace suds {

namespace {

// Negative values are refused before the casts, which would turn them into huge sizes.
bool fits(std::span<const uint8_t> body, int32_t offset, int32_t width) {
    return offset >= 0 && width >= 0 &&
           static_cast<std::size_t>(offset) + static_cast<std::size_t>(width) <= body.size();
}

double realValue(std::string_view text) {
    // strtod needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

// Stores one value for a numeric row, whatever its count; a row without room for one element in
// the body is skipped.
void storeDefault(std::span<uint8_t> body, int32_t offset, const FieldEntry& field) {
    if (!fits(body, offset, elementSize(field))) return;
    switch (field.typeCode) {
        case kChar:
            storeU8(body, offset,
                    field.defaultText.empty() ? 0 : static_cast<uint8_t>(field.defaultText[0]));
            break;
        case kByte:
        case kByteValue:
            storeU8(body, offset, static_cast<uint8_t>(decimalValue(field.defaultText)));
            break;
        case kText: {
            // The text and its terminator, within the field.
            std::size_t room = static_cast<std::size_t>(field.count);
            // With a count of 5, "ABC" gets a zero at position 3, while "ABCDE" fills the field
            // and has no terminator.
            std::size_t length = std::min(field.defaultText.size(), room);
            std::memcpy(body.data() + offset, field.defaultText.data(), length);
            if (length < room) body[static_cast<std::size_t>(offset) + length] = 0;
            break;
        }
        case kShort:
            storeI16(body, offset, static_cast<int16_t>(decimalValue(field.defaultText)));
            break;
        case kUnsignedShort:
            storeU16(body, offset, static_cast<uint16_t>(decimalValue(field.defaultText)));
            break;
        case kLong:
        case kTimeLong:
            storeI32(body, offset, static_cast<int32_t>(decimalValue(field.defaultText)));
            break;
        case kFloat:
            storeF32(body, offset, static_cast<float>(realValue(field.defaultText)));
            break;
        case kDouble:
        case kTimeDouble:
        case kCoordinate:
            storeF64(body, offset, realValue(field.defaultText));
            break;
        default:
            break;
    }
}

bool isNestedCode(int32_t code) {
    return code == kNested || code == kNestedArray || code == kNestedAlt;
}

// base is where the enclosing structure starts, so offsets add up on the way down: a row at 8
// within a structure nested at 20 is stored at 28. A row with a nested code but a nested type of 0
// is left alone.
void fillRows(std::span<uint8_t> body, int32_t base, int type, int depth) {
    if (depth > 4) return;  // the dictionary nests two levels at most
    for (const FieldEntry& field : fieldsOf(type)) {
        int32_t offset = base + field.offset;
        if (field.nestedType != 0) {
            // Arrays of nested structures get only their first element filled.
            fillRows(body, offset, field.nestedType, depth + 1);
        } else if (!isNestedCode(field.typeCode)) {
            storeDefault(body, offset, field);
        }
    }
}

// The whole field width is checked here, not just one element, so setText may fill the field. A
// non-null result points at the caller's location.
const FieldLocation* settable(StructBuffer& buffer, std::string_view label,
                              FieldLocation& location) {
    if (!findField(buffer.type, label, location)) return nullptr;
    if (!fits(buffer.body, location.offset, fieldWidth(*location.field))) return nullptr;
    return &location;
}

}  // namespace

int64_t decimalValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10 - 10;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Testing before the multiplication keeps it from overflowing; once the limit is reached,
        // further digits are read but not added.
        if (value < kLimit) value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

void fillStructDefaults(std::span<uint8_t> body, int32_t offset, int type) {
    fillRows(body, offset, type, 0);
}

// The caller sets buffer.type first, since it selects the rows.
void initSudsStruct(StructBuffer& buffer) {
    buffer.dataLength = 0;
    fillStructDefaults(buffer.body, 0, buffer.type);
}

// Each pass resolves one label segment. For "station/component.station name" the first finds the
// row "station/component", adds its offset to base and switches to its nested type; the second
// finds "station name" there. The slash is part of a label, not a separator. At most four segments
// are followed, and location is left untouched on failure.
bool findField(int type, std::string_view labelPath, FieldLocation& location) {
    int32_t base = 0;
    for (int depth = 0; depth < 4; ++depth) {
        std::size_t dot = labelPath.find('.');
        std::string_view head = labelPath.substr(0, dot);
        const FieldEntry* found = nullptr;
        for (const FieldEntry& field : fieldsOf(type)) {
            if (field.label == head) {
                found = &field;
                break;
            }
        }
        if (found == nullptr) return false;
        if (dot == std::string_view::npos) {
            location.field = found;
            location.offset = base + found->offset;
            return true;
        }
        if (found->nestedType == 0) return false;
        base += found->offset;
        type = found->nestedType;
        labelPath = labelPath.substr(dot + 1);
    }
    return false;
}

void storeU8(std::span<uint8_t> body, int32_t offset, uint8_t value) {
    body[static_cast<std::size_t>(offset)] = value;
}
// Low byte first, whatever the host's order: 0x1234 is stored as 34 12.
void storeU16(std::span<uint8_t> body, int32_t offset, uint16_t value) {
    storeU8(body, offset, static_cast<uint8_t>(value & 0xFF));
    storeU8(body, offset + 1, static_cast<uint8_t>(value >> 8));
}
void storeI16(std::span<uint8_t> body, int32_t offset, int16_t value) {
    storeU16(body, offset, static_cast<uint16_t>(value));
}
void storeI32(std::span<uint8_t> body, int32_t offset, int32_t value) {
    // Shifting the unsigned bits keeps a negative value's pattern: -2 becomes FE FF FF FF.
    auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) storeU8(body, offset + i, static_cast<uint8_t>(bits >> (8 * i)));
}
// The float's bits are stored unchanged, so 1.0 (0x3F800000) gives 00 00 80 3F.
void storeF32(std::span<uint8_t> body, int32_t offset, float value) {
    storeI32(body, offset, std::bit_cast<int32_t>(value));
}
void storeF64(std::span<uint8_t> body, int32_t offset, double value) {
    auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) storeU8(body, offset + i, static_cast<uint8_t>(bits >> (8 * i)));
}

uint16_t loadU16(std::span<const uint8_t> body, int32_t offset) {
    auto at = static_cast<std::size_t>(offset);
    return static_cast<uint16_t>(body[at] | (body[at + 1] << 8));
}
int16_t loadI16(std::span<const uint8_t> body, int32_t offset) {
    return static_cast<int16_t>(loadU16(body, offset));
}
int32_t loadI32(std::span<const uint8_t> body, int32_t offset) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= uint32_t{body[static_cast<std::size_t>(offset + i)]} << (8 * i);
    return static_cast<int32_t>(bits);
}
float loadF32(std::span<const uint8_t> body, int32_t offset) {
    return std::bit_cast<float>(loadI32(body, offset));
}
double loadF64(std::span<const uint8_t> body, int32_t offset) {
    uint64_t bits = 0;
    // Each byte is widened to 64 bits before the shift, which reaches 56.
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t{body[static_cast<std::size_t>(offset + i)]} << (8 * i);
    return std::bit_cast<double>(bits);
}

bool setChar(StructBuffer& buffer, std::string_view label, char value) {
    FieldLocation location;
    if (settable(buffer, label, location) == nullptr || location.field->typeCode != kChar)
        return false;
    storeU8(buffer.body, location.offset, static_cast<uint8_t>(value));
    return true;
}

// The casts keep the low bits, so the caller must pass a value that fits: 300 in a byte field is
// stored as 44. Character, text and real fields are refused.
bool setInteger(StructBuffer& buffer, std::string_view label, int64_t value) {
    FieldLocation location;
    if (settable(buffer, label, location) == nullptr) return false;
    switch (location.field->typeCode) {
        case kByte:
        case kByteValue:
            storeU8(buffer.body, location.offset, static_cast<uint8_t>(value));
            return true;
        case kShort:
            storeI16(buffer.body, location.offset, static_cast<int16_t>(value));
            return true;
        case kUnsignedShort:
            storeU16(buffer.body, location.offset, static_cast<uint16_t>(value));
            return true;
        case kLong:
        case kTimeLong:
            storeI32(buffer.body, location.offset, static_cast<int32_t>(value));
            return true;
        default:
            return false;
    }
}

// An integer field is refused rather than given a rounded value; a float field narrows the value
// to single precision.
bool setReal(StructBuffer& buffer, std::string_view label, double value) {
    FieldLocation location;
    if (settable(buffer, label, location) == nullptr) return false;
    switch (location.field->typeCode) {
        case kFloat:
            storeF32(buffer.body, location.offset, static_cast<float>(value));
            return true;
        case kDouble:
        case kTimeDouble:
        case kCoordinate:
            storeF64(buffer.body, location.offset, value);
            return true;
        default:
            return false;
    }
}

// Zeros inside the text are copied like other bytes, so a caller can clear the rest of a field.
// After a shorter text one terminator is written, and older bytes behind it stay.
bool setText(StructBuffer& buffer, std::string_view label, std::string_view text) {
    FieldLocation location;
    if (settable(buffer, label, location) == nullptr || location.field->typeCode != kText)
        return false;
    std::size_t room = static_cast<std::size_t>(location.field->count);
    std::size_t length = std::min(text.size(), room);
    std::memcpy(buffer.body.data() + location.offset, text.data(), length);
    if (length < room) buffer.body[static_cast<std::size_t>(location.offset) + length] = 0;
    return true;
}

}  // namespace suds
