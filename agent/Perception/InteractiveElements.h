#pragma once
// What the page's interactive-element program reports, read from its JSON text: a list of entries
// {"description", "selector", "frame"}, frame being the JSON text of {"x", "y", "width", "height"}
// in web view coordinates. Every text goes through the bounded reader.

#include "platform/core/Geometry.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

struct InteractiveElement {
    std::string description; // "HTML element" when the entry has none
    std::string selector;
    platform::Rect frame;
};

// One entry; none when the selector or frame is missing or the frame is not an object of four
// numbers.
std::optional<InteractiveElement> interactiveElementFromEntry(const nlohmann::json& entry);

struct InteractiveElementList {
    std::vector<InteractiveElement> elements; // in page order
    std::vector<nlohmann::json> rejected;     // the entries that gave none
};

// The entries of the program's JSON text; the reader's error, or "not a list of objects".
std::expected<InteractiveElementList, std::string> interactiveElementsFromJson(std::string_view text);

} // namespace kv::agent
