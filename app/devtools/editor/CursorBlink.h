#pragma once
// How the editor's caret blinks; a script names the style by the case name.

#include <string_view>

namespace kv::app {

enum class CursorBlink { blink, smooth, phase, expand, solid };

std::string_view toString(CursorBlink style);

} // namespace kv::app
