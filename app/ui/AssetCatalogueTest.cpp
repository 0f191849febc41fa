/*
 * Holds the catalogue and the kit's style sheet to each other, then pins the spelling of names,
 * paths and colour texts. The first test goes from each catalogue colour to its definition in the
 * sheet; the second goes back from each reference in the sheet to the catalogue.
 */
#include "app/ui/AssetCatalogue.h"
#include "app/ui/KitStyle.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kv::app {
namespace {

TEST(AssetCatalogueTest, TheStyleSheetDefinesEveryNamedColourForBothAppearances) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const std::string css = kitCss(appearance);
        for (NamedColor color : allNamedColors()) {
            // Compared as literal text, so a change of spacing in the sheet's definitions fails
            // here even if GTK would read it the same.
            const std::string definition =
                "@define-color " + cssName(color) + " " + cssColor(colorValue(color, appearance)) + ";";
            EXPECT_NE(css.find(definition), std::string::npos) << definition;
        }
    }
}

TEST(AssetCatalogueTest, EveryColourReferencedByTheRulesIsDefined) {
    const std::string css = kitCss(Appearance::light);
    std::set<std::string> defined;
    for (NamedColor color : allNamedColors())
        defined.insert(cssName(color));
    // Definitions write the name after a space, without "@", so this search meets references only.
    // For "@kv_icon_tint;" the inner loop stops at the semicolon, and the lookup drops the "@" to
    // compare "kv_icon_tint".
    for (std::size_t at = css.find("@kv_"); at != std::string::npos; at = css.find("@kv_", at + 1)) {
        std::size_t end = at + 1;
        while (end < css.size() && (std::isalnum(static_cast<unsigned char>(css[end])) || css[end] == '_'))
            ++end;
        EXPECT_TRUE(defined.count(css.substr(at + 1, end - at - 1))) << css.substr(at, end - at);
    }
}

TEST(AssetCatalogueTest, LookUpByName) {
    struct Case {
        const char* name;
        bool found;
    };
    // Only the catalogue's own spelling is found; the badges' "quickBarForeground" and
    // "quickBarBackground" are not catalogue names, so their readers take their fallbacks.
    const Case cases[] = {{"Quick Bar Background", true},  {"Gradient Brand 3", true},
                          {"quickBarForeground", false},   {"quickBarBackground", false},
                          {"quick bar background", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(colorNamed(c.name, Appearance::dark).has_value(), c.found) << c.name;
}

TEST(AssetCatalogueTest, ImagesByNameAndResourcePath) {
    EXPECT_EQ(imageNamed("Theme-Sunset-Light"), NamedImage::themeSunsetLight);
    EXPECT_EQ(imageNamed("logo"), NamedImage::logo);
    // The lookup does not fold case.
    EXPECT_EQ(imageNamed("Logo"), std::nullopt);
    EXPECT_EQ(resourcePath(NamedImage::themeColdDark), "/com/kevolta/ui/images/theme-cold-dark.svg");
}

TEST(AssetCatalogueTest, CssColourTexts) {
    EXPECT_EQ(cssColor({1, 0, 0, 1}), "#ff0000");
    EXPECT_EQ(cssColor({0, 0, 0, 0.25}), "rgba(0,0,0,0.25)");
    EXPECT_EQ(cssName(NamedColor::chatTextFieldBackground), "kv_chat_textfield_background");
}

} // namespace
} // namespace kv::app
