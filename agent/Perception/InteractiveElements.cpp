#include "agent/Perception/InteractiveElements.h"

#include "llm/decode/ReplyJson.h"

#include <algorithm>

namespace kv::agent {

namespace {

std::optional<platform::Rect> frameFrom(const std::string& text) {
    const auto parsed = llm::decode::parseReply(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const nlohmann::json& frame = *parsed;
    double values[4];
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const auto found = frame.find(names[i]);
        if (found == frame.end() || !found->is_number())
            return std::nullopt;
        values[i] = found->get<double>();
    }
    return platform::Rect(values[0], values[1], values[2], values[3]);
}

} // namespace

std::optional<InteractiveElement> interactiveElementFromEntry(const nlohmann::json& entry) {
    if (!entry.is_object())
        return std::nullopt;
    const auto selector = entry.find("selector");
    const auto frameText = entry.find("frame");
    if (selector == entry.end() || !selector->is_string() || frameText == entry.end() ||
        !frameText->is_string())
        return std::nullopt;
    const auto frame = frameFrom(frameText->get<std::string>());
    if (!frame)
        return std::nullopt;
    const auto description = entry.find("description");
    return InteractiveElement{description != entry.end() && description->is_string()
                                  ? description->get<std::string>()
                                  : std::string("HTML element"),
                              selector->get<std::string>(), *frame};
}

std::expected<InteractiveElementList, std::string> interactiveElementsFromJson(std::string_view text) {
    auto entries = llm::decode::parseReply(text);
    if (!entries)
        return std::unexpected(entries.error());
    const bool listOfObjects =
        entries->is_array() &&
        std::all_of(entries->begin(), entries->end(), [](const auto& e) { return e.is_object(); });
    if (!listOfObjects)
        return std::unexpected(std::string("not a list of objects"));
    InteractiveElementList list;
    for (auto& entry : *entries) {
        if (auto element = interactiveElementFromEntry(entry))
            list.elements.push_back(std::move(*element));
        else
            list.rejected.push_back(std::move(entry));
    }
    return list;
}

} // namespace kv::agent
