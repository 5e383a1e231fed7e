// The SUDS layer's one message text: every failure of the layer (and of the time library's
// date checks) formats its message into it, replacing what was there.
#pragma once

#include <string>

namespace suds {

const std::string& sudsErrorText();
void setSudsErrorText(std::string text);

// printf-style formatting into the message text.
void formatSudsError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's text for the last failed call (errno), followed by a line feed.
std::string systemErrorText();

}  // namespace suds
