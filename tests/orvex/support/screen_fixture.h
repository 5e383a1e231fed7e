// The program's screens run in-process: a Program set up as at start-up on an emulated PC
// whose every wait plays the next of a user's actions (keys, typed text, pointer moves,
// button presses, or a look at the screen). A wait with nothing left to play fails the test
// and presses Esc, so that a screen waiting for more cannot hang it.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/text_screen.h"
#include "shell/program.h"

namespace orvex::testing_support {

struct PlayedBackend : pc::Backend {
    std::deque<std::function<void(pc::Machine&)>> actions;
    int beeps = 0;
    bool ranOut = false;
    void wait(pc::Machine& m, double) override {
        if (actions.empty()) {
            if (!ranOut) ADD_FAILURE() << "the screen waited with nothing left to play";
            ranOut = true;
            pc::pushKey(m, {27, 1});
            return;
        }
        auto action = std::move(actions.front());
        actions.pop_front();
        action(m);
    }
    void pace(pc::Machine&, double) override {}
    void beep(pc::Machine&) override { ++beeps; }
    void shutdown(pc::Machine&) override {}
};

struct ScreenFixture {
    pc::Machine m;
    PlayedBackend backend;
    Program p;

    ScreenFixture() {
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        m.backend = &backend;
        p.sampleBlock.assign(kMaxSamples + 1, 0);
        p.plotSeries.assign(kMaxSamples + 1, PlotPoint{});
        for (int k = 0; k < 16; ++k) p.display.colourMap[k] = static_cast<int16_t>(k);
        p.display.snowSuppression = false;
        p.display.mousePresent = pc::mouseReset(m) != 0;
    }

    // One action per key name (each played at its own wait).
    void keys(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            auto key = pc::keyByName(n);
            if (!key) {
                ADD_FAILURE() << "no key " << n;
                continue;
            }
            pc::Key k = *key;
            backend.actions.push_back([k](pc::Machine& mm) { pc::pushKey(mm, k); });
        }
    }
    // The characters of `text` and Enter, all at one wait.
    void line(const std::string& text) {
        backend.actions.push_back([text](pc::Machine& mm) {
            for (char c : text) pc::pushKey(mm, pc::keyForCharacter(c));
            pc::pushKey(mm, {13, 28});
        });
    }
    void click(pc::MouseButton button) {
        backend.actions.push_back([button](pc::Machine& mm) { pc::mousePressed(mm, button); });
    }
    void then(std::function<void(pc::Machine&)> look) {
        backend.actions.push_back(std::move(look));
    }

    std::string cells(int row, int column, int count) const {
        std::string out;
        for (int k = 0; k < count; ++k)
            out += static_cast<char>(pc::cellCharacter(m, 0, row, column + k));
        return out;
    }
    std::string row(int r) const { return cells(r, 1, 80); }
    uint8_t attribute(int row, int column) const { return pc::cellAttribute(m, 0, row, column); }
};

// A fresh directory that is the current directory while the object lives.
struct WorkDirectory {
    std::filesystem::path path;
    std::filesystem::path previous;
    WorkDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvex-setup-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~WorkDirectory() {
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// A 64 KB tmpfs mounted on a fresh directory, unmounted at the end; `mounted` is false where
// mounting is not permitted (the test then skips).
struct SmallDisk {
    std::filesystem::path path;
    bool mounted = false;
    SmallDisk() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvex-disk-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        path = pattern;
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
