/*
 * Turns a chat request into plain text and cuts labelled pieces out of it. promptText joins the
 * messages' texts, and fieldLine and section then scan such text line by line for a label or a
 * heading. Both return copies, so a result does not depend on the text it was cut from.
 */
#include "tests/stub_backend/model/PromptText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace kv::test::stub {
namespace {

// The headings that open a section in the prompts the program sends.
constexpr std::array<std::string_view, 16> headings{"The page's elements:",
                                                    "The page's elements now:",
                                                    "The chat with the user so far:",
                                                    "The chat with the user:",
                                                    "What happened in the last attempt:",
                                                    "What the user saved that may help:",
                                                    "Steps taken so far:",
                                                    "The element with the keyboard focus:",
                                                    "The plan it belongs to:",
                                                    "The program the agent ran:",
                                                    "Its actions:",
                                                    "What the agent noted while working:",
                                                    "The user's standing instructions:",
                                                    "Current page:",
                                                    "Return type:",
                                                    "The user's date and time:"};

// A plain string comes back unchanged, while each text part gets a line break of its own, so that
// a heading at the start of the next part still begins a line. Other parts, and content such as
// null, add nothing.
std::string contentText(const nlohmann::json& content) {
    if (content.is_string())
        return content.get<std::string>();
    std::string text;
    if (content.is_array())
        for (const auto& part : content)
            if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
                part["text"].is_string())
                text += part["text"].get<std::string>() + "\n";
    return text;
}

} // namespace

// The length never changes, so a position found in the result is valid in the original text too.
// The clause parser relies on this.
std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string promptText(const nlohmann::json& request) {
    std::string text;
    // Indexing a const json object with a missing key is undefined, so contains has to be asked
    // first.
    if (!request.is_object() || !request.contains("messages") || !request["messages"].is_array())
        return text;
    for (const auto& message : request["messages"])
        if (message.is_object() && message.contains("content"))
            text += contentText(message["content"]) + "\n";
    return text;
}

std::string fieldLine(std::string_view text, std::string_view label) {
    for (std::size_t at = 0; at < text.size();) {
        // Without a line break find returns npos; min turns that into the end of the text, so the
        // last line is read like the others.
        const auto end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        // A line holding just the label also ends the search, and its empty result looks the same
        // as a missing field.
        if (line.starts_with(label))
            return std::string(line.substr(label.size()));
        at = end + 1;
    }
    return {};
}

std::string section(std::string_view text, std::string_view heading) {
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = std::min(text.find('\n', at), text.size());
        // The opening heading must be the whole line, with nothing after it.
        if (text.substr(at, end - at) == heading) {
            start = end + 1;
            break;
        }
        at = end + 1;
    }
    // Covers a missing heading, where start is still npos, and a heading on the last line with
    // nothing below it.
    if (start >= text.size())
        return {};
    std::size_t stop = text.size();
    for (std::size_t at = start; at < text.size();) {
        const auto end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        // A closing heading only has to begin the line, so "Current page: Home" ends a section as
        // well. The section's own heading is skipped here, so a repeat of it stays in the text.
        for (std::string_view next : headings)
            if (line.starts_with(next) && next != heading) {
                stop = at;
                break;
            }
        // A stop found in the loop is always below the text's size, so the size itself means that
        // no heading has turned up yet.
        if (stop != text.size())
            break;
        at = end + 1;
    }
    return std::string(text.substr(start, stop - start));
}

} // namespace kv::test::stub
