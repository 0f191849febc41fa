/*
 * Maps themes to their stored texts and back, and to pictures. Reading a text compares it with
 * what toString gives, so the two directions cannot drift apart.
 */
#include "app/ui/Theme.h"

namespace kv::app {

std::string_view toString(Theme theme) {
    switch (theme) {
    case Theme::system:
        return "system";
    case Theme::cold:
        return "cold";
    case Theme::fresh:
        return "fresh";
    case Theme::sunset:
        return "sunset";
    case Theme::sweet:
        return "sweet";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new theme has no case.
    return "cold";
}

std::optional<Theme> themeFromString(std::string_view text) {
    // A theme missing from allThemes would never be recognised here. Capitals count: "Sunset"
    // gives none.
    for (Theme theme : allThemes)
        if (toString(theme) == text)
            return theme;
    return std::nullopt;
}

Theme themeOrDefault(const std::optional<std::string_view>& stored) {
    return stored ? themeFromString(*stored).value_or(Theme::cold) : Theme::cold;
}

std::optional<NamedImage> themePicture(Theme theme, Appearance appearance) {
    const bool dark = appearance == Appearance::dark;
    switch (theme) {
    case Theme::system:
        return std::nullopt;
    case Theme::cold:
        return dark ? NamedImage::themeColdDark : NamedImage::themeColdLight;
    case Theme::fresh:
        return dark ? NamedImage::themeFreshDark : NamedImage::themeFreshLight;
    case Theme::sunset:
        return dark ? NamedImage::themeSunsetDark : NamedImage::themeSunsetLight;
    case Theme::sweet:
        return dark ? NamedImage::themeSweetDark : NamedImage::themeSweetLight;
    }
    return std::nullopt;
}

} // namespace kv::app
