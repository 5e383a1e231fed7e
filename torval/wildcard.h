// Expansion of "*" and "?" patterns in the program's arguments, the way DOS programs did it:
// names matched without regard to case, hidden ("." first) entries never listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torval {

// "*" matches any run of characters, "?" one character; letters match either case. As on
// DOS, a "?" that only more "?" follow up to the next "." or the end of the pattern may also
// match no character ("900204??.WVM" matches "900204A.WVM"), and a pattern whose extension
// is empty, "*" or only "?" also matches the names without a dot that its name part matches
// ("*.*" lists everything, "*." the names without an extension, "abc.?" matches "abc").
bool wildcardMatch(std::string_view pattern, std::string_view name);

// The entries of the pattern's directory that match its last component, each prefixed with
// the pattern's directory part, in ascending byte order.
std::vector<std::string> expandPattern(const std::string& pattern);

}  // namespace torval
