#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace torval {

namespace {

// Links followed at most, as the system does.
constexpr int kMaxLinks = 40;

// The longest wait for another run that puts files in place in the same directory. Runs
// hold the lock only for their renames; one held longer belongs to something else.
constexpr auto kLockPatience = std::chrono::seconds(60);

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

// ---------------------------------------------------------------------------------------
// Signals

// The signals that end the program unless handled, apart from the faults of the program
// itself. These wait while outputs are put in place.
std::vector<int> stopSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                                SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
    return signals;
}

// ... and the program's faults, which end it too.
std::vector<int> endingSignals() {
    std::vector<int> signals = stopSignals();
    for (int fault : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS})
        signals.push_back(fault);
    return signals;
}

// The hidden files that have a name, for the signal handler to remove when the run ends on
// a signal. A slot is filled before its flag is set and cleared after the flag.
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
        for (int signal : endingSignals()) {
            // A signal the caller ignores or handles itself (a sanitizer's fault handler, a
            // test harness's timer) is left to it.
            struct sigaction previous {};
            if (::sigaction(signal, nullptr, &previous) != 0 ||
                (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = removeStagingAndStop;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// Holds back the stop signals while it lives: they are delivered when it ends.
struct SignalsHeld {
    sigset_t previous{};
    SignalsHeld() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal : stopSignals()) sigaddset(&blocked, signal);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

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

// ---------------------------------------------------------------------------------------
// Names

// Whether a file without a name can be given one later: through its /proc/self/fd link.
bool unnamedFilesCanBeNamed() {
    static const bool possible = ::access("/proc/self/fd", X_OK) == 0;
    return possible;
}

std::string hiddenName(const std::string& directory) {
    static std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = directory + "/.torval-";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// Gives the file being written its hidden name beside the target, if it has none yet.
bool nameStaging(OutputFile& output, std::string& reason) {
    if (!output.staging.empty()) return true;
    if (!output.unnamed.valid()) return failWith(EBADF, reason);
    const std::string link = "/proc/self/fd/" + std::to_string(output.unnamed.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenName(directoryOf(output.target));
        if (name.size() >= PATH_MAX) return failWith(ENAMETOOLONG, reason);
        if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            output.staging = name;
            remember(name);
            output.unnamed.reset();
            return true;
        }
        if (errno != EEXIST) return failWith(errno, reason);
    }
    return failWith(EEXIST, reason);
}

// A symbolic link at `path`, described by `link`, is followed as the system's protected-links
// rule follows one: always, unless it lies in a sticky world-writable directory and belongs
// neither to the user nor to the directory's owner.
bool mayFollow(const struct stat& link, const std::string& directory, std::string& reason) {
    struct stat folder {};
    if (::stat(directory.c_str(), &folder) != 0) return failWith(errno, reason);
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid) {
        reason = "Symbolic link of another user in a sticky world-writable directory, not followed";
        return false;
    }
    return true;
}

// In a sticky directory only the file's owner, the directory's owner or the superuser may
// replace a file.
bool mayReplace(const struct stat& file, const std::string& directory, std::string& reason) {
    struct stat folder {};
    if (::stat(directory.c_str(), &folder) != 0) return failWith(errno, reason);
    const uid_t user = ::geteuid();
    if ((folder.st_mode & S_ISVTX) != 0 && file.st_uid != user && folder.st_uid != user &&
        user != 0) {
        reason =
            std::string(std::strerror(EPERM)) + " (a file of another user in a sticky directory)";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Putting files in place

enum class Placed {
    Created,    // the name was free
    Exchanged,  // swapped with the file that was there, which now has the hidden name
    Replaced,   // renamed over the file that was there (no way back)
};

int renameWith(const std::string& from, const std::string& to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// renameat2's flags are not known to every file system.
bool flagsUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool place(OutputFile& output, Placed& placed, std::string& reason) {
    // The name may be taken or freed by another program between the look and the rename:
    // the rename then tells, and the other way is tried.
    for (int attempt = 0; attempt < 4; ++attempt) {
        struct stat info {};
        const bool taken = ::lstat(output.target.c_str(), &info) == 0;
        if (!taken && errno != ENOENT) return failWith(errno, reason);
        if (taken && S_ISDIR(info.st_mode)) return failWith(EISDIR, reason);
        const unsigned flags = taken ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (renameWith(output.staging, output.target, flags) == 0) {
            placed = taken ? Placed::Exchanged : Placed::Created;
            return true;
        }
        if ((taken && errno == ENOENT) || (!taken && errno == EEXIST)) continue;
        if (!flagsUnsupported(errno)) return failWith(errno, reason);
        if (::rename(output.staging.c_str(), output.target.c_str()) != 0)
            return failWith(errno, reason);
        placed = taken ? Placed::Replaced : Placed::Created;
        return true;
    }
    return failWith(EBUSY, reason);
}

// Takes back what place() did, where that can be done; false when it could not.
bool undo(OutputFile& output, Placed placed) {
    switch (placed) {
        case Placed::Exchanged:
            // The new file gets its hidden name back, to be removed with it.
            return renameWith(output.staging, output.target, RENAME_EXCHANGE) == 0;
        case Placed::Created:
            return ::unlink(output.target.c_str()) == 0;
        case Placed::Replaced:
            break;
    }
    return false;
}

// Waits for any other run putting files in place in the directory `lock` is open on. True
// when the lock is held, or when the directory cannot be locked at all (a network file
// system without locks): there are then no turns to take.
bool takeTurn(const UniqueFd& lock, std::string& reason) {
    if (!lock.valid()) return true;
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            reason = "The directory stayed locked by another program";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Directory {
    std::string path;
    FileIdentity identity;
    UniqueFd fd;        // open for reading, to lock and to sync ...
    int openError = 0;  // ... or why it could not be opened
};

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
            if (links > 0) {
                // A new file is never made through a link: it would appear where the name
                // does not show, which is what planted links aim at.
                reason = "Symbolic link leads nowhere: " + path;
                return false;
            }
            output.target = path;
            output.mode = 0666 & ~creationMask();
            return true;
        }
        const std::string directory = directoryOf(path);
        if (S_ISLNK(info.st_mode)) {
            if (links == kMaxLinks) return failWith(ELOOP, reason);
            if (!mayFollow(info, directory, reason)) return false;
            std::vector<char> link(PATH_MAX + 1);
            ssize_t length = ::readlink(path.c_str(), link.data(), PATH_MAX);
            if (length < 0) return failWith(errno, reason);
            std::string next(link.data(), static_cast<std::size_t>(length));
            path = next.starts_with('/') ? next : directory + "/" + next;
            continue;
        }
        if (S_ISDIR(info.st_mode)) return failWith(EISDIR, reason);
        if (!S_ISREG(info.st_mode)) {
            reason = "Not a regular file";
            return false;
        }
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return failWith(errno, reason);
        if (!mayReplace(info, directory, reason)) return false;
        output.target = path;
        output.replaces = true;
        output.existing = {info.st_dev, info.st_ino};
        output.mode = info.st_mode & 07777;
        return true;
    }
}

UniqueFd createStaging(OutputFile& output, std::string& reason) {
    watchSignals();
    const std::string directory = directoryOf(output.target);
    if (unnamedFilesCanBeNamed()) {
        // A file without a name until it is put in place: nothing is left of it, whatever
        // ends the run.
        UniqueFd fd(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd.valid()) {
            output.unnamed = UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
            if (!output.unnamed.valid() || ::fchmod(fd.get(), output.mode) != 0) {
                failWith(errno, reason);
                output.unnamed.reset();
                fd.reset();
            }
            return fd;
        }
        // File systems without unnamed files get a hidden one with a name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            failWith(errno, reason);
            return fd;
        }
    }
    std::string name = directory + "/.torval-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    UniqueFd fd(::mkostemp(buffer.data(), O_CLOEXEC));
    if (!fd.valid()) {
        failWith(errno, reason);
        return fd;
    }
    output.staging = buffer.data();
    remember(output.staging);
    if (::fchmod(fd.get(), output.mode) != 0) {
        failWith(errno, reason);
        discardOutput(output);
        fd.reset();
    }
    return fd;
}

bool commitOutputs(const std::vector<OutputFile*>& outputs, std::string& failed,
                   std::string& reason) {
    auto giveUp = [&](const OutputFile& output) {
        failed = output.shown;
        for (OutputFile* each : outputs) discardOutput(*each);
        return false;
    };

    // The directories, each once, locked in one order so that two runs cannot wait for each
    // other.
    std::vector<Directory> directories;
    for (const OutputFile* output : outputs) {
        Directory directory{directoryOf(output->target), {}, {}, 0};
        if (!identityOf(directory.path, directory.identity)) {
            failWith(errno, reason);
            return giveUp(*output);
        }
        auto same = [&](const Directory& d) { return d.identity == directory.identity; };
        if (std::any_of(directories.begin(), directories.end(), same)) continue;
        directory.fd = UniqueFd(::open(directory.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!directory.fd.valid()) directory.openError = errno;
        directories.push_back(std::move(directory));
    }
    std::sort(directories.begin(), directories.end(), [](const Directory& a, const Directory& b) {
        return a.identity.device != b.identity.device ? a.identity.device < b.identity.device
                                                      : a.identity.inode < b.identity.inode;
    });
    for (const Directory& directory : directories) {
        if (!takeTurn(directory.fd, reason)) return giveUp(*outputs.front());
    }
    // From here on a signal waits until every name holds the new file or the old one.
    SignalsHeld held;

    std::vector<Placed> placed;
    for (OutputFile* output : outputs) {
        Placed how = Placed::Created;
        if (!nameStaging(*output, reason) || !place(*output, how, reason)) {
            for (std::size_t k = placed.size(); k-- > 0;) {
                OutputFile& done = *outputs[k];
                if (!undo(done, placed[k]))
                    reason += "; and " + done.shown + " could not be given back what it held";
                if (placed[k] != Placed::Exchanged) {
                    forget(done.staging);
                    done.staging.clear();
                }
            }
            return giveUp(*output);
        }
        placed.push_back(how);
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        OutputFile& output = *outputs[k];
        // After a swap the hidden name holds the file that was replaced.
        if (placed[k] == Placed::Exchanged) ::unlink(output.staging.c_str());
        forget(output.staging);
        output.staging.clear();
    }
    // The renames themselves go to the disk. Some file systems cannot sync a directory
    // (EINVAL); the renames stand there anyway.
    for (const Directory& directory : directories) {
        if (!directory.fd.valid() || (::fsync(directory.fd.get()) != 0 && errno != EINVAL)) {
            failWith(directory.fd.valid() ? errno : directory.openError, reason);
            for (const OutputFile* output : outputs) {
                if (directoryOf(output->target) == directory.path) failed = output->shown;
            }
            return false;
        }
    }
    return true;
}

void discardOutput(OutputFile& output) {
    output.unnamed.reset();
    if (output.staging.empty()) return;
    ::unlink(output.staging.c_str());
    forget(output.staging);
    output.staging.clear();
}

}  // namespace torval
