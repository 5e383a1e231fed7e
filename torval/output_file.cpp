/*
 * Builds each output under a temporary name and swaps it in by rename. prepareOutput follows links
 * to the final target and settles the permission bits, createStaging makes the temporary file next
 * to that target, and commitOutput or discardOutput ends its life; OutputFile carries the state
 * from one step to the next. The temporary names are also kept in static slots, which the signal
 * handler reads to remove leftovers when the run is interrupted.
 */
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace torval {

namespace {

// Links followed at most, as the system does.
constexpr int kMaxLinks = 40;

bool failWith(int error, std::string& reason) {
    reason = std::strerror(error);
    return false;
}

// The umask can only be read by setting it, so it is zeroed and put back at once, and the result
// is kept for later calls. With a mask of 022, a new file gets 0666 & ~022 = 0644.
mode_t creationMask() {
    static const mode_t mask = [] {
        mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mask;
}

// "a/out" gives "a", "/out" gives "/" and a bare "out" gives ".", so the result can always be
// opened as a directory.
std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The hidden files being written, for the signal handler to remove when the run is
// interrupted. A slot is filled before its flag is set and cleared after the flag.
constexpr int kStagingSlots = 4;
// Fixed arrays, because a signal handler must not allocate memory or touch a std::string that may
// be half changed.
char stagingNames[kStagingSlots][PATH_MAX];
volatile std::sig_atomic_t stagingUsed[kStagingSlots];

extern "C" void removeStagingAndStop(int signal) {
    for (int i = 0; i < kStagingSlots; ++i)
        if (stagingUsed[i] != 0) ::unlink(stagingNames[i]);
    // With the default action restored, raising the signal again ends the process by that signal,
    // so the parent sees an interrupted run and not a normal exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void watchSignals() {
    static const bool installed = [] {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action {};
            action.sa_handler = removeStagingAndStop;
            sigemptyset(&action.sa_mask);
            struct sigaction previous {};
            // A signal the caller chose to ignore stays ignored.
            if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
                continue;
            ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// A name that is too long or finds no free slot is not recorded; it then only misses the removal
// on a signal.
void remember(const std::string& staging) {
    if (staging.size() >= PATH_MAX) return;
    for (int i = 0; i < kStagingSlots; ++i) {
        if (stagingUsed[i] != 0) continue;
        std::memcpy(stagingNames[i], staging.c_str(), staging.size() + 1);
        stagingUsed[i] = 1;
        return;
    }
}

void forget(const std::string& staging) {
    for (int i = 0; i < kStagingSlots; ++i) {
        if (stagingUsed[i] != 0 && staging == stagingNames[i]) stagingUsed[i] = 0;
    }
}

}  // namespace

bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool identityOf(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

bool prepareOutput(const std::string& shown, OutputFile& output, std::string& reason) {
    output = OutputFile{};
    output.shown = shown;
    std::string path = shown;
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            // A free name (a missing directory on the way shows when the file is created).
            if (errno != ENOENT) return failWith(errno, reason);
            output.target = path;
            output.mode = 0666 & ~creationMask();
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            // Forty links are followed; meeting a forty-first fails, which also ends a loop of
            // links.
            if (links == kMaxLinks) return failWith(ELOOP, reason);
            std::vector<char> link(PATH_MAX + 1);
            ssize_t length = ::readlink(path.c_str(), link.data(), PATH_MAX);
            if (length < 0) return failWith(errno, reason);
            // readlink adds no terminating zero, so the length it returns bounds the text.
            std::string next(link.data(), static_cast<std::size_t>(length));
            // A relative link counts from the directory holding the link: "a/out" pointing to
            // "b/x" becomes "a/b/x".
            path = next.starts_with('/') ? next : directoryOf(path) + "/" + next;
            continue;
        }
        if (S_ISDIR(info.st_mode)) return failWith(EISDIR, reason);
        if (!S_ISREG(info.st_mode)) {
            reason = "Not a regular file";
            return false;
        }
        // Renaming over a file needs write permission on its directory only, so a read-only file
        // would be replaced without this check. It uses the effective user, as opening the file
        // would.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return failWith(errno, reason);
        output.target = path;
        output.replaces = true;
        output.existing = {info.st_dev, info.st_ino};
        output.mode = info.st_mode & 07777;
        return true;
    }
}

UniqueFd createStaging(OutputFile& output, std::string& reason) {
    watchSignals();
    // In the target's own directory, so that the rename stays within one file system.
    std::string name = directoryOf(output.target) + "/.torval-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    UniqueFd fd(::mkostemp(buffer.data(), O_CLOEXEC));
    if (!fd.valid()) {
        failWith(errno, reason);
        return fd;
    }
    output.staging = buffer.data();
    remember(output.staging);
    // mkostemp creates the file with mode 0600; fchmod ignores the umask, so the mode is applied
    // exactly.
    if (::fchmod(fd.get(), output.mode) != 0) {
        // The reason is taken first, since the unlink in discardOutput may change errno.
        failWith(errno, reason);
        discardOutput(output);
        fd.reset();
    }
    return fd;
}

bool commitOutput(OutputFile& output, std::string& reason) {
    if (::rename(output.staging.c_str(), output.target.c_str()) != 0) {
        failWith(errno, reason);
        discardOutput(output);
        return false;
    }
    // Forgotten only after the rename: a signal in between finds the temporary name already gone
    // and removes nothing.
    forget(output.staging);
    output.staging.clear();
    UniqueFd directory(
        ::open(directoryOf(output.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot sync a directory (EINVAL); the rename stands there anyway.
    if (!directory.valid() || (::fsync(directory.get()) != 0 && errno != EINVAL))
        return failWith(errno, reason);
    return true;
}

void discardOutput(OutputFile& output) {
    if (output.staging.empty()) return;
    ::unlink(output.staging.c_str());
    forget(output.staging);
    output.staging.clear();
}

}  // namespace torval
