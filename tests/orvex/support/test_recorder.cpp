/*
 * A thread plays the recorder on the controlling side of a pseudo-terminal: its loop notes what
 * the program sends, lets channel digits restart the burst state, and writes the next counter
 * words when a burst is due. The constructor prepares both sides before the thread starts, and the
 * destructor joins it before closing them. The logs the getters copy out are shared under mutex_,
 * while the counter and the stream position belong to the thread alone.
 */
#include "test_recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace orvex::testing_support {
namespace {

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TestRecorder::TestRecorder(RecorderPlan plan) : plan_(std::move(plan)) {
    // Non-blocking, so a full line makes write() return and writeAll can still see stop_.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slavePath_ = ptsname(master_);
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open " + slavePath_);
    // Raw mode must be set before any word goes out: an echoing line would hand the recorder its
    // own bytes back, and a 0x31 among them would count as the digit '1'.
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    thread_ = std::thread([this] { run(); });
}

TestRecorder::~TestRecorder() {
    // The order matters: run() uses master_ without a lock, so it must have ended before the
    // descriptor is closed. After a hang-up master_ is -1 and is not closed again.
    stop_ = true;
    thread_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

std::vector<int> TestRecorder::firstWordsAfterDigits() const {
    std::lock_guard lock(mutex_);
    return digitStarts_;
}

std::string TestRecorder::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<BurstSent> TestRecorder::burstsSent() const {
    std::lock_guard lock(mutex_);
    return burstsSent_;
}

std::vector<int16_t> TestRecorder::sentWords() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

bool TestRecorder::writeAll(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size() && !stop_) {
        // A write may take only part of the bytes; when it takes none, the loop waits up to 20 ms
        // and tries again, so false means that stop_ cut it short.
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    return done == bytes.size();
}

void TestRecorder::writePaced(const std::vector<uint8_t>& bytes, const std::vector<long>& slots,
                              double start) {
    using namespace std::chrono;
    for (size_t i = 0; i < bytes.size() && !stop_; ++i) {
        // Each due time counts from `start`, so a late wake-up does not push back the bytes after
        // it. Slot 399, the last of a 200-word burst, is due 0.416 s after the start.
        const double due = start + static_cast<double>(slots[i]) / 960.0;
        std::this_thread::sleep_until(
            steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(due))));
        writeAll({bytes[i]});
    }
}

void TestRecorder::run() {
    bool streaming = plan_.streamBeforeDigit;
    bool silent = false;
    bool midWordPending = false;
    double nextBurst = now();
    double firstDigitAt = -1;
    while (!stop_) {
        if (plan_.hangupAfter >= 0 && firstDigitAt >= 0 &&
            now() - firstDigitAt > plan_.hangupAfter) {
            ::close(master_);
            master_ = -1;
            hungUp_ = true;
            return;
        }
        pollfd p{master_, POLLIN, 0};
        // At most 10 ms, so stop_, the hang-up and new digits are noticed soon; the added 1 keeps
        // a wait of 0.4 ms from becoming a poll of 0 that spins.
        const double wait = streaming && !silent ? std::max(0.0, nextBurst - now()) : 0.01;
        ::poll(&p, 1, static_cast<int>(std::min(wait, 0.01) * 1000) + 1);
        uint8_t buffer[256];
        ssize_t n = (p.revents & POLLIN) ? ::read(master_, buffer, sizeof buffer) : 0;
        for (ssize_t k = 0; k < n; ++k) {
            {
                std::lock_guard lock(mutex_);
                received_.push_back(static_cast<char>(buffer[k]));
            }
            const int c = buffer[k];
            if (c < '1' || c > '3') continue;
            if (firstDigitAt < 0) firstDigitAt = now();
            {
                std::lock_guard lock(mutex_);
                // The value the next word will have: after 400 words a digit notes 401.
                digitStarts_.push_back(counter_ + 1);
            }
            ++digits_;
            bursts_ = 0;
            streaming = true;
            silent = plan_.silentChannels.count(c - '0') != 0;
            midWordPending = plan_.startMidWord;
            // The first burst comes after the program's settle time whatever the load, so that
            // it is the one whose end gives the pause; a stream that runs from the start goes
            // on.
            if (!plan_.streamBeforeDigit) nextBurst = now() + 0.3;
            // These three bytes enter neither sent_ nor the stream position that dropByteAt
            // counts.
            if (silent && plan_.replyThenSilent) writeAll({0x11, 0x22, 0x33});
        }
        if (!streaming || silent || now() < nextBurst) continue;
        if (plan_.maxBursts >= 0 && bursts_ >= plan_.maxBursts) continue;

        // A paced stream without pauses goes in pieces of 0.1 s at the line's pace.
        const int words = plan_.noPause ? (plan_.linePace ? 48 : 4)
                          : plan_.flood ? 4096
                                        : plan_.burstWords;
        std::vector<uint8_t> bytes;
        std::vector<long> slots;  // each byte's place at the line's pace
        if (midWordPending) {
            // The second half of a word the program never sees whole: only the pause after
            // this burst tells where words begin.
            bytes.push_back(0xA5);
            slots.push_back(0);
            midWordPending = false;
        }
        const double start = now();
        {
            // Held for the bookkeeping only and released before the slow write, so sentWords() may
            // briefly list words that are still on their way.
            std::lock_guard lock(mutex_);
            burstsSent_.push_back({counter_ + 1, std::llround(start * 1e6)});
            const long first = static_cast<long>(bytes.size());  // after a lone byte
            for (int k = 0; k < words; ++k) {
                // The counter wraps from 65535 to 0, and sent_ holds it as signed: 32768 reads as
                // -32768.
                const auto word = static_cast<uint16_t>(++counter_);
                sent_.push_back(static_cast<int16_t>(word));
                for (int half = 0; half < 2; ++half) {
                    // The position advances for the dropped byte too, so exactly one is lost. With
                    // dropByteAt 5 the third word goes out without its high byte, though sent_
                    // still lists it whole.
                    if (streamBytes_++ == plan_.dropByteAt) continue;
                    bytes.push_back(static_cast<uint8_t>(half == 0 ? word & 0xFF : word >> 8));
                    slots.push_back(first + 2 * k + half);
                }
            }
        }
        ++bursts_;
        if (plan_.linePace) {
            writePaced(bytes, slots, start);
            // Counted from the start of the piece, not its end: 48 words fill 96 slots, exactly
            // 0.1 s, so the next piece follows without a gap.
            nextBurst = plan_.noPause ? start + static_cast<double>(2 * words) / 960.0
                                      : start + plan_.burstInterval;
            continue;
        }
        writeAll(bytes);
        nextBurst = plan_.noPause ? now() + 0.02
                    : plan_.flood ? now()
                                  : now() + plan_.burstInterval;
    }
}

}  // namespace orvex::testing_support
