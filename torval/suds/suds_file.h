// The SUDS file layer: a table of up to ten open files addressed by handles 1 to 10, writing
// of structures behind their 12-byte tags and of the raw data that follows a structure.
// Operations return kSudsOk or kSudsFailed (open: a handle, or kNoSudsHandle), and leave the
// reason of a failure in sudsErrorText().
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "suds/field_dictionary.h"
#include "suds/suds_messages.h"
#include "suds/suds_struct.h"

namespace suds {

// Results of the layer's operations.
constexpr int kSudsOk = 1;
constexpr int kSudsFailed = 0;
constexpr int kNoSudsHandle = 0;

constexpr int kMaxSudsFiles = 10;
constexpr int kTagSize = 12;
// Raw data is handed to the stream in pieces of at most this many bytes.
constexpr int32_t kDataPieceSize = 32767;
// Each open file's stream buffer: the pieces of one writeSudsData call collect here and go
// to the system in one write.
constexpr std::size_t kStreamBufferSize = 1 << 20;

enum SudsOpenMode : int16_t {
    kModeReadOnly = 1,
    kModeUpdate = 2,
    kModeAppend = 3,
    kModeCreate = 4,
};

struct SudsFileEntry {
    std::FILE* stream = nullptr;
    std::unique_ptr<char[]> streamBuffer;
    std::string name;  // absolute form of the path the file was opened with
    std::array<uint8_t, kTagSize> lastTag{};
    int32_t position = 0;
    int16_t mode = 0;
};

struct SudsFileTable {
    std::array<SudsFileEntry, kMaxSudsFiles> entries{};
    int count = 0;
};

// The program's table (read-only view, for tests and diagnostics).
const SudsFileTable& sudsFileTable();

int openSudsFile(const std::string& path, int16_t mode);
// Takes over `fd`, a file just created and opened for reading and writing, as a file in
// create mode; `name` is the path its messages give. The descriptor is closed with the file,
// or at once when no handle is free.
int openSudsFileOnDescriptor(int fd, const std::string& name);
// Pushes everything written so far to the disk (the stream, then fsync).
int syncSudsFile(int handle);
int closeSudsFile(int handle);
int writeSudsStruct(int handle, const StructBuffer& buffer);
int writeSudsData(int handle, const void* data, int32_t count);
// Writes raw data at an absolute file position without moving the stream, so that several
// traces can be filled in one pass over their source; failures as for writeSudsData.
int writeSudsDataAt(int handle, int64_t offset, const void* data, int32_t count);
// Moves the stream to an absolute position, where the next structure or data will be written.
int seekSudsFile(int handle, int64_t offset);

// True when `bytes` begins with a structure tag this layer writes: "S", "6", a known
// structure type, that type's length and a data length that is not negative.
bool beginsWithStructTag(std::span<const uint8_t> bytes);

// The 12 tag bytes for a structure of `type` with `dataLength` bytes of data after it.
std::array<uint8_t, kTagSize> makeStructTag(int16_t type, int32_t dataLength);

}  // namespace suds
