/*
 * Keeps one shared message text that each new message replaces, and builds messages from
 * printf-style arguments and errno.
 */
#include "suds/suds_messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace suds {

namespace {
std::string& messageText() {
    static std::string text;
    return text;
}
}  // namespace

const std::string& sudsErrorText() {
    return messageText();
}

void setSudsErrorText(std::string text) {
    messageText() = std::move(text);
}

void formatSudsError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, on a copy, because vsnprintf uses up the argument list.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
    // Replaced last, so an argument may point into the old message.
    messageText() = std::move(text);
}

std::string systemErrorText() {
    // errno is read before anything that could change it.
    int error = errno;
    return std::string(std::strerror(error)) + "\n";
}

}  // namespace suds
