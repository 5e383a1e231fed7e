// Expansion of "*" and "?" patterns in the program's arguments, the way DOS programs did it:
// names matched without regard to case, hidden ("." first) entries never listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torval {

// "*" matches any run of characters, "?" exactly one; letters match either case. A pattern
// ending in ".*" also matches names without a dot ("*.*" lists everything).
bool wildcardMatch(std::string_view pattern, std::string_view name);

// The entries of the pattern's directory that match its last component, each prefixed with
// the pattern's directory part, in ascending byte order.
std::vector<std::string> expandPattern(const std::string& pattern);

}  // namespace torval
