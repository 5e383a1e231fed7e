// Patterns over station, location and channel codes: '?' stands for one character, '*' for
// any run of characters (also none); every other character stands for itself.
#pragma once

#include <string_view>

namespace orvex::station {

bool matchPattern(std::string_view pattern, std::string_view text);

}  // namespace orvex::station
