// Every symbol the views ask for has an icon, and every icon of the table is found in the icon
// theme (the desktop's symbolic icons or the kit's own).

#include "app/ui/AssetCatalogue.h"
#include "app/ui/SymbolIcons.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace kv::app {
namespace {

// Starts the kit session ahead of each test body. On a machine that lacks desktop pieces SetUp
// does nothing and leaves the case to KV_REQUIRE_DESKTOP, the first line of each body.
class SymbolIconsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps GoogleTest from running the body, so no test goes on
        // without a session.
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
};

TEST_F(SymbolIconsDesktopTest, EverySymbolTheViewsUseHasAnIcon) {
    KV_REQUIRE_DESKTOP();
    // Kept by hand: a symbol a view starts to use is checked here once its name is added. Passing
    // says nothing of table rows outside the list, such as "globe".
    const char* used[] = {"arrow.clockwise",
                          "arrow.down.left.and.arrow.up.right",
                          "arrow.right",
                          "arrow.triangle.2.circlepath",
                          "arrow.up",
                          "battery.0",
                          "battery.25",
                          "battery.50",
                          "battery.75",
                          "battery.100",
                          "bookmark",
                          "bubble",
                          "checkmark",
                          "checkmark.circle.fill",
                          "chevron.down",
                          "chevron.left",
                          "chevron.right",
                          "chevron.up",
                          "ellipsis.circle",
                          "eye.fill",
                          "eye.slash.fill",
                          "flask",
                          "hand.thumbsdown",
                          "hand.thumbsup",
                          "lock.fill",
                          "magnifyingglass",
                          "mic",
                          "mic.slash",
                          "pencil",
                          "person.circle.fill",
                          "person.crop.circle.badge.questionmark",
                          "play",
                          "plus",
                          "plus.app",
                          "recordingtape.circle",
                          "sidebar.left",
                          "square.and.arrow.down",
                          "square.and.pencil",
                          "square.fill",
                          "star",
                          "star.fill",
                          "star.slash",
                          "xmark",
                          "xmark.circle.fill"};
    // EXPECT rather than ASSERT, so one run names all the symbols that lack an icon.
    for (const char* symbol : used)
        EXPECT_TRUE(iconNameForSymbol(symbol)) << symbol;
    // Shows that the lookup can fail, without which the loop above would prove little.
    EXPECT_FALSE(iconNameForSymbol("no.such.symbol"));
}

TEST_F(SymbolIconsDesktopTest, EveryIconOfTheTableIsInTheIconTheme) {
    KV_REQUIRE_DESKTOP();
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    // Rows marked kit are found only if the kit's icon path is already in the default theme; this
    // body does not add it.
    for (const auto& entry : symbolIconTable()) {
        const std::string name(entry.iconName);
        // Without the generic-fallback flag GTK does not shorten a name at its dashes, so
        // "battery-level-20-symbolic" has to exist under that very name.
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 16, GtkIconLookupFlags(0));
        EXPECT_TRUE(info) << entry.symbol << " -> " << name;
        // The lookup hands over a reference that the caller must release, and gives null for an
        // icon it does not find.
        if (info)
            g_object_unref(info);
    }
}

TEST_F(SymbolIconsDesktopTest, EveryNamedImageLoadsFromTheResource) {
    KV_REQUIRE_DESKTOP();
    for (NamedImage image : allNamedImages()) {
        // Declared outside the macro so that the check below can see it. A missing or undecodable
        // resource throws and leaves it null, so both checks then report the image.
        Glib::RefPtr<Gdk::Pixbuf> pixbuf;
        EXPECT_NO_THROW(pixbuf = Gdk::Pixbuf::create_from_resource(resourcePath(image), 32, 32, true))
            << catalogueName(image);
        EXPECT_TRUE(pixbuf) << catalogueName(image);
    }
}

} // namespace
} // namespace kv::app
