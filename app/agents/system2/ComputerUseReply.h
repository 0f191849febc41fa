#pragma once
// Turns one reply of the computer-use service into the short program the system-2 runner runs: the
// model's message becomes a console.log line and its one action one call of click, type, wait or
// press. A click is not made at the model's point: it becomes a click on the number of the
// smallest element box under the point.
//
// The reply's point is measured in web-view points from the web view's top-left corner, so the boxes
// must be given in the same coordinates (WebViewElementMapping.h brings a step's mapping there).
// Every text of the reply enters the program as a JSON string literal, one statement per line, so a
// reply can neither break out of a string nor make the program a syntax error.

#include "platform/core/Geometry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace kv::app {

// One numbered element box of a step, in web-view coordinates.
struct WebViewBox {
    platform::Rect frame;
    std::string description;
};
using WebViewBoxes = std::map<std::int64_t, WebViewBox>;

// The program for the reply; empty for an unreadable reply, a click without whole-number coordinates
// and a click that hits no box (a message line is then dropped as well). Never throws.
std::string decodeResponse(const nlohmann::json& reply, const WebViewBoxes& boxes);

} // namespace kv::app
