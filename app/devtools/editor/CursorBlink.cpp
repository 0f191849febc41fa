/*
 * Gives each caret style the word a script uses for it; a value outside the named cases falls back
 * to "blink".
 */
#include "app/devtools/editor/CursorBlink.h"

namespace kv::app {

std::string_view toString(CursorBlink style) {
    switch (style) {
    case CursorBlink::blink:
        return "blink";
    case CursorBlink::smooth:
        return "smooth";
    case CursorBlink::phase:
        return "phase";
    case CursorBlink::expand:
        return "expand";
    case CursorBlink::solid:
        return "solid";
    }
    return "blink";
}

} // namespace kv::app
