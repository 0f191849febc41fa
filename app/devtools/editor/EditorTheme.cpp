/*
 * Turns a theme into the library's name for it and an appearance into a theme; whatever is not
 * dark counts as light.
 */
#include "app/devtools/editor/EditorTheme.h"

namespace kv::app {

std::string_view scriptName(EditorTheme theme) {
    return theme == EditorTheme::dark ? "vs-dark" : "vs";
}

EditorTheme appearanceTheme(Appearance appearance) {
    return appearance == Appearance::dark ? EditorTheme::dark : EditorTheme::light;
}

} // namespace kv::app
