/*
 * Matches a whole text against a glob without recursion, remembering only the newest '*' and
 * letting it take one more character at each mismatch.
 */
#include "station/common/code_pattern.h"

namespace orvex::station {

bool matchPattern(std::string_view pattern, std::string_view text) {
    // Iterative glob with one back-track point: the last '*' seen.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // With "B*Z" on "BHZZ" the first Z matches too early; the star then takes "HZ" and the
            // last Z fits.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace orvex::station
