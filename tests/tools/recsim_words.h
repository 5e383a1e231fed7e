// Runs recsim with --flood on a scratch link, takes the stream of one channel until a number of
// words has been sent and returns the words --sent recorded: the quickest way to get many
// seconds of the simulator's samples (the flood carries a hundred times the line's pace).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace recsim_words {

// A scratch directory, removed at the end.
struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "recsim-words-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

inline std::vector<int16_t> readWords(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto lo = static_cast<uint8_t>(bytes[i]);
        auto hi = static_cast<uint8_t>(bytes[i + 1]);
        out.push_back(static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8)));
    }
    return out;
}

// At least `count` words of channel `digit` ('1' to '3'), or fewer when recsim failed (the
// caller checks the size). `args` are recsim's options besides --link, --sent and --flood.
inline std::vector<int16_t> floodWords(const std::string& binary, std::vector<std::string> args,
                                       char digit, size_t count) {
    Scratch s;
    const std::filesystem::path link = s.dir / "com1";
    const std::filesystem::path sent = s.dir / "sent";
    args.insert(args.begin(),
                {binary, "--link", link.string(), "--sent", sent.string(), "--flood"});
    int out[2];
    if (::pipe(out) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
    }
    ::close(out[0]);
    int fd = c == '\n' ? ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (fd >= 0) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
        if (::write(fd, &digit, 1) == 1) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::error_code ec;
            while (std::chrono::steady_clock::now() < deadline &&
                   std::filesystem::file_size(sent, ec) < 2 * count) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 10);
                char buffer[65536];
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
            }
        }
        ::close(fd);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return readWords(sent);
}

}  // namespace recsim_words
