/*
 * Loads and saves station counters as text lines, and recovers full sequence numbers from folded
 * header values. A save that fails before the rename leaves the previous state file as it was.
 */
#include "station/ring/sequence_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvex::station {

namespace {

constexpr uint64_t kFold = 999'999;

}  // namespace

SequenceState loadSequenceState(const std::string& path) {
    SequenceState state;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        uint64_t next = 0;
        // A line without both a key and a number is skipped; a repeated key keeps its last number.
        if (fields >> key >> next) state[key] = next;
    }
    return state;
}

bool saveSequenceState(const std::string& path, const SequenceState& state, std::string& error) {
    std::string text;
    for (const auto& [key, next] : state) text += key + " " + std::to_string(next) + "\n";
    std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Syncing before the rename keeps a crash from leaving the final name on unwritten data.
    bool ok = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    // The rename lives in the directory, so that is synced too; failure here does not change the
    // result.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

uint64_t unfoldSequence(int header, uint64_t reference) {
    // Header 1 gives residue 0 and 999999 gives 999998; anything below 1 counts as 1.
    const uint64_t residue = static_cast<uint64_t>(std::max(1, header) - 1) % kFold;
    // Candidates residue + k * kFold; take the one nearest the reference.
    uint64_t k = reference / kFold;
    uint64_t best = residue + k * kFold;
    auto distance = [reference](uint64_t v) {
        return v > reference ? v - reference : reference - v;
    };
    // The check on k keeps the unsigned subtraction from wrapping.
    if (k > 0 && distance(residue + (k - 1) * kFold) < distance(best))
        best = residue + (k - 1) * kFold;
    // With header 3 and reference 999990, k is 0 and best is 2; the next candidate, 1000001, is
    // only 11 away and wins.
    if (distance(residue + (k + 1) * kFold) < distance(best)) best = residue + (k + 1) * kFold;
    return best;
}

}  // namespace orvex::station
