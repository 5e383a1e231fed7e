// Text placed in an XML document (attribute values and element text): the five special
// characters as entities, and control characters, which XML 1.0 does not allow, left out.
#pragma once

#include <string>
#include <string_view>

namespace orvex::station {

std::string xmlEscape(std::string_view text);

}  // namespace orvex::station
