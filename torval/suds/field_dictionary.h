// Structure sizes, structure names and the field dictionary of the SUDS structures 0 to 32.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace suds {

constexpr int kMaxStructType = 32;
// The largest structure ("Calibration").
constexpr int kMaxStructSize = 508;

// Structure types the converter writes.
constexpr int16_t kStationIdentifier = 1;
constexpr int16_t kStructureTag = 2;
constexpr int16_t kStationComp = 5;
constexpr int16_t kDescripTrace = 7;
constexpr int16_t kDetector = 28;

// Type codes of the field dictionary.
enum FieldTypeCode : int32_t {
    kChar = 1,
    kByte = 2,
    kText = 3,
    kByteValue = 4,
    kShort = 5,
    kLong = 6,
    kFloat = 7,
    kDouble = 8,
    kNested = 9,
    kTimeLong = 10,
    kTimeDouble = 11,
    kCoordinate = 12,
    kNestedArray = 13,
    kNestedAlt = 14,
    kUnsignedShort = 15,
};

struct FieldEntry {
    int32_t structType;
    std::string_view label;
    int32_t typeCode;
    int32_t count;
    int32_t offset;
    std::string_view defaultText;
    std::string_view printFormat;
    int32_t nestedType;
};

// Body size in bytes of a structure type; 0 for types outside 0 to 32.
int32_t structSize(int type);

// Name of a structure type as the dictionary gives it ("" outside 0 to 32).
std::string_view structName(int type);

// All rows, grouped by structure type in ascending order, each type's rows in ascending
// offset order.
std::span<const FieldEntry> fieldDictionary();

// Index of the first row of a type (0 to 32). When the type has no rows, the row at that
// index belongs to another type.
int firstFieldIndex(int type);

// The rows of one type (empty when it has none).
std::span<const FieldEntry> fieldsOf(int type);

// Bytes one element of a row takes (nested rows: the nested structure's size).
int32_t elementSize(const FieldEntry& field);

// Bytes the whole row takes: elementSize for most codes, count times it for texts,
// arrays of nested structures and numeric arrays.
int32_t fieldWidth(const FieldEntry& field);

}  // namespace suds
