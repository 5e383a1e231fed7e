// Clock, beep and random numbers of the emulated PC.
#pragma once

#include "platform/machine.h"

namespace pc {

// Monotonic seconds since the program started; never runs back.
double elapsedSeconds();
// Seconds since local midnight (for seeding the random generator).
double timeOfDay();
// A short beep (logged as "beep").
void beep(Machine& m);
// Uniform random numbers in [0, 1).
void seedRandom(Machine& m, double seed);
double randomUniform(Machine& m);

}  // namespace pc
