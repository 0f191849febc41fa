/*
 * Rewrites planned code so that a click on a numbered element shows the element's description and
 * frame, and holds the reads and the merge that work on the id map. substituteElementIDsInCode
 * splits the code into lines, passes those with "click" through annotatedLine and joins the
 * results again. A line whose id cannot be found, parsed or looked up comes back unchanged.
 */
#include "app/agents/orvane/ElementIDMap.h"

#include "app/services/Logger.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <regex>
#include <sstream>

namespace kv::app {
namespace {

// Gives one piece more than there are line breaks: "a\n" becomes "a" and "", and an empty text one
// empty line. Joining the pieces with "\n" therefore restores the text exactly, final break
// included.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (true) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The dumped string brings its own surrounding quotes, so annotatedLine adds only the parentheses.
std::string descriptionLiteral(const std::string& description) {
    // ASCII-only escapes: a line separator or an invalid byte from the page cannot end the literal.
    return nlohmann::json(description).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string frameText(const platform::Rect& frame) {
    return "(" + frameNumberText(frame.origin.x) + ", " + frameNumberText(frame.origin.y) + ", " +
           frameNumberText(frame.size.width) + ", " + frameNumberText(frame.size.height) + ")";
}

std::string annotatedLine(const std::string& line, const ElementIDMap& ids) {
    static const std::regex parenthesisedId(R"(\((\d+)\))");
    std::smatch match;
    if (!std::regex_search(line, match, parenthesisedId))
        return line;
    const std::string digits = match[1].str();
    long long id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // A run of digits too long for long long, such as 99999999999999999999, fails here and the
    // line is kept.
    if (error != std::errc() || end != digits.data() + digits.size())
        return line;
    auto box = ids.find(id);
    if (box == ids.end())
        return line;
    std::string out =
        match.prefix().str() + "(" + descriptionLiteral(box->second.description) + ")" + match.suffix().str();
    out += "//id: " + std::to_string(id) + ", frame: " + frameText(box->second.frame);
    Logger::debug("modded code is: " + out);
    // The type name is appended after the logging, so the log line lacks it, and it follows the
    // frame without a space, as in "40.0)HTML".
    if (box->second.type != ElementType::UIElement)
        out += std::string(toString(box->second.type));
    return out;
}

} // namespace

std::string frameNumberText(double value) {
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    // Whole numbers below 1e16 in size get one decimal. The others get the shortest text that
    // reads back as the same double: 0.125 stays "0.125" and 1e20 becomes "1e+20".
    if (value == std::floor(value) && std::fabs(value) < 1e16) {
        std::ostringstream out;
        out.precision(1);
        out << std::fixed << value;
        return out.str();
    }
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

std::string substituteElementIDsInCode(const std::string& code, const ElementIDMap& ids) {
    std::string out;
    bool first = true;
    for (const auto& line : splitLines(code)) {
        if (!first)
            out += "\n";
        first = false;
        out += line.find("click") == std::string::npos ? line : annotatedLine(line, ids);
    }
    return out;
}

std::optional<long long> maxElementID(const ElementIDMap& ids) {
    if (ids.empty())
        return std::nullopt;
    // The map is sorted by id, so its last entry has the largest.
    return ids.rbegin()->first;
}

std::vector<std::string> elementDescriptions(const ElementIDMap& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const auto& [id, box] : ids)
        out.push_back(box.description);
    return out;
}

bool containsAnyOf(const std::string& text, const std::vector<std::string>& needles) {
    for (const auto& needle : needles)
        if (text.find(needle) != std::string::npos)
            return true;
    return false;
}

void mergeElementIDs(ElementIDMap& ids, const ElementIDMap& marks) {
    for (const auto& [id, box] : marks)
        ids.insert_or_assign(id, box);
}

} // namespace kv::app
