#pragma once
// The application's named colours and images. Views never spell a colour value or an image file:
// they ask for an entry by name. Colours come in a light and a dark value and reach GTK as
// @define-color entries of the kit's style sheet (KitStyle.h); images live in the kit's GResource.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::app {

enum class Appearance { light, dark };

enum class NamedColor {
    chatBubbleAgentForeground,
    chatBubbleUserBackground,
    chatBubbleUserForeground,
    chatTextFieldBackground,
    chatTextFieldForeground,
    gradientBrand1,
    gradientBrand2,
    gradientBrand3,
    iconTint,
    memoBackground,
    memoBorder,
    memoForeground,
    quickBarBackground,
    quickBarForeground,
    kevoltaBlue,
    tabForeground,
    tabSelectedBackground,
    webViewShadow,
    windowBackground,
};

enum class NamedImage {
    accessabilityIcon,
    getStarted,
    next,
    onboardingRightSide,
    onboardingStarsBackground,
    themeColdDark,
    themeColdLight,
    themeFreshDark,
    themeFreshLight,
    themeSunsetDark,
    themeSunsetLight,
    themeSweetDark,
    themeSweetLight,
    logo,
};

// An sRGB colour with alpha, each channel 0...1.
struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

std::span<const NamedColor> allNamedColors();
std::span<const NamedImage> allNamedImages();

// The catalogue name ("Quick Bar Background"), spaces and capitals as written.
std::string_view catalogueName(NamedColor color);
std::string_view catalogueName(NamedImage image);
// The colour's name in the kit's style sheet ("kv_quick_bar_background"), for @name references.
std::string cssName(NamedColor color);

Rgba colorValue(NamedColor color, Appearance appearance);
// A colour looked up by its catalogue name; absent when the catalogue has none of that name.
std::optional<Rgba> colorNamed(std::string_view name, Appearance appearance);
// "#rrggbb" or "rgba(r,g,b,a)".
std::string cssColor(const Rgba& color);

// The image's path in the kit's GResource ("/com/kevolta/ui/images/theme-cold-dark.svg").
std::string resourcePath(NamedImage image);
std::optional<NamedImage> imageNamed(std::string_view name);

} // namespace kv::app
