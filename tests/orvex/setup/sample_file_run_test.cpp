// The setup menu of the real program, driven headless.
#include <gtest/gtest.h>

#include "orvex_run.h"

namespace orvex {
namespace {}  // namespace
}  // namespace orvex
