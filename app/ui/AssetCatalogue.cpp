/*
 * Colours and images live in two compile-time tables, with one row for each enumerator in
 * declaration order. A lookup by enumerator is therefore a plain array index, while a lookup by
 * catalogue name scans the rows for an exact match. CSS names, CSS colour texts and resource paths
 * are built from a row on each call. Nothing here changes at run time, and a static_assert stops
 * the build when a table and its enumeration drift apart.
 */
#include "app/ui/AssetCatalogue.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace kv::app {

namespace {

// The name points at a string literal, so the views handed out by catalogueName stay valid for the
// life of the program.
struct ColorEntry {
    NamedColor color;
    std::string_view name;
    Rgba light;
    Rgba dark;
};

// Takes the colour channels as 0 to 255 but alpha already as 0 to 1: rgb(255, 120, 150) stores red
// 1.0, green about 0.471 and alpha 1.
constexpr Rgba rgb(int r, int g, int b, double a = 1) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
}

// The catalogue's colours, light value then dark value.
constexpr std::array<ColorEntry, 19> kColors{{
    {NamedColor::chatBubbleAgentForeground, "Chat Bubble Agent Foreground", rgb(28, 28, 30),
     rgb(235, 235, 240)},
    {NamedColor::chatBubbleUserBackground, "Chat Bubble User Background", rgb(232, 236, 246),
     rgb(50, 54, 66)},
    {NamedColor::chatBubbleUserForeground, "Chat Bubble User Foreground", rgb(30, 34, 44),
     rgb(236, 238, 244)},
    {NamedColor::chatTextFieldBackground, "Chat TextField Background", rgb(255, 255, 255), rgb(38, 38, 42)},
    {NamedColor::chatTextFieldForeground, "Chat TextField Foreground", rgb(28, 28, 30), rgb(240, 240, 245)},
    {NamedColor::gradientBrand1, "Gradient Brand 1", rgb(88, 112, 255), rgb(110, 132, 255)},
    {NamedColor::gradientBrand2, "Gradient Brand 2", rgb(170, 92, 240), rgb(186, 116, 250)},
    {NamedColor::gradientBrand3, "Gradient Brand 3", rgb(255, 120, 150), rgb(255, 140, 168)},
    {NamedColor::iconTint, "Icon Tint", rgb(60, 60, 67), rgb(220, 220, 228)},
    {NamedColor::memoBackground, "Memo Background", rgb(255, 250, 230), rgb(52, 48, 36)},
    {NamedColor::memoBorder, "Memo Border", rgb(230, 214, 160), rgb(96, 86, 56)},
    {NamedColor::memoForeground, "Memo Foreground", rgb(60, 52, 30), rgb(240, 232, 206)},
    {NamedColor::quickBarBackground, "Quick Bar Background", rgb(242, 242, 247), rgb(44, 44, 48)},
    {NamedColor::quickBarForeground, "Quick Bar Foreground", rgb(40, 40, 46), rgb(226, 226, 232)},
    {NamedColor::kevoltaBlue, "Kevolta Blue", rgb(40, 110, 245), rgb(80, 146, 255)},
    {NamedColor::tabForeground, "Tab Foreground", rgb(50, 50, 56), rgb(220, 220, 226)},
    {NamedColor::tabSelectedBackground, "Tab Selected Background", rgb(0, 0, 0, 0.08),
     rgb(255, 255, 255, 0.12)},
    {NamedColor::webViewShadow, "WebView Shadow", rgb(0, 0, 0, 0.12), rgb(0, 0, 0, 0.45)},
    {NamedColor::windowBackground, "Window Background", rgb(246, 246, 248), rgb(30, 30, 33)},
}};

// The file is a bare file name; resourcePath puts the resource directory in front of it.
struct ImageEntry {
    NamedImage image;
    std::string_view name;
    std::string_view file;
};

constexpr std::array<ImageEntry, 14> kImages{{
    {NamedImage::accessabilityIcon, "Accessability Icon", "accessability-icon.svg"},
    {NamedImage::getStarted, "Get Started", "get-started.svg"},
    {NamedImage::next, "Next", "next.svg"},
    {NamedImage::onboardingRightSide, "Onboarding Right Side", "onboarding-right-side.svg"},
    {NamedImage::onboardingStarsBackground, "Onboarding Stars Background", "onboarding-stars-background.svg"},
    {NamedImage::themeColdDark, "Theme-Cold-Dark", "theme-cold-dark.svg"},
    {NamedImage::themeColdLight, "Theme-Cold-Light", "theme-cold-light.svg"},
    {NamedImage::themeFreshDark, "Theme-Fresh-Dark", "theme-fresh-dark.svg"},
    {NamedImage::themeFreshLight, "Theme-Fresh-Light", "theme-fresh-light.svg"},
    {NamedImage::themeSunsetDark, "Theme-Sunset-Dark", "theme-sunset-dark.svg"},
    {NamedImage::themeSunsetLight, "Theme-Sunset-Light", "theme-sunset-light.svg"},
    {NamedImage::themeSweetDark, "Theme-Sweet-Dark", "theme-sweet-dark.svg"},
    {NamedImage::themeSweetLight, "Theme-Sweet-Light", "theme-sweet-light.svg"},
    {NamedImage::logo, "logo", "logo.svg"},
}};

// There is no range check, so the value must be a declared enumerator; a number cast from
// elsewhere would read past the table.
const ColorEntry& entry(NamedColor color) {
    return kColors[static_cast<std::size_t>(color)];
}

const ImageEntry& entry(NamedImage image) {
    return kImages[static_cast<std::size_t>(image)];
}

// Derived from the table, so a new row is listed without a second edit. The array has static
// storage, which lets allNamedColors return a span over it that never dangles.
constexpr auto kAllColors = [] {
    std::array<NamedColor, kColors.size()> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = kColors[i].color;
    return all;
}();

constexpr auto kAllImages = [] {
    std::array<NamedImage, kImages.size()> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = kImages[i].image;
    return all;
}();

// The tables are indexed by the enumerations: keep their orders the same.
constexpr bool tablesInEnumOrder() {
    // Swapping two rows makes both disagree with their index. A row left out at the end is caught
    // too: the array fills the gap with a zeroed element, whose enumerator 0 does not match its
    // index of 18.
    for (std::size_t i = 0; i < kColors.size(); ++i)
        if (static_cast<std::size_t>(kColors[i].color) != i)
            return false;
    for (std::size_t i = 0; i < kImages.size(); ++i)
        if (static_cast<std::size_t>(kImages[i].image) != i)
            return false;
    return true;
}
static_assert(tablesInEnumOrder());

// The inverse of the division in rgb. Adding 0.5 before the cast rounds to the nearest whole
// number, so a 28 that comes back as 27.999... is still 28 and not 27. Expects a value from 0 to
// 1.
int channel(double value) {
    return static_cast<int>(value * 255.0 + 0.5);
}

} // namespace

std::span<const NamedColor> allNamedColors() {
    return kAllColors;
}

std::span<const NamedImage> allNamedImages() {
    return kAllImages;
}

std::string_view catalogueName(NamedColor color) {
    return entry(color).name;
}

std::string_view catalogueName(NamedImage image) {
    return entry(image).name;
}

// Only spaces become underscores, so "Chat TextField Background" turns into
// "kv_chat_textfield_background", with no break inside "TextField". The style sheet's @name
// references must use this exact spelling.
std::string cssName(NamedColor color) {
    std::string css = "kv_";
    for (char c : entry(color).name) {
        if (c == ' ')
            css += '_';
        else
            css += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return css;
}

Rgba colorValue(NamedColor color, Appearance appearance) {
    return appearance == Appearance::dark ? entry(color).dark : entry(color).light;
}

// The match is exact, including capitals and spaces. An unknown or empty name gives nullopt, which
// leaves the choice of a fallback to the caller.
std::optional<Rgba> colorNamed(std::string_view name, Appearance appearance) {
    for (const auto& e : kColors)
        if (e.name == name)
            return appearance == Appearance::dark ? e.dark : e.light;
    return std::nullopt;
}

std::string cssColor(const Rgba& color) {
    char buffer[64];
    // The hex form cannot carry alpha, so it serves opaque colours only. The light value of
    // tabSelectedBackground, black at 0.08, takes the other branch and becomes "rgba(0,0,0,0.08)".
    if (color.alpha >= 1.0)
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", channel(color.red), channel(color.green),
                      channel(color.blue));
    else
        std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.3g)", channel(color.red), channel(color.green),
                      channel(color.blue), color.alpha);
    return buffer;
}

std::string resourcePath(NamedImage image) {
    return "/com/kevolta/ui/images/" + std::string(entry(image).file);
}

// Case matters here as well: "logo" is found, "Logo" is not.
std::optional<NamedImage> imageNamed(std::string_view name) {
    for (const auto& e : kImages)
        if (e.name == name)
            return e.image;
    return std::nullopt;
}

} // namespace kv::app
