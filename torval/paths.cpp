/*
 * Handles paths as text, asking the system only for the current directory.
 */
#include "paths.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace torval {

// On failure `result` is left as it was.
bool makeAbsolutePath(const std::string& path, std::string& result) {
    std::string full;
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(PATH_MAX + 1);
        if (getcwd(cwd.data(), cwd.size()) == nullptr) return false;
        full = cwd.data();
        // In the root directory getcwd gives "/" already, so "x" becomes "/x" and not "//x".
        if (full.back() != '/') full += '/';
    }
    full += path;
    // PATH_MAX counts the terminating zero byte.
    if (full.size() >= static_cast<std::size_t>(PATH_MAX)) return false;
    result = std::move(full);
    return true;
}

std::string fileNamePart(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace torval
