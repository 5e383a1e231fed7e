// Temporary directories of the tests, removed afterwards, and small file helpers: the one
// place every test takes them from.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvex::testing_support {

// A new directory "<prefix>-XXXXXX" in the system's temporary directory; empty (with a test
// failure) when it cannot be made.
inline std::filesystem::path makeTempDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return {};
    }
    return pattern;
}

// A fresh temporary directory, removed with everything in it when the object goes.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "orvex-test") : path(makeTempDirectory(prefix)) {}
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// A fresh directory that is the current directory while the object lives.
struct WorkDirectory : TempDir {
    std::filesystem::path previous;
    explicit WorkDirectory(const std::string& prefix = "orvex-work") : TempDir(prefix) {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~WorkDirectory() {
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
    }
};

// A 64 KB tmpfs mounted on a fresh directory, unmounted at the end; `mounted` is false where
// mounting is not permitted (the test then skips).
struct SmallDisk {
    std::filesystem::path path;
    bool mounted = false;
    SmallDisk() {
        path = makeTempDirectory("orvex-disk");
        if (path.empty()) return;
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    // Writes a file that takes up every free byte left.
    void fill() const {
        std::ofstream out(path / "filler", std::ios::binary);
        std::vector<char> block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
};

inline std::string readBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names in `directory`, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvex::testing_support
