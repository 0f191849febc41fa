#pragma once
// One step picture of a working monologue: the action text and the step's encoded picture, if any.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct SimplePageSnapshot {
    std::string action;
    std::optional<std::vector<std::uint8_t>> imageData;
    friend bool operator==(const SimplePageSnapshot&, const SimplePageSnapshot&) = default;
};

} // namespace kv::app
