/*
 * Runs the service on a real settings file in a temporary folder with a fake appearance, and
 * checks the theme it reads and the picture it publishes. Starting with Start::now makes the first
 * picture available at once, so no main loop has to run.
 */
#include "app/ui/ThemeService.h"
#include "app/ui/fake/FakeAppearance.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(ThemeServiceTest, StoredTextChoosesTheThemeAndItsPicture) {
    struct Case {
        const char* name;
        // None leaves the key unset, which differs from storing a value of the wrong kind, such as
        // the number 3.
        std::optional<nlohmann::json> stored;
        Appearance appearance;
        Theme theme;
        // None stands for the empty picture, which is still published.
        std::optional<NamedImage> picture;
    };
    const Case cases[] = {
        {"missing key", std::nullopt, Appearance::light, Theme::cold, NamedImage::themeColdLight},
        {"unknown text", "winter", Appearance::dark, Theme::cold, NamedImage::themeColdDark},
        {"wrong capitals", "Sunset", Appearance::light, Theme::cold, NamedImage::themeColdLight},
        {"not a text", 3, Appearance::light, Theme::cold, NamedImage::themeColdLight},
        {"system: the empty picture", "system", Appearance::dark, Theme::system, std::nullopt},
        {"fresh, light", "fresh", Appearance::light, Theme::fresh, NamedImage::themeFreshLight},
        {"sunset, dark", "sunset", Appearance::dark, Theme::sunset, NamedImage::themeSunsetDark},
        {"sweet, light", "sweet", Appearance::light, Theme::sweet, NamedImage::themeSweetLight},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no stored theme carries over to the next.
        kv::test::TempDir dir;
        platform::Settings settings(dir / "settings.json");
        if (c.stored)
            settings.set(ThemeService::settingsKey, *c.stored);
        FakeAppearance appearance(c.appearance);
        ThemeService service(settings, appearance, ThemeService::Start::now);
        EXPECT_EQ(service.currentTheme(), c.theme) << c.name;
        // Two levels of absence: the outer optional says whether anything was published, the inner
        // one whether the picture shows something. For "system" the outer is present and the inner
        // is none. ASSERT guards the dereference below.
        ASSERT_TRUE(service.themeImage.get()) << c.name;
        EXPECT_EQ(service.themeImage.get()->image, c.picture) << c.name;
        EXPECT_FALSE(service.themeColor.get()) << c.name;
    }
}

TEST(ThemeServiceTest, PictureFollowsAppearanceAndChoice) {
    kv::test::TempDir dir;
    platform::Settings settings(dir / "settings.json");
    FakeAppearance appearance(Appearance::light);
    ThemeService service(settings, appearance, ThemeService::Start::now);
    // Counting starts after the constructor has published the light picture, so that one is not
    // included. The switch to dark and the choice of sweet make 2.
    int published = 0;
    service.themeImage.changed().connect([&](const auto&) { ++published; });

    appearance.set(Appearance::dark);
    EXPECT_EQ(service.themeImage.get()->image, NamedImage::themeColdDark);
    service.setCurrentTheme(Theme::sweet);
    EXPECT_EQ(settings.string(ThemeService::settingsKey), "sweet");
    EXPECT_EQ(service.themeImage.get()->image, NamedImage::themeSweetDark);
    service.recompute(); // nothing changed: nothing published
    EXPECT_EQ(published, 2);
}

// The texts are written out here because they are what settings files hold: renaming one would
// turn a user's stored choice into cold. The index ties each text to its place in allThemes, so a
// changed order fails too.
TEST(ThemeServiceTest, ThemeTextsRoundTripInTheirOrder) {
    const char* texts[] = {"system", "cold", "fresh", "sunset", "sweet"};
    for (std::size_t i = 0; i < allThemes.size(); ++i) {
        EXPECT_EQ(toString(allThemes[i]), texts[i]);
        EXPECT_EQ(themeFromString(texts[i]), allThemes[i]);
    }
}

} // namespace
} // namespace kv::app
