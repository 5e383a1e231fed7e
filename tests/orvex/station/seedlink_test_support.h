// What the SeedLink tests share: miniSEED records packed here with libmseed, and a small
// blocking client on a real socket that reads the server's replies and frames on its own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "station/record.h"

namespace orvex::station::test {

// One 512-byte Steim-2 record of `count` samples first, first + 1, ... starting at `startMicros`.
inline Record makeRecord(const std::string& network, const std::string& station,
                         const std::string& location, const std::string& channel,
                         int64_t startMicros, double rate, int32_t first, int count) {
    std::vector<int32_t> samples(static_cast<size_t>(count));
    // Steps of one keep the Steim-2 differences small, so that a hundred samples fit a single
    // record.
    for (int i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = first + i;
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->network, sizeof msr->network, "%s", network.c_str());
    std::snprintf(msr->station, sizeof msr->station, "%s", station.c_str());
    std::snprintf(msr->location, sizeof msr->location, "%s", location.c_str());
    std::snprintf(msr->channel, sizeof msr->channel, "%s", channel.c_str());
    msr->dataquality = 'D';
    // libmseed's high-precision time is also in microseconds since 1970, so no conversion is
    // needed.
    msr->starttime = startMicros;
    msr->samprate = rate;
    msr->reclen = 512;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->sequence_number = 1;
    // Only lent to libmseed; the vector still owns the samples.
    msr->datasamples = samples.data();
    msr->numsamples = count;
    msr->sampletype = 'i';
    std::vector<std::vector<uint8_t>> packed;
    int64_t done = 0;
    // The 1 is the flush flag: without it a record that is not full would be held back and nothing
    // packed.
    msr_pack(
        msr,
        [](char* rec, int len, void* data) {
            // Copied at once, because the buffer belongs to libmseed and is not valid after
            // packing. The list comes in through the data pointer, since a C callback cannot
            // capture.
            static_cast<std::vector<std::vector<uint8_t>>*>(data)->emplace_back(rec, rec + len);
        },
        &packed, &done, 1, 0);
    // msr_free also frees datasamples, which here is the vector's memory, so the pointer is
    // cleared first.
    msr->datasamples = nullptr;
    msr_free(&msr);
    EXPECT_EQ(packed.size(), 1u) << "a test record must fit one 512-byte record";
    Record r;
    r.network = network;
    r.station = station;
    r.location = location;
    r.channel = channel;
    r.startMicros = startMicros;
    r.sampleCount = count;
    r.sampleRate = rate;
    // The time of the last sample, not of the one after it: 100 samples at 100 Hz end 990000 us
    // after the start.
    r.endMicros = startMicros + static_cast<int64_t>((count - 1) * 1e6 / rate);
    // at() throws if nothing was packed, since the check above does not stop the function.
    r.bytes = packed.at(0);
    return r;
}

// A record as a reader sees it after libmseed has parsed it.
struct ParsedRecord {
    std::string network, station, location, channel;
    int64_t startMicros = 0;
    std::vector<int32_t> samples;
    std::string text;  // ASCII payload (INFO records)
};

// Unpacks one record and copies out what the tests compare, so the result does not depend on
// libmseed's memory. Bytes that do not form a whole record give nullopt.
inline std::optional<ParsedRecord> parseRecord(const std::string& bytes) {
    MSRecord* msr = nullptr;
    // msr_parse wants a writable buffer.
    std::string copy = bytes;
    // Length 0 lets libmseed detect the record length, and the 1 asks for the samples to be
    // unpacked. A positive result, meaning more bytes are needed, counts as failure too.
    if (msr_parse(copy.data(), static_cast<int>(copy.size()), &msr, 0, 1, 0) != MS_NOERROR) {
        if (msr) msr_free(&msr);
        return std::nullopt;
    }
    ParsedRecord p{msr->network, msr->station, msr->location, msr->channel, msr->starttime, {}, {}};
    // Any other sample type leaves both samples and text empty.
    if (msr->sampletype == 'i') {
        auto* s = static_cast<int32_t*>(msr->datasamples);
        p.samples.assign(s, s + msr->numsamples);
    } else if (msr->sampletype == 'a') {
        p.text.assign(static_cast<char*>(msr->datasamples), static_cast<size_t>(msr->numsamples));
    }
    msr_free(&msr);
    return p;
}

// A blocking client with timeouts; every read gives up after `timeoutMs`.
struct TestClient {
    int fd = -1;
    // Bytes received but not yet taken. One recv may bring reply lines and the first frames
    // together, so line() and take() both read from here and leave the rest.
    std::string buffered;
    // Applies to each wait for more bytes, so a read that gets its data in pieces can last longer
    // in total.
    int timeoutMs = 3000;

    // Does not throw when the connection fails; callers ask connected() and may try again with a
    // new client.
    explicit TestClient(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            // Marks the client as unconnected and keeps the destructor from closing the descriptor
            // a second time.
            fd = -1;
        }
    }
    ~TestClient() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice.
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return fd >= 0; }

    void send(const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return instead of a SIGPIPE that would end the test
            // program; the caller notices at its next read.
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    void command(const std::string& line) { send(line + "\r\n"); }

    // Reads more into the buffer; false on timeout, error or end of stream.
    bool fill() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffered.append(buf, static_cast<size_t>(n));
        return true;
    }
    // All or nothing: on failure the bytes that did arrive stay buffered. With n of 0 it returns
    // an empty string without reading.
    std::optional<std::string> take(size_t n) {
        while (buffered.size() < n)
            if (!fill()) return std::nullopt;
        std::string out = buffered.substr(0, n);
        buffered.erase(0, n);
        return out;
    }
    // One reply line without its <cr><lf>.
    std::optional<std::string> line() {
        size_t end;
        while ((end = buffered.find("\r\n")) == std::string::npos)
            if (!fill()) return std::nullopt;
        std::string out = buffered.substr(0, end);
        buffered.erase(0, end + 2);
        return out;
    }
    // True when the server closes the connection (reads until end of stream).
    bool closedByServer() {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // A connection reset counts as closed, just like an orderly end of stream; only
            // silence until the timeout gives false.
            if (n <= 0) return true;
            buffered.append(buf, static_cast<size_t>(n));
        }
    }
};

// A 3.1 frame: "SL" + six hex digits, "SLINFO *"/"SLINFO  ", or the dial-up "END".
struct Frame3 {
    enum Kind { Data, Info, InfoLast, End } kind = Data;
    uint32_t seq = 0;
    std::string record;
};

inline std::optional<Frame3> readFrame3(TestClient& c) {
    // Three bytes first, because END is the whole message and waiting for eight would time out.
    auto head = c.take(3);
    if (!head) return std::nullopt;
    if (*head == "END") return Frame3{Frame3::End, 0, {}};
    auto rest = c.take(5);
    if (!rest) return std::nullopt;
    const std::string h = *head + *rest;
    Frame3 f;
    if (h == "SLINFO *") {
        f.kind = Frame3::Info;
    } else if (h == "SLINFO  ") {
        f.kind = Frame3::InfoLast;
    } else {
        if (h.compare(0, 2, "SL") != 0) return std::nullopt;
        for (char ch : h.substr(2)) {
            // Checked before std::stoi, which throws on a character that is not a digit.
            if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
            // The first digit is the highest: 00001A gives 1 * 16 + 10 = 26.
            f.seq = f.seq * 16 + static_cast<uint32_t>(std::stoi(std::string(1, ch), nullptr, 16));
        }
    }
    auto record = c.take(512);
    if (!record) return std::nullopt;
    f.record = *record;
    return f;
}

// A 4.0 frame: "SE", format, subformat, payload length and sequence (little endian), station.
struct Frame4 {
    bool end = false;
    char format = 0, subformat = 0;
    uint64_t seq = 0;
    std::string station;
    std::string payload;
};

inline std::optional<Frame4> readFrame4(TestClient& c) {
    auto head = c.take(3);
    if (!head) return std::nullopt;
    if (*head == "END") return Frame4{true, 0, 0, 0, {}, {}};
    // 3 + 14 bytes are the fixed header: mark 0-1, format 2, subformat 3, length 4-7, sequence
    // 8-15, id length 16.
    auto rest = c.take(14);
    if (!rest || head->compare(0, 2, "SE") != 0) return std::nullopt;
    const std::string h = *head + *rest;
    Frame4 f;
    f.format = h[2];
    f.subformat = h[3];
    uint32_t length = 0;
    // Goes from the last byte down because the lowest comes first: 00 02 00 00 gives 512. The cast
    // keeps bytes above 0x7f from being sign-extended.
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(h[4 + i]);
    for (int i = 7; i >= 0; --i) f.seq = f.seq << 8 | static_cast<uint8_t>(h[8 + i]);
    const auto idLength = static_cast<uint8_t>(h[16]);
    // The id precedes the payload on the wire, so the two must be taken in this order.
    auto id = c.take(idLength);
    auto payload = c.take(length);
    if (!id || !payload) return std::nullopt;
    f.station = *id;
    f.payload = *payload;
    return f;
}

}  // namespace orvex::station::test
