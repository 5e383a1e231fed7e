// The structure buffer, default filling from the field dictionary, and typed access to the
// fields of a structure body (all numbers little-endian, as SUDS files on this machine type).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "suds/field_dictionary.h"

namespace suds {

struct StructBuffer {
    int16_t type = 0;
    int32_t dataLength = 0;
    std::array<uint8_t, kMaxStructSize> body{};
};

// Sets the data length to 0 and fills the body with the defaults of the buffer's type.
// Bytes no row covers, and bytes after the terminator of a text field, keep their contents.
void initSudsStruct(StructBuffer& buffer);

// Fills the structure of `type` at `offset` of `body` with its defaults.
void fillStructDefaults(std::span<uint8_t> body, int32_t offset, int type);

// Locates a field by label path within a type: "latitude", or "station/component.station
// name" for a field of a nested structure. Returns false when there is no such field.
struct FieldLocation {
    const FieldEntry* field = nullptr;
    int32_t offset = 0;  // absolute offset in the body
};
bool findField(int type, std::string_view labelPath, FieldLocation& location);

// Little-endian stores and loads.
void storeU8(std::span<uint8_t> body, int32_t offset, uint8_t value);
void storeI16(std::span<uint8_t> body, int32_t offset, int16_t value);
void storeU16(std::span<uint8_t> body, int32_t offset, uint16_t value);
void storeI32(std::span<uint8_t> body, int32_t offset, int32_t value);
void storeF32(std::span<uint8_t> body, int32_t offset, float value);
void storeF64(std::span<uint8_t> body, int32_t offset, double value);
int16_t loadI16(std::span<const uint8_t> body, int32_t offset);
uint16_t loadU16(std::span<const uint8_t> body, int32_t offset);
int32_t loadI32(std::span<const uint8_t> body, int32_t offset);
float loadF32(std::span<const uint8_t> body, int32_t offset);
double loadF64(std::span<const uint8_t> body, int32_t offset);

// Setting named fields of a buffer (labels as in the dictionary; see findField). Each returns
// false when the label is unknown for the buffer's type or the value's kind does not suit the
// field's type code.
bool setChar(StructBuffer& buffer, std::string_view label, char value);
bool setInteger(StructBuffer& buffer, std::string_view label, int64_t value);
bool setReal(StructBuffer& buffer, std::string_view label, double value);
// Copies the text with its terminator, cut to the field's width.
bool setText(StructBuffer& buffer, std::string_view label, std::string_view text);

// Decimal value of a default text: optional blanks, an optional sign and digits, stopping at
// the first other character ("-32767." gives -32767). Saturates instead of overflowing.
int64_t decimalValue(std::string_view text);

}  // namespace suds
