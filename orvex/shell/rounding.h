// The program rounds every computed real value that becomes an integer (pixel, text row or
// column, count, sample) with the emulated PC's one rule: nearest integer, halves to even.
#pragma once

#include "platform/rounding.h"

namespace orvex {

using pc::roundHalfEven;

}  // namespace orvex
