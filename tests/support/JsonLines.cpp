/*
 * Turns line-based JSON logs into values and checks them against partial patterns, so a test can
 * name just the fields it cares about.
 */
#include "tests/support/JsonLines.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace kv::test {

std::vector<nlohmann::json> parseJsonLines(std::string_view text) {
    std::vector<nlohmann::json> values;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            break; // unfinished last line
        // Blank lines count too, so the number in an error matches what an editor shows.
        ++lineNumber;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Including '\r' makes an empty line with a CRLF ending blank as well.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        try {
            values.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::parse_error& error) {
            throw std::runtime_error("line " + std::to_string(lineNumber) +
                                     " is not JSON: " + std::string(line));
        }
    }
    return values;
}

bool jsonMatches(const nlohmann::json& value, const nlohmann::json& pattern) {
    if (!pattern.is_object())
        return value == pattern;
    if (!value.is_object())
        return false;
    // The empty object matches any object. Arrays go through the equality test above, so objects
    // inside them get no leeway for extra keys.
    for (const auto& [key, expected] : pattern.items()) {
        const auto found = value.find(key);
        if (found == value.end() || !jsonMatches(*found, expected))
            return false;
    }
    return true;
}

} // namespace kv::test
