// The real orvex as a station with its HTTP server, on the simulated recorder: the status it
// reports, the trigger's events, the channels the station service lists from its archive, and a
// dataselect answer that is exactly the archive's records, while acquisition goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "http_test_support.h"

namespace orvex::station::test {
namespace {

namespace fs = std::filesystem;

// Binds a loopback socket to port 0, reads back the number the kernel chose, and closes the socket
// so that the started program can bind the port itself.
unsigned short freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Joins the raw bytes of the files lying directly in a folder with the extension .D, such as
// EHZ.D. Whatever else lies under the archive is left out.
std::string dayFilesBytes(const fs::path& archive) {
    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(archive))
        if (e.is_regular_file() && e.path().parent_path().extension() == ".D")
            files.push_back(e.path());
    // Directory iteration has no set order. The run test compares from byte 0, so the requested
    // stream's files must sort first and in time order.
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// Kills the program if the test ends before it was stopped.
struct Reaper {
    pid_t pid;
    // Set once waitpid has collected the child. From then on the pid may belong to another process
    // and must not be signalled.
    bool reaped = false;
    // Also runs when a failed ASSERT returns early from the test. The blocking wait after SIGKILL
    // leaves no zombie.
    ~Reaper() {
        if (reaped) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST(HttpStationRun, TheStationServesItsStatusChannelsAndArchivedRecords) {
    const fs::path dir = tempDir("run");
    // The temporary stream creates an empty file and closes it within this statement, so the path
    // given to --com2 exists before the program starts.
    std::ofstream(dir / "com2.dev").flush();
    const unsigned short port = freePort();
    const std::vector<std::string> args{ORVEX_BINARY,    "--station",
                                        "--headless",    "--simulated-recorder",
                                        "--com2",        (dir / "com2.dev").string(),
                                        "--archive",     (dir / "archive").string(),
                                        "--http",        std::to_string(port),
                                        "--coordinates", "46.5,-71.25,120",
                                        "--site",        "Test site",
                                        "--trigger",     "1,10,4,1.5"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The program's error output goes to a file in the test's folder instead of mixing with
        // the test's own.
        const int err = ::open((dir / "orvex.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which stay alive until execv replaces the
        // process image.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Reaper reaper{pid};
    // Acquiring, with a few records archived.
    HttpReply status;
    // At least two records are needed by the size check below, so counts 0 and 1 keep the loop
    // waiting. The comma in the pattern stops 1 from matching 10. While the server doesn't answer
    // yet, the body is empty and the loop goes on, for 150 pauses of 100 ms, or 15 s plus the
    // requests' own time.
    for (int i = 0; i < 150; ++i) {
        status = httpRequest(port, "GET", "/status.json");
        if (status.body.find("\"state\":\"acquiring\"") != std::string::npos &&
            status.body.find("\"recordsWritten\":0,") == std::string::npos &&
            status.body.find("\"recordsWritten\":1,") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A wait that ran out also ends up here, and the last status body is printed.
    EXPECT_NE(status.body.find("\"state\":\"acquiring\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"site\":\"Test site\""), std::string::npos) << status.body;

    HttpReply channels =
        httpRequest(port, "GET", "/fdsnws/station/1/query?level=channel&format=text&cha=EHZ");
    EXPECT_EQ(channels.status, 200);
    // The leading newline ties the match to the start of a row. The coordinates are those given to
    // --coordinates, and the location between the double bars is empty.
    EXPECT_NE(channels.body.find("\nXX|ORVX||EHZ|46.5|-71.25|120|0|0|-90|||||200|"),
              std::string::npos)
        << channels.body;

    // The trigger's list, with the ratio of the stream it watches.
    HttpReply events = httpRequest(port, "GET", "/events.json");
    // rfind limited to position 0 tests that the body starts with this text.
    EXPECT_EQ(events.body.rfind("{\"events\":[", 0), 0u) << events.body;
    EXPECT_NE(events.body.find("\"ratios\":{\"XX_ORVX__EHZ\":"), std::string::npos) << events.body;

    // Everything so far: the archive's records, each once and whole. The archive goes on
    // growing meanwhile, so the answer is its beginning.
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The window runs from an hour before now to a minute after it, in microseconds, to take in
    // everything archived in this run.
    HttpReply data = httpRequest(port, "GET",
                                 "/fdsnws/dataselect/1/query?net=XX&sta=ORVX&cha=EHZ&start=" +
                                     formatFdsnTime(now - 3'600'000'000LL) +
                                     "&end=" + formatFdsnTime(now + 60'000'000));
    ASSERT_EQ(data.status, 200);
    // Read after the answer has arrived: the files then hold at least what was sent, and records
    // added since only lengthen the end.
    const std::string archived = dayFilesBytes(dir / "archive");
    // An empty body would pass the comparison below, as zero characters always match.
    ASSERT_GE(data.body.size(), 2u * 512);
    EXPECT_EQ(archived.compare(0, data.body.size(), data.body), 0);
    auto streams = decodeMiniseed(data.body);
    const auto& samples = streams["XX_ORVX__EHZ"];
    ASSERT_GT(samples.size(), 200u);
    // 200 samples a second are 1,000,000 / 200 = 5000 microseconds apart. The tolerance of 1
    // allows for rounding, while a lost or repeated sample fails.
    for (size_t i = 1; i < samples.size(); ++i)
        ASSERT_NEAR(static_cast<double>(samples[i].micros - samples[i - 1].micros), 5000, 1)
            << "sample " << i;

    ::kill(pid, SIGTERM);
    int exitStatus = -1;
    // Leaves the program 100 waits of 50 ms, about 5 s, to end after SIGTERM. If it doesn't, the
    // check below fails and the Reaper kills it.
    for (int i = 0; i < 100 && !reaper.reaped; ++i) {
        reaper.reaped = ::waitpid(pid, &exitStatus, WNOHANG) == pid;
        if (!reaper.reaped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(reaper.reaped && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    // A failed ASSERT returns before this line, so the folder with orvex.err is then kept.
    fs::remove_all(dir);
}

// Bad HTTP options are refused at start with a message, before anything runs.
TEST(HttpStationRun, BadOptionsAreRefusedWithAMessage) {
    struct Case {
        std::string options;
        std::string message;
    } cases[] = {
        {"--http 99999", "Bad --http '99999'"},
        {"--http 1.2.3:80", "is not an IP address"},
        {"--coordinates 1,2,3", "give --http [ADDR:]PORT too"},
        {"--http 8080 --coordinates 91,0,0", "--coordinates: Bad coordinates"},
        {"--http 8080 --sensitivity 0", "--sensitivity: Bad sensitivity"},
        {"--http 8080 --site=", "--site: give the site's name"},
    };
    for (const Case& c : cases) {
        // The order of the redirections matters: stderr is first pointed at the pipe, then stdout
        // alone is discarded, so the output read is the error text. The shell splits the options
        // at spaces.
        const std::string command =
            std::string(ORVEX_BINARY) + " --headless " + c.options + " 2>&1 >/dev/null";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buf[1024];
        while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.options;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.options << ": " << output;
    }
}

}  // namespace
}  // namespace orvex::station::test
