#pragma once
// The user's colour theme and the picture that fits it in the light or dark appearance.

#include "app/ui/AssetCatalogue.h"

#include <array>
#include <optional>
#include <string_view>

namespace kv::app {

enum class Theme { system, cold, fresh, sunset, sweet };

// In the order quick settings shows them.
inline constexpr std::array<Theme, 5> allThemes{Theme::system, Theme::cold, Theme::fresh, Theme::sunset,
                                                Theme::sweet};

std::string_view toString(Theme theme); // "system", "cold", ...
std::optional<Theme> themeFromString(std::string_view text);
// The stored text's theme; cold for a missing or unknown text.
Theme themeOrDefault(const std::optional<std::string_view>& stored);

// The picture of a theme: a named image, or none for the empty picture of `system`.
std::optional<NamedImage> themePicture(Theme theme, Appearance appearance);

} // namespace kv::app
