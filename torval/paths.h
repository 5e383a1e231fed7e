// Path helpers shared by the driver and the SUDS file layer.
#pragma once

#include <string>

namespace torval {

// Makes `path` absolute: a relative path gets the current directory and a "/" in front.
// Nothing else changes: "." and ".." components and symbolic links are left for the system
// to resolve when the file is opened, so the result names the file that opening `path`
// would open. Returns false when the current directory is unavailable or the result does not
// fit the system's path limit.
bool makeAbsolutePath(const std::string& path, std::string& result);

// The part after the last "/" (the whole text when there is none).
std::string fileNamePart(const std::string& path);

}  // namespace torval
