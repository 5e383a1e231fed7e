#include "paths.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace torval {

bool makeAbsolutePath(const std::string& path, std::string& result) {
    std::string full;
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(PATH_MAX + 1);
        if (getcwd(cwd.data(), cwd.size()) == nullptr) return false;
        full = cwd.data();
        full += '/';
    }
    full += path;

    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= full.size()) {
        std::size_t next = full.find('/', pos);
        if (next == std::string::npos) next = full.size();
        std::string part = full.substr(pos, next - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        pos = next + 1;
    }

    std::string out;
    for (const std::string& part : parts) {
        out += '/';
        out += part;
    }
    if (out.empty()) out = "/";
    // PATH_MAX counts the terminating zero byte.
    if (out.size() >= static_cast<std::size_t>(PATH_MAX)) return false;
    result = std::move(out);
    return true;
}

std::string fileNamePart(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace torval
