/*
 * Reads the host's clocks as elapsed time, raw stamps and time of day, and serves the machine's
 * beep and random numbers. Elapsed seconds count from a start point taken while the program's
 * statics are initialised, and the random functions share the generator kept in the Machine.
 */
#include "platform/clock.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/backend.h"

namespace pc {

namespace {

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

}  // namespace

double elapsedSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
}

int64_t monotonicMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t utcMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

double timeOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec * 1e-9;
}

void beep(Machine& m) {
    logEvent(m, "beep");
    if (m.backend != nullptr) m.backend->beep(m);
}

// The seed's 64 bits are copied unconverted, so 1.25 and 1.75 stay different seeds; a cast to an
// integer would make both 1.
void seedRandom(Machine& m, double seed) {
    uint64_t bits = 0;
    std::memcpy(&bits, &seed, sizeof bits);
    m.random.seed(bits);
}

double randomUniform(Machine& m) {
    // The top 53 bits give every double of [0, 1) on an even grid; 1 is never reached.
    return static_cast<double>(m.random() >> 11) * 0x1.0p-53;
}

}  // namespace pc
