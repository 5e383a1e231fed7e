// Clock, beep and random numbers of the emulated PC.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace pc {

// Monotonic seconds since the program started; never runs back.
double elapsedSeconds();
// The monotonic clock (std::chrono::steady_clock, CLOCK_MONOTONIC) in microseconds since its
// own epoch, and the host's UTC clock in microseconds since 1970: the two stamps of a byte's
// arrival.
int64_t monotonicMicros();
int64_t utcMicros();
// Seconds since local midnight (for seeding the random generator).
double timeOfDay();
// A short beep (logged as "beep").
void beep(Machine& m);
// Uniform random numbers in [0, 1).
void seedRandom(Machine& m, double seed);
double randomUniform(Machine& m);

}  // namespace pc
