#pragma once
// The active XKB layout of an X display.

#include "platform/input/KeyboardLayout.h"

#include <string_view>

namespace kv::platform {

class X11KeyboardLayout final : public KeyboardLayout {
public:
    // Reads $DISPLAY at each call, so the answer follows layout switches.
    std::string layoutName() override;
};

// The layout of `group` (0-based) in an XKB symbols name such as "pc+us+pt:2+inet(evdev)".
std::string layoutFromSymbolsName(std::string_view symbols, int group);

} // namespace kv::platform
