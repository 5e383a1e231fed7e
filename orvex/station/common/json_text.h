// Text placed in a JSON document: a string literal with its quotes, `"` and `\` escaped and
// control characters written \u00XX, so that whatever a code or a message holds the document
// stays JSON. Other bytes pass as they are (UTF-8 text stays UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace orvex::station {

std::string jsonString(std::string_view text);

}  // namespace orvex::station
