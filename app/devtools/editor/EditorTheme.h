#pragma once
// The prompt-code editor's own colour theme (the application's Theme is another thing), and the theme
// that follows the appearance.

#include "app/ui/AssetCatalogue.h"

#include <string_view>

namespace kv::app {

enum class EditorTheme { light, dark };

// The editor library's name of the theme: "vs" or "vs-dark".
std::string_view scriptName(EditorTheme theme);

// The theme that matches the appearance: dark only in the dark appearance.
EditorTheme appearanceTheme(Appearance appearance);

} // namespace kv::app
