// libFuzzer target: arbitrary client bytes into a SeedLink session over a small ring, fed in
// pieces of varying size with the transfer pumped between them. Beyond memory and UB errors it
// traps when a bound (output per call, commands, INFO's pace) or a frame's shape is broken, or
// a command is left waiting for ever.
#include <libmseed.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "station/seedlink/seedlink_session.h"

using namespace orvex::station;

namespace {

constexpr int64_t kT0 = 1767225600LL * 1000000;

Record packRecord(const char* channel, int second) {
    int32_t samples[100];
    for (int i = 0; i < 100; ++i) samples[i] = second * 100 + i;
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, "XX");
    std::strcpy(msr->station, "ORVX");
    std::strcpy(msr->channel, channel);
    msr->dataquality = 'D';
    msr->starttime = kT0 + second * 1000000LL;
    msr->samprate = 100;
    msr->reclen = 512;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->datasamples = samples;
    msr->numsamples = 100;
    msr->sampletype = 'i';
    Record r;
    r.network = "XX";
    r.station = "ORVX";
    r.channel = channel;
    r.startMicros = msr->starttime;
    r.endMicros = r.startMicros + 990000;
    r.sampleCount = 100;
    r.sampleRate = 100;
    int64_t packed = 0;
    msr_pack(
        msr,
        [](char* rec, int len, void* data) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(data);
            if (bytes->empty()) bytes->assign(rec, rec + len);
        },
        &r.bytes, &packed, 1, 0);
    msr->datasamples = nullptr;
    msr_free(&msr);
    return r;
}

RecordRing& testRing() {
    static RecordRing* ring = [] {
        auto* r = new RecordRing;
        setNextSequence(*r, "XX_ORVX", 0xfffff0);
        for (int s = 0; s < 12; ++s)
            for (const char* c : {"EHZ", "EHN", "EHE"}) appendRecord(*r, packRecord(c, s));
        return r;
    }();
    return *ring;
}

void check(const SeedLinkSession& session, const std::vector<SeedLinkChunk>& out) {
    if (session.line.size() >= 255) std::abort();
    size_t total = 0;
    for (const SeedLinkChunk& c : out) total += c.bytes.size();
    // One call's replies stop soon after the limit (one command's replies past it at most).
    if (total > SeedLinkConfig{}.maxReplyBytes + 300 * 1024) std::abort();
    for (const SeedLinkChunk& c : out) {
        if (!c.packet) {
            if (c.bytes.size() < 2 || c.bytes.compare(c.bytes.size() - 2, 2, "\r\n") != 0)
                std::abort();
            continue;
        }
        if (c.bytes == "END") continue;
        if (c.bytes.compare(0, 2, "SL") == 0) {
            if (c.bytes.size() != 520) std::abort();
        } else if (c.bytes.compare(0, 2, "SE") == 0) {
            if (c.bytes.size() < 17) std::abort();
            uint32_t length = 0;
            for (int i = 3; i >= 0; --i)
                length = length << 8 | static_cast<uint8_t>(c.bytes[4 + static_cast<size_t>(i)]);
            const auto id = static_cast<uint8_t>(c.bytes[16]);
            if (c.bytes.size() != 17u + id + length) std::abort();
        } else {
            std::abort();
        }
    }
}

// INFO replies among the chunks: 3.1's last INFO record, or a 4.0 JSON packet.
int64_t countInfo(const std::vector<SeedLinkChunk>& out) {
    int64_t n = 0;
    for (const SeedLinkChunk& c : out)
        if (c.packet && (c.bytes.compare(0, 8, "SLINFO  ") == 0 ||
                         (c.bytes.size() > 3 && c.bytes.compare(0, 3, "SEJ") == 0)))
            ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const RecordRing& ring = testRing();
    SeedLinkConfig config;
    SeedLinkSession session;
    // The first byte sets the size of the pieces the rest arrives in.
    const size_t piece = 1 + data[0] % 64;
    // The clock moves only when an INFO waits for its turn, so INFO answered can be counted
    // against what the pace allows.
    int64_t now = kT0;
    int64_t infos = 0;
    std::vector<SeedLinkChunk> out;
    auto receive = [&](std::string_view bytes) {
        out.clear();
        const size_t used = seedLinkReceive(session, config, ring, bytes, now, out);
        if (used > bytes.size()) std::abort();
        if (used == 0 && !bytes.empty()) {
            // Only a waiting INFO takes nothing, and only before its time.
            if (!session.lineReady || session.waitUntilMicros <= now) std::abort();
            now = session.waitUntilMicros;
        }
        check(session, out);
        infos += countInfo(out);
        if (infos > config.infoBurst + (now - kT0) / config.infoIntervalMicros) std::abort();
        if (session.commands > config.maxCommands + 1) std::abort();
        out.clear();
        seedLinkPump(session, config, ring, 16, out);
        check(session, out);
        return used;
    };
    for (size_t at = 1; at < size && !session.close; at += piece) {
        const size_t n = std::min(piece, size - at);
        std::string_view rest(reinterpret_cast<const char*>(data + at), n);
        while (!rest.empty() && !session.close) rest.remove_prefix(receive(rest));
    }
    // A command left waiting runs at its time.
    for (int i = 0; i < 1000 && session.lineReady && !session.close; ++i) {
        now = std::max(now, session.waitUntilMicros);
        receive({});
    }
    if (session.lineReady && !session.close) std::abort();
    return 0;
}
