/*
 * Describes the byte layout of SUDS structures as constant tables and answers lookups on them by
 * structure type number. Two arrays indexed by type give each structure's total size and name,
 * while one flat table holds a row per field with its kind, count, offset, default text, print
 * format and nested type. The flat table is sorted by type, and an index computed at compile time
 * records where each type's rows begin, so a type's fields come back as a slice of the table
 * without a search. Field widths follow from the row's kind and count, with nested kinds taking
 * their element size from the size array. Nothing here changes at run time, so the lookups need no
 * setup and can be called in any order.
 */
#include "suds/field_dictionary.h"

#include <array>

namespace suds {

namespace {

// Total bytes of each structure, indexed by type number, so the position of an entry is its
// meaning. The sizes are kept by hand beside the field rows and must change with them:
// Calibration's last row starts at 504 and is 4 bytes wide, giving 508. A size may exceed the end
// of the last row: ChannelSet's rows end at byte 21, yet its size is 22. Too many entries fail to
// compile, but too few silently leave zeros at the end.
constexpr std::array<int32_t, kMaxStructType + 1> kStructSizes = {
    0,  12, 12, 4, 60, 76, 32, 64, 24, 508, 48, 44, 18, 56, 100, 40, 28,
    32, 48, 24, 8, 2,  2,  16, 8,  32, 36,  32, 24, 12, 32, 82,  22,
};

// Same indexing as kStructSizes, and the same numbers as the first column of kFields, so the three
// tables must be extended together. An entry left out at the end becomes an empty view, and one
// left out in the middle shifts every later name to the wrong type.
constexpr std::array<std::string_view, kMaxStructType + 1> kStructNames = {
    "No Struct",      "StationIdentifier", "Structure Tag", "Terminator",       "Equipment",
    "StationComp",    "MuxData",           "DescripTrace",  "LocTrace",         "Calibration",
    "Feature",        "Residual",          "Event",         "EventDescription", "Origin",
    "Error",          "FocalMech",         "Moment",        "VelModel",         "Layers",
    "Comment",        "Profile",           "ShotGather",    "Calib/Points",     "Complex Number",
    "Triggers",       "TrigSetting",       "EventSetting",  "Detector",         "AtoDinfo",
    "TimeCorrection", "Instrument",        "ChannelSet",
};

// Default conventions: characters "_", 1-byte values "0", texts "" or "unk", 16-bit integers
// "-32767." or "0", 32-bit integers and floats "-32767." (some floats "0.0"), doubles "0.0",
// coordinates "-32767.", times "-2147472000".
constexpr const char* kNone = "-32767.";
// Shared by the 4-byte and the 8-byte time rows, so the number has to fit a signed 32-bit integer;
// it lies 11648 above the smallest one. The time rows print with "%s", which means a stored time
// must be turned into text before it meets its format.
constexpr const char* kTime = "-2147472000";

// clang-format off
constexpr FieldEntry kFields[] = {
    // 1 StationIdentifier
    {1, "network", kText, 4, 0, "unk", "%-4.4s", 0},
    {1, "station name", kText, 5, 4, "", "%-5.5s", 0},
    {1, "component", kChar, 1, 9, "_", "%c", 0},
    {1, "instrument type", kShort, 1, 10, "0", "%d", 0},
    // 2 Structure Tag
    {2, "sync char", kChar, 1, 0, "S", "%c", 0},
    {2, "machine type", kChar, 1, 1, "MACHINE", "%c", 0},
    {2, "struct number", kShort, 1, 2, kNone, "%d", 0},
    {2, "struct length", kLong, 1, 4, kNone, "%ld", 0},
    {2, "data length", kLong, 1, 8, kNone, "%ld", 0},
    // 3 Terminator
    {3, "structure id", kShort, 1, 0, kNone, "%d", 0},
    {3, "spare", kShort, 1, 2, kNone, "%d", 0},
    // 4 Equipment
    {4, "this", kNested, 1, 0, "", "", 1},
    {4, "previous", kNested, 1, 12, "", "", 1},
    {4, "next", kNested, 1, 24, "", "", 1},
    {4, "serial number", kText, 8, 36, "", "%-8.8s", 0},
    {4, "model", kShort, 1, 44, kNone, "%d", 0},
    {4, "knob1", kShort, 1, 46, kNone, "%d", 0},
    {4, "knob2", kShort, 1, 48, kNone, "%d", 0},
    {4, "reason", kShort, 1, 50, kNone, "%d", 0},
    {4, "frequency", kFloat, 1, 52, kNone, "%f", 0},
    {4, "effective date", kTimeLong, 1, 56, kTime, "%s", 0},
    // 5 StationComp
    {5, "station/component", kNested, 1, 0, "", "", 1},
    {5, "component azimuth", kShort, 1, 12, kNone, "%d", 0},
    {5, "component incidence", kShort, 1, 14, kNone, "%d", 0},
    {5, "latitude", kCoordinate, 1, 16, kNone, "%10.5lf", 0},
    {5, "longitude", kCoordinate, 1, 24, kNone, "%10.5lf", 0},
    {5, "elevation, meters", kFloat, 1, 32, kNone, "%8.1f", 0},
    {5, "enclosure", kChar, 1, 36, "_", "%c", 0},
    {5, "annotated comment", kByte, 1, 37, "0", "%d", 0},
    {5, "recorder type", kChar, 1, 38, "_", "%c", 0},
    {5, "rock class", kChar, 1, 39, "_", "%c", 0},
    {5, "rock type", kShort, 1, 40, "0", "%d", 0},
    {5, "site condition", kChar, 1, 42, "_", "%c", 0},
    {5, "sensor type", kChar, 1, 43, "_", "%c", 0},
    {5, "data type", kChar, 1, 44, "_", "%c", 0},
    {5, "data units", kChar, 1, 45, "_", "%c", 0},
    {5, "polarity", kChar, 1, 46, "_", "%c", 0},
    {5, "status", kByte, 1, 47, "0", "%d", 0},
    {5, "maximum gain", kFloat, 1, 48, kNone, "%f", 0},
    {5, "clipping value", kFloat, 1, 52, kNone, "%f", 0},
    {5, "conversion to mvolts", kFloat, 1, 56, kNone, "%f", 0},
    {5, "channel", kShort, 1, 60, kNone, "%d", 0},
    {5, "atod gain", kShort, 1, 62, kNone, "%d", 0},
    {5, "effective date", kTimeLong, 1, 64, kTime, "%s", 0},
    {5, "clock correction", kFloat, 1, 68, "0.0", "%f", 0},
    {5, "station delay", kFloat, 1, 72, "0.0", "%f", 0},
    // 6 MuxData
    {6, "network", kText, 4, 0, "unk", "%-4.4s", 0},
    {6, "begin time", kTimeDouble, 1, 4, kTime, "%s", 0},
    {6, "local time diff", kShort, 1, 12, kNone, "%d", 0},
    {6, "number of channels", kShort, 1, 14, kNone, "%d", 0},
    {6, "samples per second", kFloat, 1, 16, kNone, "%f", 0},
    {6, "data type", kChar, 1, 20, "_", "%c", 0},
    {6, "data descriptor", kChar, 1, 21, "_", "%c", 0},
    {6, "spare", kShort, 1, 22, "0", "%d", 0},
    {6, "number of samples", kLong, 1, 24, kNone, "%ld", 0},
    {6, "block size", kLong, 1, 28, kNone, "%ld", 0},
    // 7 DescripTrace
    {7, "station/component", kNested, 1, 0, "", "", 1},
    {7, "initial sample time", kTimeDouble, 1, 12, kTime, "%s", 0},
    {7, "local time diff", kShort, 1, 20, kNone, "%d", 0},
    {7, "data type", kChar, 1, 22, "_", "%c", 0},
    {7, "data descriptor", kChar, 1, 23, "_", "%c", 0},
    {7, "digitized by", kShort, 1, 24, "0", "%d", 0},
    {7, "processed by", kShort, 1, 26, "0", "%d", 0},
    {7, "number of samples", kLong, 1, 28, kNone, "%ld", 0},
    {7, "samples per second", kFloat, 1, 32, kNone, "%8.2f", 0},
    {7, "minimum data value", kFloat, 1, 36, kNone, "%f", 0},
    {7, "maximum data value", kFloat, 1, 40, kNone, "%f", 0},
    {7, "average noise", kFloat, 1, 44, kNone, "%f", 0},
    {7, "num clipped samples", kLong, 1, 48, kNone, "%ld", 0},
    {7, "time correction", kDouble, 1, 52, "0.0", "%lf", 0},
    {7, "rate correction", kFloat, 1, 60, "0.0", "%f", 0},
    // 8 LocTrace
    {8, "station/component", kNested, 1, 0, "", "", 1},
    {8, "file location", kLong, 1, 12, kNone, "%ld", 0},
    {8, "tape location", kLong, 1, 16, kNone, "%ld", 0},
    {8, "beginning location", kLong, 1, 20, kNone, "%ld", 0},
    // 9 Calibration
    {9, "station/component", kNested, 1, 0, "", "", 1},
    {9, "maximum gain", kFloat, 1, 12, kNone, "%f", 0},
    {9, "normalization", kFloat, 1, 16, kNone, "%f", 0},
    {9, "calibration points", kNestedArray, 30, 20, "", "", 23},
    {9, "begin time", kTimeLong, 1, 500, kTime, "%s", 0},
    {9, "end time", kTimeLong, 1, 504, kTime, "%s", 0},
    // 10 Feature
    {10, "station/component", kNested, 1, 0, "", "", 1},
    {10, "observed phase", kShort, 1, 12, kNone, "%d", 0},
    {10, "onset", kChar, 1, 14, "_", "%c", 0},
    {10, "direction", kChar, 1, 15, "_", "%c", 0},
    {10, "signal/noise", kShort, 1, 16, kNone, "%d", 0},
    {10, "data source", kChar, 1, 18, "_", "%c", 0},
    {10, "timing quality", kChar, 1, 19, "_", "%c", 0},
    {10, "amplitude quality", kChar, 1, 20, "_", "%c", 0},
    {10, "amplitude units", kChar, 1, 21, "_", "%c", 0},
    {10, "gain range", kShort, 1, 22, kNone, "%d", 0},
    {10, "phase time", kTimeDouble, 1, 24, kTime, "%s", 0},
    {10, "amplitude", kFloat, 1, 32, kNone, "%f", 0},
    {10, "period", kFloat, 1, 36, kNone, "%f", 0},
    {10, "time of pick", kTimeLong, 1, 40, kTime, "%s", 0},
    {10, "pick authority", kShort, 1, 44, "0", "%d", 0},
    {10, "pick reader", kShort, 1, 46, "0", "%d", 0},
    // 11 Residual
    {11, "event number", kLong, 1, 0, kNone, "%ld", 0},
    {11, "station/component", kNested, 1, 4, "", "", 1},
    {11, "set phase", kShort, 1, 16, kNone, "%d", 0},
    {11, "set timing quality", kChar, 1, 18, "_", "%c", 0},
    {11, "set amplitude quality", kChar, 1, 19, "_", "%c", 0},
    {11, "residual", kFloat, 1, 20, kNone, "%f", 0},
    {11, "weight used", kFloat, 1, 24, kNone, "%f", 0},
    {11, "delay", kFloat, 1, 28, kNone, "%f", 0},
    {11, "azimuth", kFloat, 1, 32, kNone, "%f", 0},
    {11, "distance", kFloat, 1, 36, kNone, "%f", 0},
    {11, "emergence", kFloat, 1, 40, kNone, "%f", 0},
    // 12 Event
    {12, "authority", kShort, 1, 0, "0", "%d", 0},
    {12, "event number", kLong, 1, 2, kNone, "%ld", 0},
    {12, "felt reports", kShort, 1, 6, kNone, "%d", 0},
    {12, "magnitude type", kChar, 1, 8, "_", "%c", 0},
    {12, "event type", kChar, 1, 9, "_", "%c", 0},
    {12, "magnitude", kFloat, 1, 10, kNone, "%f", 0},
    {12, "spare", kLong, 1, 14, kNone, "%ld", 0},
    // 13 EventDescription
    {13, "earthquake name", kText, 20, 0, "", "%-20.20s", 0},
    {13, "country", kText, 16, 20, "", "%-16.16s", 0},
    {13, "state", kText, 16, 36, "", "%-16.16s", 0},
    {13, "local time diff", kShort, 1, 52, kNone, "%d", 0},
    {13, "spare", kShort, 1, 54, "0", "%d", 0},
    // 14 Origin
    {14, "event number", kLong, 1, 0, kNone, "%ld", 0},
    {14, "authority", kShort, 1, 4, "0", "%d", 0},
    {14, "version", kChar, 1, 6, "_", "%c", 0},
    {14, "origin status", kChar, 1, 7, "_", "%c", 0},
    {14, "preferred", kChar, 1, 8, "_", "%c", 0},
    {14, "program", kChar, 1, 9, "_", "%c", 0},
    {14, "depth control", kChar, 1, 10, "_", "%c", 0},
    {14, "convergence", kChar, 1, 11, "_", "%c", 0},
    {14, "region", kLong, 1, 12, kNone, "%ld", 0},
    {14, "origin time", kTimeDouble, 1, 16, kTime, "%s", 0},
    {14, "latitude", kCoordinate, 1, 24, kNone, "%10.5lf", 0},
    {14, "longitude", kCoordinate, 1, 32, kNone, "%10.5lf", 0},
    {14, "depth", kFloat, 1, 40, kNone, "%f", 0},
    {14, "horizontal error", kFloat, 1, 44, kNone, "%f", 0},
    {14, "depth error", kFloat, 1, 48, kNone, "%f", 0},
    {14, "rms residual", kFloat, 1, 52, kNone, "%f", 0},
    {14, "crustal model", kText, 6, 56, "", "%-6.6s", 0},
    {14, "azimuthal gap", kShort, 1, 62, kNone, "%d", 0},
    {14, "nearest station", kFloat, 1, 64, kNone, "%f", 0},
    {14, "number of stations", kShort, 1, 68, kNone, "%d", 0},
    {14, "reported p", kShort, 1, 70, kNone, "%d", 0},
    {14, "used p", kShort, 1, 72, kNone, "%d", 0},
    {14, "reported s", kShort, 1, 74, kNone, "%d", 0},
    {14, "used s", kShort, 1, 76, kNone, "%d", 0},
    {14, "magnitude type", kShort, 1, 78, kNone, "%d", 0},
    {14, "reported magnitudes", kShort, 1, 80, kNone, "%d", 0},
    {14, "used magnitudes", kShort, 1, 82, kNone, "%d", 0},
    {14, "magnitude", kFloat, 1, 84, kNone, "%f", 0},
    {14, "weight", kFloat, 1, 88, kNone, "%f", 0},
    {14, "magnitude rms", kFloat, 1, 92, kNone, "%f", 0},
    {14, "effective date", kTimeLong, 1, 96, kTime, "%s", 0},
    // 15 Error
    {15, "covariance", kFloat, 10, 0, kNone, "%f", 0},
    // 16 FocalMech
    {16, "strike a", kFloat, 1, 0, kNone, "%f", 0},
    {16, "dip a", kFloat, 1, 4, kNone, "%f", 0},
    {16, "rake a", kFloat, 1, 8, kNone, "%f", 0},
    {16, "strike b", kFloat, 1, 12, kNone, "%f", 0},
    {16, "dip b", kFloat, 1, 16, kNone, "%f", 0},
    {16, "rake b", kFloat, 1, 20, kNone, "%f", 0},
    {16, "preferred plane", kChar, 1, 24, "_", "%c", 0},
    {16, "spare", kText, 3, 25, "", "%-3.3s", 0},
    // 17 Moment
    {17, "data types", kByteValue, 1, 0, "0", "%d", 0},
    {17, "constraints", kByteValue, 1, 1, "0", "%d", 0},
    {17, "spare", kText, 2, 2, "", "%-2.2s", 0},
    {17, "scalar moment", kFloat, 1, 4, kNone, "%f", 0},
    {17, "normalized tensor", kFloat, 6, 8, kNone, "%f", 0},
    // 18 VelModel
    {18, "network", kText, 4, 0, "unk", "%-4.4s", 0},
    {18, "model name", kText, 6, 4, "", "%-6.6s", 0},
    {18, "spare", kChar, 1, 10, "_", "%c", 0},
    {18, "model type", kChar, 1, 11, "_", "%c", 0},
    {18, "latitude a", kCoordinate, 1, 12, kNone, "%10.5lf", 0},
    {18, "longitude a", kCoordinate, 1, 20, kNone, "%10.5lf", 0},
    {18, "latitude b", kCoordinate, 1, 28, kNone, "%10.5lf", 0},
    {18, "longitude b", kCoordinate, 1, 36, kNone, "%10.5lf", 0},
    {18, "effective date", kTimeLong, 1, 44, kTime, "%s", 0},
    // 19 Layers
    {19, "thickness", kFloat, 1, 0, kNone, "%f", 0},
    {19, "p velocity top", kFloat, 1, 4, kNone, "%f", 0},
    {19, "p velocity base", kFloat, 1, 8, kNone, "%f", 0},
    {19, "s velocity top", kFloat, 1, 12, kNone, "%f", 0},
    {19, "s velocity base", kFloat, 1, 16, kNone, "%f", 0},
    {19, "velocity function", kShort, 1, 20, kNone, "%d", 0},
    {19, "spare", kShort, 1, 22, "0", "%d", 0},
    // 20 Comment
    {20, "refers to", kShort, 1, 0, kNone, "%d", 0},
    {20, "item", kShort, 1, 2, kNone, "%d", 0},
    {20, "length", kShort, 1, 4, kNone, "%d", 0},
    {20, "unused", kShort, 1, 6, "0", "%d", 0},
    // 21 Profile
    {21, "junk1", kShort, 1, 0, "0", "%d", 0},
    // 22 ShotGather
    {22, "junk2", kShort, 1, 0, "0", "%d", 0},
    // 23 Calib/Points
    {23, "pole/zero", kNestedAlt, 1, 0, "", "", 24},
    {23, "pole/zero error", kFloat, 1, 8, kNone, "%f", 0},
    {23, "type", kChar, 1, 12, "_", "%c", 0},
    {23, "spare", kText, 3, 13, "", "%-3.3s", 0},
    // 24 Complex Number
    {24, "real part", kFloat, 1, 0, "0.0", "%f", 0},
    {24, "imaginary part", kFloat, 1, 4, "0.0", "%f", 0},
    // 25 Triggers
    {25, "station/component", kNested, 1, 0, "", "", 1},
    {25, "sta", kShort, 1, 12, kNone, "%d", 0},
    {25, "lta", kShort, 1, 14, kNone, "%d", 0},
    {25, "abs sta", kShort, 1, 16, kNone, "%d", 0},
    {25, "abs lta", kShort, 1, 18, kNone, "%d", 0},
    {25, "trigger value", kShort, 1, 20, kNone, "%d", 0},
    {25, "number of triggers", kShort, 1, 22, kNone, "%d", 0},
    {25, "trigger time", kTimeDouble, 1, 24, kTime, "%s", 0},
    // 26 TrigSetting
    {26, "network", kText, 4, 0, "unk", "%-4.4s", 0},
    {26, "begin time", kTimeDouble, 1, 4, kTime, "%s", 0},
    {26, "constant 1", kShort, 1, 12, kNone, "%d", 0},
    {26, "constant 2", kShort, 1, 14, kNone, "%d", 0},
    {26, "threshold", kShort, 1, 16, kNone, "%d", 0},
    {26, "constant 3", kShort, 1, 18, kNone, "%d", 0},
    {26, "constant 4", kShort, 1, 20, kNone, "%d", 0},
    {26, "wave increment", kShort, 1, 22, kNone, "%d", 0},
    {26, "sweep", kFloat, 1, 24, kNone, "%f", 0},
    {26, "aperture", kFloat, 1, 28, kNone, "%f", 0},
    {26, "algorithm", kChar, 1, 32, "_", "%c", 0},
    {26, "spare char", kChar, 1, 33, "_", "%c", 0},
    {26, "spare", kShort, 1, 34, "0", "%d", 0},
    // 27 EventSetting
    {27, "network", kText, 4, 0, "unk", "%-4.4s", 0},
    {27, "begin time", kTimeDouble, 1, 4, kTime, "%s", 0},
    {27, "constant 1", kShort, 1, 12, kNone, "%d", 0},
    {27, "constant 2", kShort, 1, 14, kNone, "%d", 0},
    {27, "threshold", kShort, 1, 16, kNone, "%d", 0},
    {27, "constant 3", kShort, 1, 18, kNone, "%d", 0},
    {27, "minimum duration", kFloat, 1, 20, kNone, "%f", 0},
    {27, "maximum duration", kFloat, 1, 24, kNone, "%f", 0},
    {27, "algorithm", kChar, 1, 28, "_", "%c", 0},
    {27, "spare char", kChar, 1, 29, "_", "%c", 0},
    {27, "spare", kShort, 1, 30, "0", "%d", 0},
    // 28 Detector
    {28, "algorithm", kChar, 1, 0, "_", "%c", 0},
    {28, "event type", kChar, 1, 1, "_", "%c", 0},
    {28, "network node id", kText, 10, 2, "unk", "%-10.10s", 0},
    {28, "version number", kFloat, 1, 12, kNone, "%f", 0},
    {28, "event number", kLong, 1, 16, kNone, "%ld", 0},
    {28, "spare", kLong, 1, 20, kNone, "%ld", 0},
    // 29 AtoDinfo
    {29, "base address", kShort, 1, 0, "0", "%d", 0},
    {29, "device id", kShort, 1, 2, "0", "%d", 0},
    {29, "device flags", kUnsignedShort, 1, 4, "0", "%u", 0},
    {29, "extended buffers", kShort, 1, 6, "0", "%d", 0},
    {29, "external mux", kShort, 1, 8, "0", "%d", 0},
    {29, "timing source", kChar, 1, 10, "_", "%c", 0},
    {29, "trigger source", kChar, 1, 11, "_", "%c", 0},
    // 30 TimeCorrection
    {30, "station/component", kNested, 1, 0, "", "", 1},
    {30, "time correction", kDouble, 1, 12, "0.0", "%lf", 0},
    {30, "rate correction", kFloat, 1, 20, "0.0", "%f", 0},
    {30, "sync code", kChar, 1, 24, "_", "%c", 0},
    {30, "program", kChar, 1, 25, "_", "%c", 0},
    {30, "effective date", kTimeLong, 1, 26, kTime, "%s", 0},
    {30, "spare", kShort, 1, 30, "0", "%d", 0},
    // 31 Instrument
    {31, "station/component", kNested, 1, 0, "", "", 1},
    {31, "serial number", kShort, 1, 12, kNone, "%d", 0},
    {31, "components", kShort, 1, 14, kNone, "%d", 0},
    {31, "channel", kShort, 1, 16, kNone, "%d", 0},
    {31, "sensor type", kChar, 1, 18, "_", "%c", 0},
    {31, "data type", kChar, 1, 19, "_", "%c", 0},
    {31, "void sample", kLong, 1, 20, kNone, "%ld", 0},
    {31, "digitizing constant", kFloat, 1, 24, kNone, "%f", 0},
    {31, "anti-alias corner", kFloat, 1, 28, kNone, "%f", 0},
    {31, "anti-alias poles", kFloat, 1, 32, kNone, "%f", 0},
    {31, "natural frequency", kFloat, 1, 36, kNone, "%f", 0},
    {31, "damping", kFloat, 1, 40, kNone, "%f", 0},
    {31, "motor constant", kFloat, 1, 44, kNone, "%f", 0},
    {31, "gain", kFloat, 1, 48, kNone, "%f", 0},
    {31, "local x", kFloat, 1, 52, kNone, "%f", 0},
    {31, "local y", kFloat, 1, 56, kNone, "%f", 0},
    {31, "local z", kFloat, 1, 60, kNone, "%f", 0},
    {31, "effective date", kTimeLong, 1, 64, kTime, "%s", 0},
    {31, "pre-event", kFloat, 1, 68, kNone, "%f", 0},
    {31, "trigger number", kShort, 1, 72, kNone, "%d", 0},
    {31, "study", kText, 6, 74, "", "%-6.6s", 0},
    {31, "sensor serial", kShort, 1, 80, kNone, "%d", 0},
    // 32 ChannelSet
    {32, "type", kShort, 1, 0, kNone, "%d", 0},
    {32, "entries", kShort, 1, 2, kNone, "%d", 0},
    {32, "network", kText, 4, 4, "unk", "%-4.4s", 0},
    {32, "name", kText, 5, 8, "", "%-5.5s", 0},
    {32, "active", kTimeLong, 1, 13, kTime, "%s", 0},
    {32, "inactive", kTimeLong, 1, 17, kTime, "%s", 0},
};
// clang-format on

constexpr int kFieldCount = static_cast<int>(std::size(kFields));
// Catches a row lost or added by accident while the long table is edited. A deliberate change of
// the table must change this number too. It checks the count only: a wrong offset, a wrong width
// or a row out of order still compiles.
static_assert(kFieldCount == 273);

// Finds, for each type, the first row whose type is not smaller. This relies on kFields being
// sorted by ascending type with the rows of one type together; a misplaced row would make fieldsOf
// return a shortened or empty list without any error.
constexpr std::array<int, kMaxStructType + 1> computeFirstIndices() {
    std::array<int, kMaxStructType + 1> first{};
    // Type 0 is included although it has no rows, so that a type number can be used directly as an
    // index into the result.
    for (int type = 0; type <= kMaxStructType; ++type) {
        // Each type scans again from row 0. For type 3 the scan passes the four rows of type 1 and
        // the five of type 2 and stops at index 9. The repeated work costs nothing at run time
        // because the result is a compile-time constant.
        int index = 0;
        while (index < kFieldCount && kFields[index].structType < type) ++index;
        // A type without rows points at the next type's first row (or row 0 past the end).
        first[static_cast<std::size_t>(type)] = index < kFieldCount ? index : 0;
    }
    // Every entry is a valid row index, even for a type without rows, so reading kFields at it
    // stays in bounds. The entry alone therefore doesn't prove that the type has fields.
    return first;
}

// Must stay below kFields and kFieldCount, which its initializer reads during compilation.
constexpr std::array<int, kMaxStructType + 1> kFirstIndices = computeFirstIndices();

}  // namespace

// Size in bytes of one structure as laid out in the tables, for example 76 for StationComp. The
// layout is packed: Event has a 4-byte field at offset 2 and ChannelSet one at offset 13, so the
// sizeof of an ordinary, naturally aligned C++ struct may differ.
int32_t structSize(int type) {
    // The result 0 covers both type 0 and numbers outside the table, so a caller can't tell them
    // apart by size.
    if (type < 0 || type > kMaxStructType) return 0;
    // The cast is sound only after the range test: a negative type would turn into a huge index,
    // and operator[] does not have to check it.
    return kStructSizes[static_cast<std::size_t>(type)];
}

// The returned view refers to a string literal, so it stays valid for the whole run and the caller
// has nothing to free.
std::string_view structName(int type) {
    // Here an unknown number differs from type 0: it gives an empty name, while type 0 gives "No
    // Struct".
    if (type < 0 || type > kMaxStructType) return "";
    return kStructNames[static_cast<std::size_t>(type)];
}

// The whole table in row order. Indices returned by firstFieldIndex count from the start of this
// span.
std::span<const FieldEntry> fieldDictionary() {
    // The table has static storage, so the span never dangles, and its const elements keep callers
    // from changing the rows.
    return {kFields, std::size(kFields)};
}

// Position of a type's first row within fieldDictionary(), for example 4 for type 2, after the
// four rows of type 1. A caller that walks on from there must stop when the row's type changes or
// the table ends.
int firstFieldIndex(int type) {
    // Zero is also the true answer for type 1, so it can't serve as an error mark. Callers have to
    // compare the row's structType with the type they asked for, as fieldsOf does.
    if (type < 0 || type > kMaxStructType) return 0;
    return kFirstIndices[static_cast<std::size_t>(type)];
}

// The rows of one type as a slice of the shared table, in table order and without copying. Nested
// structures are not expanded: a StationComp slice starts with a single row for its
// station/component, and the caller looks up that row's nestedType for the inner fields.
std::span<const FieldEntry> fieldsOf(int type) {
    // Any int may be passed: a number outside the table becomes index 0 here and is sorted out by
    // the next test.
    int first = firstFieldIndex(type);
    // Turns the fallback index into an empty result. For type 0 or type 99 the index is 0, whose
    // row belongs to type 1, so the types differ and no rows are returned instead of those of
    // StationIdentifier.
    if (first >= kFieldCount || kFields[first].structType != type) return {};
    // One past the last matching row when the loop ends. The bound is tested before the row is
    // read, which matters for type 32: its rows are the last in the table and no row of another
    // type follows to stop the loop.
    int last = first;
    while (last < kFieldCount && kFields[last].structType == type) ++last;
    // Half-open range, so the length is a plain difference: type 3 runs from index 9 to 11 and
    // gives two rows.
    return {kFields + first, static_cast<std::size_t>(last - first)};
}

// Bytes of a single element, leaving the row's count aside. The widths are those of the file
// layout, written as fixed numbers rather than sizeof, so they don't vary with the platform.
int32_t elementSize(const FieldEntry& field) {
    switch (field.typeCode) {
        // For text this is the size of one character; the length of the text is in the row's
        // count.
        case kChar:
        case kByte:
        case kText:
        case kByteValue:
            return 1;
        case kShort:
        case kUnsignedShort:
            return 2;
        // Four bytes even where the C++ long has eight. The "%ld" formats of these rows expect a
        // long, so a value read as int32_t has to be widened before printing.
        case kLong:
        case kFloat:
        case kTimeLong:
            return 4;
        // Coordinates are stored as wide as doubles: StationComp has latitude at offset 16 and
        // longitude at 24.
        case kDouble:
        case kTimeDouble:
        case kCoordinate:
            return 8;
        // The three nested kinds are sized alike, by the structure they name. One lookup is enough
        // at any depth because kStructSizes already includes inner structures: a calibration point
        // is 16 bytes, its 8-byte complex number included.
        case kNested:
        case kNestedArray:
        case kNestedAlt:
            return structSize(field.nestedType);
        // An unknown type code gives size 0, and so a width of 0 in fieldWidth, rather than an
        // error. A new type code needs a case above, or its fields will seem to take no space.
        default:
            return 0;
    }
}

// Bytes the whole field occupies from its offset on. The 30 calibration points take 16 * 30 = 480
// bytes from offset 20, which is why the next field, begin time, sits at 500.
int32_t fieldWidth(const FieldEntry& field) {
    // The count is characters for text and elements for arrays, and 1 for single values, so one
    // product serves all rows: the 20-character earthquake name is 1 * 20 bytes, and the ten
    // covariance floats are 4 * 10 = 40, the full size of Error.
    return elementSize(field) * field.count;
}

}  // namespace suds
