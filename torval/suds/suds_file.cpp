/*
 * Writes tagged structures and raw sample data through a small table of open files, addressed by
 * one-based handles. Opening claims a free table entry and gives the stream a large buffer; later
 * calls turn the handle back into its entry and fail with a message when it is not open.
 * Structures and streamed data go through stdio and are flushed before the call reports success,
 * while positioned writes go straight to the descriptor. A structure write also records where its
 * tag began, which callers can read from the table.
 */
#include "suds/suds_file.h"

#include <unistd.h>

#include <cerrno>

#include "paths.h"

namespace suds {

namespace {

SudsFileTable& table() {
    static SudsFileTable fileTable;
    return fileTable;
}

// Dropping the buffer is allowed only once the stream is closed, because stdio uses it until then;
// closeSudsFile closes first.
void freeEntry(SudsFileEntry& entry) {
    entry.stream = nullptr;
    entry.streamBuffer.reset();
    entry.name.clear();
    entry.lastTag = {};
    entry.position = 0;
    entry.mode = 0;
}

// Handle n maps to entry n - 1, so the failed-open value 0 is rejected here, as is a closed
// handle, whose entry has a null stream.
SudsFileEntry* checkHandle(int handle) {
    if (handle < 1 || handle > kMaxSudsFiles) {
        setSudsErrorText("ERROR: Invalid file descriptor!");
        return nullptr;
    }
    SudsFileEntry& entry = table().entries[static_cast<std::size_t>(handle - 1)];
    if (entry.stream == nullptr || entry.mode == 0) {
        setSudsErrorText("ERROR: Invalid file descriptor!");
        return nullptr;
    }
    return &entry;
}

// Hands `count` bytes to the stream and pushes them on to the file, so that a full disk is
// reported by the write that hit it rather than by a later close.
bool putBytes(SudsFileEntry& entry, const void* data, std::size_t count) {
    if (count > 0 && std::fwrite(data, 1, count, entry.stream) != count) return false;
    return true;
}

int writeError(const SudsFileEntry& entry) {
    formatSudsError("ERROR: Write error: %s\n       %s", entry.name.c_str(),
                    systemErrorText().c_str());
    return kSudsFailed;
}

}  // namespace

const SudsFileTable& sudsFileTable() {
    return table();
}

bool beginsWithStructTag(std::span<const uint8_t> bytes) {
    // The size test comes first so that the loads below stay inside the span. Bytes 2 and 3 hold
    // the type, 4 to 7 the body length and 8 to 11 the data length.
    if (bytes.size() < static_cast<std::size_t>(kTagSize) || bytes[0] != 'S' || bytes[1] != '6')
        return false;
    int type = loadI16(bytes, 2);
    return type >= 1 && type <= kMaxStructType && loadI32(bytes, 4) == structSize(type) &&
           loadI32(bytes, 8) >= 0;
}

std::array<uint8_t, kTagSize> makeStructTag(int16_t type, int32_t dataLength) {
    std::array<uint8_t, kTagSize> tag{};
    tag[0] = 'S';
    tag[1] = '6';
    storeI16(tag, 2, type);
    storeI32(tag, 4, structSize(type));
    storeI32(tag, 8, dataLength);
    return tag;
}

namespace {

// The index of a free entry, or -1 after setting the message.
int freeSlot() {
    SudsFileTable& files = table();
    if (files.count == 0) {
        for (SudsFileEntry& entry : files.entries) freeEntry(entry);
    }
    if (files.count >= kMaxSudsFiles) {
        setSudsErrorText("ERROR: To many open files!");
        return -1;
    }
    int index = 0;
    while (index < kMaxSudsFiles &&
           files.entries[static_cast<std::size_t>(index)].stream != nullptr)
        ++index;
    if (index == kMaxSudsFiles) {
        setSudsErrorText("ERROR: To many open files!");
        return -1;
    }
    return index;
}

int takeSlot(int index, std::FILE* stream, const std::string& path, int16_t mode) {
    SudsFileTable& files = table();
    SudsFileEntry& entry = files.entries[static_cast<std::size_t>(index)];
    // The buffer belongs to the entry because setvbuf does not copy it: it must live as long as
    // the stream.
    entry.streamBuffer = std::make_unique<char[]>(kStreamBufferSize);
    std::setvbuf(stream, entry.streamBuffer.get(), _IOFBF, kStreamBufferSize);
    ++files.count;
    std::string absolute;
    // When no absolute path can be made, the path is kept as given, so messages still have a name.
    entry.name = torval::makeAbsolutePath(path, absolute) ? absolute : path;
    entry.stream = stream;
    long position = std::ftell(stream);
    entry.position = static_cast<int32_t>(position < 0 ? 0 : position);
    entry.mode = mode;
    entry.lastTag = {};
    return index + 1;
}

}  // namespace

// The descriptor belongs to this function from the call on; it is closed on failure too, so the
// caller must not close it.
int openSudsFileOnDescriptor(int fd, const std::string& name) {
    int index = freeSlot();
    if (index < 0) {
        ::close(fd);
        return kNoSudsHandle;
    }
    // fdopen does not truncate, despite the "w"; the mode only has to suit how the descriptor was
    // opened.
    std::FILE* stream = ::fdopen(fd, "w+b");
    if (stream == nullptr) {
        // The message is formatted before close, which could change errno.
        formatSudsError("ERROR: Unable to open file: %s\n       %s", name.c_str(),
                        systemErrorText().c_str());
        ::close(fd);
        return kNoSudsHandle;
    }
    return takeSlot(index, stream, name, kModeCreate);
}

int syncSudsFile(int handle) {
    SudsFileEntry* entry = checkHandle(handle);
    if (entry == nullptr) return kSudsFailed;
    // fflush must come first: fsync covers what the system already has, not bytes still in the
    // stream buffer.
    if (std::fflush(entry->stream) != 0 || ::fsync(fileno(entry->stream)) != 0)
        return writeError(*entry);
    return kSudsOk;
}

int openSudsFile(const std::string& path, int16_t mode) {
    // The slot is found before fopen, since create mode would otherwise empty an existing file
    // even when no handle is free.
    int index = freeSlot();
    if (index < 0) return kNoSudsHandle;

    // A mode out of range, such as 9, falls back to read only. Update and append need an existing
    // file, while create makes or truncates one.
    if (mode < kModeReadOnly || mode > kModeCreate) mode = kModeReadOnly;
    const char* how = "rb";
    if (mode == kModeUpdate || mode == kModeAppend) how = "r+b";
    if (mode == kModeCreate) how = "w+b";

    std::FILE* stream = std::fopen(path.c_str(), how);
    if (stream == nullptr) {
        formatSudsError("ERROR: Unable to open file: %s\n       %s", path.c_str(),
                        systemErrorText().c_str());
        return kNoSudsHandle;
    }
    if (mode == kModeAppend && std::fseek(stream, 0, SEEK_END) != 0) {
        // Saved first, since fclose may change errno.
        std::string reason = systemErrorText();
        std::fclose(stream);
        formatSudsError("ERROR: Seek error in: %s\n       %s", path.c_str(), reason.c_str());
        return kNoSudsHandle;
    }

    return takeSlot(index, stream, path, mode);
}

int closeSudsFile(int handle) {
    SudsFileEntry* entry = checkHandle(handle);
    if (entry == nullptr) return kSudsFailed;
    int result = kSudsOk;
    if (std::fclose(entry->stream) != 0) {
        formatSudsError("ERROR: Unable to close file: %s\n       %s", entry->name.c_str(),
                        systemErrorText().c_str());
        result = kSudsFailed;
    }
    // The entry is freed even when fclose fails, because the stream may not be used again after
    // either result.
    freeEntry(*entry);
    --table().count;
    return result;
}

int writeSudsStruct(int handle, const StructBuffer& buffer) {
    SudsFileEntry* entry = checkHandle(handle);
    if (entry == nullptr) return kSudsFailed;
    if (entry->mode == kModeReadOnly) {
        formatSudsError("ERROR: File open in read only mode: %s", entry->name.c_str());
        return kSudsFailed;
    }
    if (buffer.type < 1 || buffer.type > kMaxStructType) {
        formatSudsError("ERROR: Unknown structure type: %d", buffer.type);
        return kSudsFailed;
    }
    errno = 0;
    long position = std::ftell(entry->stream);
    if (position < 0) {
        formatSudsError("ERROR: Unable to determine position in: %s\n       %s",
                        entry->name.c_str(), systemErrorText().c_str());
        return kSudsFailed;
    }
    // This is the start of the tag, not of the body; beginSudsTraces reads it back to place the
    // later traces.
    entry->position = static_cast<int32_t>(position);
    entry->lastTag = makeStructTag(buffer.type, buffer.dataLength);

    auto size = static_cast<std::size_t>(structSize(buffer.type));
    // One flush after both tag and body makes a full disk show up in this call.
    if (!putBytes(*entry, entry->lastTag.data(), entry->lastTag.size()) ||
        !putBytes(*entry, buffer.body.data(), size) || std::fflush(entry->stream) != 0) {
        return writeError(*entry);
    }
    return kSudsOk;
}

int writeSudsData(int handle, const void* data, int32_t count) {
    SudsFileEntry* entry = checkHandle(handle);
    if (entry == nullptr) return kSudsFailed;
    if (count <= 0) return kSudsOk;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A count of 70000 gives two pieces of 32767 and a last one of 4466; a count of 65534 leaves a
    // last size of 0, which is skipped.
    int32_t pieces = count / kDataPieceSize;
    int64_t written = 0;
    int64_t asked = 0;
    for (int32_t piece = 0; piece <= pieces; ++piece) {
        int32_t size = piece < pieces ? kDataPieceSize : count % kDataPieceSize;
        if (size == 0) continue;
        asked += size;
        written += static_cast<int64_t>(
            std::fwrite(bytes + (asked - size), 1, static_cast<std::size_t>(size), entry->stream));
        if (written != asked) return writeError(*entry);
    }
    if (std::fflush(entry->stream) != 0) return writeError(*entry);
    return kSudsOk;
}

int writeSudsDataAt(int handle, int64_t offset, const void* data, int32_t count) {
    SudsFileEntry* entry = checkHandle(handle);
    if (entry == nullptr) return kSudsFailed;
    if (count <= 0) return kSudsOk;
    // Whatever the stream still holds goes out first, so the two paths never overlap.
    if (std::fflush(entry->stream) != 0) return writeError(*entry);
    const int fd = fileno(entry->stream);
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t done = 0;
    while (done < count) {
        // pwrite may write fewer bytes than asked, so the loop goes on from done; an interrupted
        // call is repeated.
        ssize_t put = ::pwrite(fd, bytes + done, static_cast<std::size_t>(count - done),
                               static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A result of 0 sets no errno, so one is supplied to give the message a reason.
            if (put == 0) errno = ENOSPC;
            return writeError(*entry);
        }
        done += put;
    }
    return kSudsOk;
}

// fseek writes out buffered bytes before moving. A target past the end is allowed, and a later
// write there leaves a gap that reads as zeros.
int seekSudsFile(int handle, int64_t offset) {
    SudsFileEntry* entry = checkHandle(handle);
    if (entry == nullptr) return kSudsFailed;
    if (std::fseek(entry->stream, static_cast<long>(offset), SEEK_SET) != 0) {
        formatSudsError("ERROR: Seek error in: %s\n       %s", entry->name.c_str(),
                        systemErrorText().c_str());
        return kSudsFailed;
    }
    return kSudsOk;
}

}  // namespace suds
