#include "wildcard.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace torval {

namespace {

char fold(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// True when the "?" at `at` is one of a run of "?" that ends the name or extension part.
bool endsItsPart(std::string_view pattern, std::size_t at) {
    while (at < pattern.size() && pattern[at] == '?') ++at;
    return at == pattern.size() || pattern[at] == '.';
}

// Table matching, one row per pattern position: row[n] tells whether the pattern from
// the current position on matches the name from position n on. Quadratic at worst and
// without backtracking, whatever the number of "*".
bool matchFrom(std::string_view pattern, std::string_view name) {
    const std::size_t length = name.size();
    std::vector<char> below(length + 1, 0), row(length + 1, 0);
    below[length] = 1;  // the empty pattern matches the empty rest of the name
    for (std::size_t p = pattern.size(); p-- > 0;) {
        const char c = pattern[p];
        const bool optional = c == '?' && endsItsPart(pattern, p);
        row[length] = (c == '*' || optional) ? below[length] : 0;
        for (std::size_t n = length; n-- > 0;) {
            if (c == '*') {
                row[n] = below[n] || row[n + 1];
            } else if (c == '?') {
                row[n] = below[n + 1] || (optional && below[n]);
            } else {
                row[n] = fold(c) == fold(name[n]) && below[n + 1];
            }
        }
        std::swap(below, row);
    }
    return below[0] != 0;
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    if (matchFrom(pattern, name)) return true;
    if (name.find('.') != std::string_view::npos) return false;
    // A name without an extension also matches a pattern whose extension could stand for
    // nothing: empty, "*", or "?" only.
    std::size_t dot = pattern.rfind('.');
    if (dot == std::string_view::npos) return false;
    if (pattern.find_first_not_of("*?", dot + 1) != std::string_view::npos) return false;
    return matchFrom(pattern.substr(0, dot), name);
}

std::vector<std::string> expandPattern(const std::string& pattern) {
    std::size_t slash = pattern.rfind('/');
    std::string directory = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string namePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

    std::vector<std::string> matches;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return matches;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;  // ".", ".." and hidden entries
        if (wildcardMatch(namePattern, name)) matches.push_back(directory + std::string(name));
    }
    ::closedir(dir);
    std::sort(matches.begin(), matches.end());
    return matches;
}

}  // namespace torval
