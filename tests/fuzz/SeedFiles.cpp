/*
 * Turns the text of a test file into seed strings in two ways. replyBodiesOf walks parsed JSON for
 * reply bodies, then adds the event payloads found inside them, and falls back to the raw text.
 * programsIn takes the raw text, or the strings of the JSON, and cuts out the fenced blocks. Both
 * parse without exceptions, so text that is not JSON is an ordinary case.
 */
#include "tests/fuzz/SeedFiles.h"

#include "platform/core/Base64.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace kv::test::fuzz {
namespace {

using Json = nlohmann::json;

std::string decoded(const Json& text) {
    if (!text.is_string())
        return {};
    auto bytes = platform::base64Decode(text.get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void collectBodies(const Json& value, std::vector<std::string>& out) {
    if (value.is_array()) {
        for (const auto& item : value)
            collectBodies(item, out);
        return;
    }
    if (!value.is_object())
        return;
    if (value.contains("json"))
        out.push_back(value["json"].dump());
    if (value.contains("body") && value["body"].is_string())
        out.push_back(value["body"].get<std::string>());
    if (value.contains("body_base64"))
        out.push_back(decoded(value["body_base64"]));
    // Joined in array order, since an event may be split between chunks. Plain data wins over
    // Base64, and a chunk with neither adds nothing.
    if (value.contains("chunks") && value["chunks"].is_array()) {
        std::string joined;
        for (const auto& chunk : value["chunks"])
            if (chunk.is_object())
                joined += chunk.contains("data") && chunk["data"].is_string()
                              ? chunk["data"].get<std::string>()
                              : decoded(chunk.value("data_base64", Json()));
        out.push_back(joined);
    }
    // The content under "json" is a body already; a "body" key inside it must not be taken for one
    // of the scenario's.
    for (const auto& [key, member] : value.items())
        if (key != "json")
            collectBodies(member, out);
}

// The payload of each "data:" line of a server-sent event stream.
void addEventPayloads(const std::string& stream, std::vector<std::string>& out) {
    std::string_view rest = stream;
    while (!rest.empty()) {
        // Either character ends a line, so "\r\n" gives an extra empty line, which the prefix
        // check skips.
        const std::size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with("data:"))
            out.emplace_back(line.substr(line.starts_with("data: ") ? 6 : 5));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
}

void collectStrings(const Json& value, std::vector<std::string>& out) {
    if (value.is_string())
        out.push_back(value.get<std::string>());
    else if (value.is_structured())
        for (const auto& item : value)
            collectStrings(item, out);
}

void addFencedBlocks(std::string_view text, std::vector<std::string>& out) {
    constexpr std::string_view fence = "```";
    // The rest of the opening line is skipped and the block keeps its last line break:
    // "```x\nab\n```" gives "ab\n". A block that is never closed ends the search.
    for (std::size_t open = text.find(fence); open != std::string_view::npos;) {
        const std::size_t lineEnd = text.find('\n', open);
        if (lineEnd == std::string_view::npos)
            return;
        const std::size_t close = text.find(fence, lineEnd);
        if (close == std::string_view::npos)
            return;
        out.emplace_back(text.substr(lineEnd + 1, close - lineEnd - 1));
        open = text.find(fence, close + fence.size());
    }
}

} // namespace

std::vector<std::string> replyBodiesOf(const std::string& fileText) {
    const Json parsed = Json::parse(fileText, nullptr, false);
    std::vector<std::string> bodies;
    if (!parsed.is_discarded() && (parsed.contains("routes") || parsed.is_array()))
        collectBodies(parsed, bodies);
    if (bodies.empty())
        return {fileText};
    // Collected apart, because adding to bodies while looping over it would invalidate the loop's
    // iterators.
    std::vector<std::string> payloads;
    for (const auto& body : bodies)
        addEventPayloads(body, payloads);
    bodies.insert(bodies.end(), payloads.begin(), payloads.end());
    return bodies;
}

std::vector<std::string> programsIn(const std::string& fileText) {
    std::vector<std::string> texts;
    const Json parsed = Json::parse(fileText, nullptr, false);
    if (parsed.is_discarded())
        texts.push_back(fileText);
    else
        collectStrings(parsed, texts);
    std::vector<std::string> programs;
    for (const auto& text : texts)
        addFencedBlocks(text, programs);
    return programs;
}

} // namespace kv::test::fuzz
