/*
 * Splits the script text into lines and turns each command line into a ScriptCommand with its
 * arguments already checked, so running it later needs no parsing. parseScript cleans up the line
 * and hands it to parseLine, which chooses a branch by the first word and returns an empty string
 * for success or the reason for refusal. Parsing works on views into the caller's text, but what a
 * command keeps is copied, so commands may outlive that text.
 */
#include "frontend/script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/keys.h"

namespace pc {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !isBlank(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool parseInt(std::string_view s, int& value) {
    std::string text(s);
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // The end pointer must reach the terminator, so "12x" is refused. The range test comes before
    // the narrowing to int, and on failure the caller's value stays untouched.
    if (*end != '\0' || errno != 0 || v < -100000 || v > 100000) return false;
    value = static_cast<int>(v);
    return true;
}

bool parseSeconds(std::string_view s, double& value) {
    std::string text(s);
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", and turns 1e999 into infinity; isfinite refuses them
    // all, so a pause has an end.
    if (*end != '\0' || !std::isfinite(v) || v < 0) return false;
    value = v;
    return true;
}

// Parses one non-blank, non-comment line; returns the reason on failure.
std::string parseLine(std::string_view line, ScriptCommand& c) {
    size_t cut = 0;
    while (cut < line.size() && !isBlank(line[cut])) ++cut;
    std::string_view name = line.substr(0, cut);
    // `type` keeps every character after the one blank that follows the command word.
    std::string_view raw = cut < line.size() ? line.substr(cut + 1) : std::string_view{};
    // With two blanks after the word, "type  hi" has the raw text " hi" and types a space first;
    // the trimmed form serves the other commands.
    std::string_view rest = trim(raw);
    std::vector<std::string_view> args = words(rest);
    using K = ScriptCommand::Kind;
    if (name == "key") {
        c.kind = K::Key;
        if (args.empty()) return "key needs at least one key name";
        for (std::string_view a : args) {
            std::optional<Key> key = keyByName(a);
            if (!key) return "unknown key name '" + std::string(a) + "'";
            c.keys.push_back(*key);
        }
    } else if (name == "type") {
        c.kind = K::Type;
        if (raw.empty()) return "type needs a text";
        for (char ch : raw) {
            unsigned char u = static_cast<unsigned char>(ch);
            // Tabs and the bytes of UTF-8 sequences beyond ASCII fall outside 32..126 and refuse
            // the whole line.
            if (u < 32 || u > 126) return "type takes printable ASCII characters only";
            c.keys.push_back(keyForCharacter(ch));
        }
    } else if (name == "mouse") {
        c.kind = K::Mouse;
        if (args.size() != 2 || !parseInt(args[0], c.x) || !parseInt(args[1], c.y)) {
            return "mouse needs two whole numbers X Y";
        }
    } else if (name == "click") {
        c.kind = K::Click;
        if (args.size() != 1) return "click needs left, right or middle";
        if (args[0] == "left") {
            c.button = kLeftButton;
        } else if (args[0] == "right") {
            c.button = kRightButton;
        } else if (args[0] == "middle") {
            c.button = kMiddleButton;
        } else {
            return "click needs left, right or middle";
        }
    } else if (name == "wait") {
        c.kind = K::Wait;
        if (args.size() != 1 || !parseSeconds(args[0], c.seconds)) {
            return "wait needs a number of seconds";
        }
    } else if (name == "shot" || name == "text" || name == "attrs") {
        c.kind = name == "shot" ? K::Shot : name == "text" ? K::Text : K::Attrs;
        if (rest.empty()) return std::string(name) + " needs a file name";
        // Taking the whole rest instead of the first word lets a file name contain blanks.
        c.file = std::string(rest);
    } else if (name == "quit") {
        c.kind = K::Quit;
        if (!rest.empty()) return "quit takes no arguments";
    } else {
        return "unknown command '" + std::string(name) + "'";
    }
    return {};
}

}  // namespace

bool parseScript(std::string_view text, std::vector<ScriptCommand>& commands, std::string& error) {
    commands.clear();
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Without a final newline, end is the text size, so start passes it and the loop stops.
        start = end + 1;
        ++number;
        // A carriage return left by CRLF endings would make a `type` line fail its printable
        // check.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // This trimmed view only finds where the command starts; parseLine gets the line itself,
        // whose trailing blanks `type` must keep.
        std::string_view content = trim(line);
        if (content.empty() || content.front() == '#') continue;
        // Leading blanks before the command word are allowed.
        line.remove_prefix(static_cast<size_t>(content.data() - line.data()));
        ScriptCommand command;
        command.lineNumber = number;
        std::string reason = parseLine(line, command);
        if (!reason.empty()) {
            error = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
        // Commands from lines before a bad one stay in the vector, so callers must check the
        // result.
        commands.push_back(std::move(command));
    }
    return true;
}

// After such a command the headless wait returns, letting the program take the input before the
// next line runs. Wait is not included, since that loop handles its pause separately.
bool givesInput(const ScriptCommand& command) {
    using K = ScriptCommand::Kind;
    return command.kind == K::Key || command.kind == K::Type || command.kind == K::Mouse ||
           command.kind == K::Click;
}

}  // namespace pc
