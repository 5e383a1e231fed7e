// The fixed documents of the web services: version strings, WADL descriptions and the short
// pages at each service's root.
#pragma once

#include <string>

namespace orvex::station {

inline constexpr const char* kFdsnServiceVersion = "1.1.0";

// `service` is "dataselect", "station" or "availability".
std::string fdsnVersion(const std::string& service);
std::string fdsnWadl(const std::string& service);
std::string fdsnIndexPage(const std::string& service);

}  // namespace orvex::station
