#pragma once
// One step of a conversation's trajectory: who acted ("assistant"), the screenshot, the messages.

#include "platform/core/Image.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct SimpleStep {
    std::string role;
    std::optional<platform::Image> image;
    std::vector<std::string> messages;
};

} // namespace kv::app
