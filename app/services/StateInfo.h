#pragma once
// A page's state as the agents hand it to one another; every field is optional text.

#include <optional>
#include <string>

namespace kv::app {

struct StateInfo {
    std::optional<std::string> url;
    std::optional<std::string> pageTitle;
    std::optional<std::string> a11ytree;
    std::optional<std::string> imageString;
    std::optional<std::string> focusedElement;
};

} // namespace kv::app
