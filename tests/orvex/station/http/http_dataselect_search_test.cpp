// Dataselect windows against a plain scan of the day files: each answer must be exactly the
// records a reader of every record would pick (any sample in the window, in time order), for
// windows at a day's first, middle and last record and across midnight, in files that are in
// order and in files that are damaged (a record that does not read, records out of order, a
// torn tail) or that grow between requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "http_test_server.h"
#include "station/common/utc_time.h"
#include "temp_dir.h"

namespace orvex::station::test {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = 1;  // a day is a few hundred records
const int64_t kT0 = micros("2026-03-01T00:00:00");
constexpr int64_t kSamples = 2 * 86400;  // two days, one day file each

struct Archive {
    testing_support::TempDir scratch{"orvex-dataselect-search"};
    std::string root = scratch.path.string();
    std::vector<fs::path> dayFiles;  // the stream's, in day order
    std::unique_ptr<TestServer> server;

    Archive() {
        writeArchive(root, packRecords("XX", "ORVX", "", "EHZ", kRate, kT0, 0, kSamples));
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() &&
                e.path().filename().string().find(".D.") != std::string::npos)
                dayFiles.push_back(e.path());
        std::sort(dayFiles.begin(), dayFiles.end());
        HttpConfig config;
        config.archiveRoot = root;
        config.station.network = "XX";
        config.station.station = "ORVX";
        server = std::make_unique<TestServer>(config);
    }

    std::string query(int64_t from, int64_t to) {
        HttpReply reply = httpRequest(server->port, "GET",
                                      "/fdsnws/dataselect/1/query?net=XX&sta=ORVX&cha=EHZ&start=" +
                                          isoTimeNoZone(from) + "&end=" + isoTimeNoZone(to));
        EXPECT_TRUE(reply.status == 200 || reply.status == 204) << reply.status;
        return reply.body;
    }
};

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

struct Held {
    int64_t start = 0, end = 0;
    std::string bytes;
};
// Every record of the day files that libmseed reads, each file's in file order.
std::vector<Held> scan(const std::vector<fs::path>& files) {
    std::vector<Held> out;
    for (const fs::path& path : files) {
        const std::vector<uint8_t> bytes = fileBytes(path);
        for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
            const std::string one(bytes.begin() + static_cast<long>(at),
                                  bytes.begin() + static_cast<long>(at + 512));
            const auto decoded = parseRecord(one);
            if (!decoded || decoded->samples.empty()) continue;
            const int64_t n = static_cast<int64_t>(decoded->samples.size());
            out.push_back({decoded->startMicros,
                           decoded->startMicros + (n - 1) * static_cast<int64_t>(1e6 / kRate),
                           one});
        }
    }
    return out;
}
// What a plain scan answers: the records with a sample in [from, to], by time.
std::string expected(std::vector<Held> held, int64_t from, int64_t to) {
    std::stable_sort(held.begin(), held.end(),
                     [](const Held& a, const Held& b) { return a.start < b.start; });
    std::string out;
    for (const Held& h : held)
        if (h.end >= from && h.start <= to) out += h.bytes;
    return out;
}

// Windows by the records of the scan: at record `i`'s first sample to record `j`'s last.
struct Window {
    const char* name;
    int64_t from, to;
};
std::vector<Window> windowsOf(const std::vector<Held>& all, size_t firstDay) {
    const size_t n = all.size(), mid = firstDay / 2;
    return {
        {"the first record of the first day", all[0].start, all[0].end},
        {"from before the data to the first records", kT0 - 3600'000'000LL, all[1].start},
        {"the middle record of the first day", all[mid].start, all[mid].end},
        {"inside a middle record", all[mid].start + 1'000'000, all[mid].start + 2'000'000},
        {"the last record of the first day", all[firstDay - 1].start, all[firstDay - 1].end},
        {"across midnight", all[firstDay - 3].end - 1'000'000, all[firstDay + 2].start},
        {"the last record of the second day", all[n - 1].start, all[n - 1].end},
        {"past the last record", all[n - 1].end + 1'000'000, all[n - 1].end + 9'000'000},
        {"the whole two days", kT0, kT0 + kSamples * 1'000'000LL},
    };
}

size_t recordsOfFirstDay(const std::vector<fs::path>& files) {
    return fs::file_size(files[0]) / 512;
}

TEST(HttpDataselectSearch, WindowsAnswerAsAPlainScanInOrderedDayFiles) {
    Archive a;
    ASSERT_EQ(a.dayFiles.size(), 2u);
    const std::vector<Held> all = scan(a.dayFiles);
    ASSERT_GT(all.size(), 100u);
    for (const Window& w : windowsOf(all, recordsOfFirstDay(a.dayFiles))) {
        const std::string want = expected(all, w.from, w.to);
        const std::string got = a.query(w.from, w.to);
        EXPECT_EQ(got.size() / 512, want.size() / 512) << w.name;
        EXPECT_TRUE(got == want) << w.name;
    }
}

TEST(HttpDataselectSearch, DamagedDayFilesAnswerAsAPlainScan) {
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>& bytes);
    };
    const std::vector<Case> cases = {
        {"a record that does not read",
         [](std::vector<uint8_t>& b) {
             std::fill(b.begin() + 512 * 40, b.begin() + 512 * 41, 'x');
         }},
        // A record of the afternoon near the file's start, where a bisection does not look.
        {"a record out of order",
         [](std::vector<uint8_t>& b) {
             const size_t n = b.size() / 512, late = n * 3 / 4;
             std::vector<uint8_t> moved(b.begin() + 512 * late, b.begin() + 512 * (late + 1));
             b.erase(b.begin() + 512 * late, b.begin() + 512 * (late + 1));
             b.insert(b.begin() + 512 * 3, moved.begin(), moved.end());
         }},
        {"a torn tail", [](std::vector<uint8_t>& b) { b.resize(b.size() - 200); }},
    };
    for (const Case& c : cases) {
        Archive a;
        std::vector<uint8_t> bytes = fileBytes(a.dayFiles[0]);
        c.damage(bytes);
        writeBytes(a.dayFiles[0], bytes);
        const std::vector<Held> all = scan(a.dayFiles);
        const size_t n = all.size();
        std::vector<Window> windows = windowsOf(all, recordsOfFirstDay(a.dayFiles));
        // The afternoon of the first day, where the moved record belongs.
        windows.push_back(
            {"the first day's afternoon", kT0 + 15 * 3600'000'000LL, kT0 + 20 * 3600'000'000LL});
        ASSERT_GT(n, 100u);
        for (const Window& w : windows) {
            const std::string want = expected(all, w.from, w.to);
            EXPECT_TRUE(a.query(w.from, w.to) == want) << c.name << ": " << w.name;
        }
    }
}

// A file checked once and then appended to: what is appended is checked too, so a record out
// of order that comes later is still found.
TEST(HttpDataselectSearch, RecordsAppendedAfterAQueryAreFoundInOrderOrNot) {
    Archive a;
    const std::vector<Held> before = scan(a.dayFiles);
    const int64_t morningFrom = kT0 + 3600'000'000LL, morningTo = kT0 + 2 * 3600'000'000LL;
    ASSERT_TRUE(a.query(morningFrom, morningTo) == expected(before, morningFrom, morningTo));
    // Append to the first day's file a copy of one of its morning records: out of order.
    std::vector<uint8_t> bytes = fileBytes(a.dayFiles[0]);
    std::vector<Held> inFirst = scan({a.dayFiles[0]});
    const auto morning = std::find_if(inFirst.begin(), inFirst.end(),
                                      [&](const Held& h) { return h.start >= morningFrom; });
    ASSERT_NE(morning, inFirst.end());
    bytes.insert(bytes.end(), morning->bytes.begin(), morning->bytes.end());
    writeBytes(a.dayFiles[0], bytes);
    const std::vector<Held> after = scan(a.dayFiles);
    const std::string want = expected(after, morningFrom, morningTo);
    EXPECT_EQ(want.size(), expected(before, morningFrom, morningTo).size() + 512);
    EXPECT_TRUE(a.query(morningFrom, morningTo) == want);
}

}  // namespace
}  // namespace orvex::station::test
