#pragma once
// How an agent's controllers act on a page: in the foreground with synthesised input on the visible
// window, or in the background through the accessibility tree and page scripts.

#include <string>

namespace kv::app {

enum class ControlMode { foreground, background };

inline std::string toString(ControlMode mode) {
    return mode == ControlMode::foreground ? "foreground" : "background";
}

} // namespace kv::app
