/*
 * Works out the name of the active keyboard layout from the symbols name that the X server keeps
 * for its keymap. layoutName reads that name and the active group over a short-lived connection,
 * and layoutFromSymbolsName picks the matching part.
 */
#include "platform/input/linux/X11KeyboardLayout.h"

#include "platform/x11/XPtr.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace kv::platform {

// For group 1 of "pc+us+pt:2", "pc" is skipped, "us" counts as group 0 and "pt:2" as group 1, so
// the result is "pt". A variant stays in the name, as in "de(nodeadkeys)". No match gives an empty
// string.
std::string layoutFromSymbolsName(std::string_view symbols, int group) {
    size_t start = 0;
    int plainIndex = 0;
    while (start <= symbols.size()) {
        size_t end = symbols.find('+', start);
        std::string_view token =
            symbols.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // One past the size ends the loop after the last token.
        start = end == std::string_view::npos ? symbols.size() + 1 : end + 1;
        if (token.empty() || token == "pc" || token.starts_with("inet") || token.starts_with("group") ||
            token.starts_with("compose") || token.starts_with("level3") || token.starts_with("ctrl") ||
            token.starts_with("terminate") || token.starts_with("keypad"))
            continue;
        int tokenGroup = plainIndex;
        if (size_t colon = token.find(':'); colon != std::string_view::npos) {
            // The suffix counts from 1, groups here from 0.
            tokenGroup = std::atoi(std::string(token.substr(colon + 1)).c_str()) - 1;
            token = token.substr(0, colon);
        } else {
            ++plainIndex;
        }
        if (tokenGroup == group)
            return std::string(token);
    }
    return {};
}

std::string X11KeyboardLayout::layoutName() {
    XDisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return {};
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard)
        return {};
    std::string result;
    if (XkbGetNames(display.get(), XkbSymbolsNameMask, keyboard) == Success && keyboard->names->symbols) {
        XPtr<char> symbols(XGetAtomName(display.get(), keyboard->names->symbols));
        XkbStateRec state{};
        XkbGetState(display.get(), XkbUseCoreKbd, &state);
        if (symbols)
            result = layoutFromSymbolsName(symbols.get(), state.group);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return result;
}

} // namespace kv::platform
