// Shortcuts, the page controller record, plain text from HTML and the default-browser check.
#include "app/browser/DefaultBrowserService.h"
#include "app/browser/HtmlWebController.h"
#include "app/browser/PlainTextFromHTML.h"
#include "app/browser/ShortcutsMonitor.h"
#include "app/browser/fake/FakeTabWebView.h"

#include "app/browser/Browser.h"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <map>

namespace kv::app {
namespace {

// Each case gets its own world, browser and tab, so the reload count starts at zero and no bar
// state carries over. createTab selects the new tab by default, which makes it the one the monitor
// acts on. A result of false means the key was not taken and is left for the page, so those cases
// also check that the bar and the reload count stay as they were.
TEST(ShortcutsMonitorTest, KeysActOnTheSelectedTab) {
    struct Case {
        const char* name;
        unsigned keyval;
        unsigned modifiers;
        bool barBefore;
        bool taken;
        bool barAfter;
        int reloads;
    };
    // With Shift held GDK reports the upper-case key value, so the third case passes GDK_KEY_F and
    // not GDK_KEY_f.
    const Case cases[] = {
        {"Control-F shows the bar", GDK_KEY_f, GDK_CONTROL_MASK, false, true, true, 0},
        {"Control-F hides it again", GDK_KEY_f, GDK_CONTROL_MASK, true, true, false, 0},
        {"Control-Shift-F counts as Control-F", GDK_KEY_F, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false, true,
         true, 0},
        {"Control-R reloads from the origin", GDK_KEY_r, GDK_CONTROL_MASK, false, true, false, 1},
        {"plain R goes to the page", GDK_KEY_r, 0, false, false, false, 0},
        {"Escape hides a shown bar", GDK_KEY_Escape, 0, true, true, false, 0},
        {"Escape without a bar goes to the page", GDK_KEY_Escape, 0, false, false, false, 0},
        {"plain F goes to the page", GDK_KEY_f, 0, false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBrowserWorld world;
        auto browser = Browser::create(world.environment());
        auto tab = browser->createTab({});
        tab->searchVisible.set(c.barBefore);
        ShortcutsMonitor monitor(nullptr, browser);
        EXPECT_EQ(monitor.handleKeyDown(c.keyval, c.modifiers), c.taken);
        EXPECT_EQ(tab->searchVisible.get(), c.barAfter);
        EXPECT_EQ(fakeViewOf(*tab).reloads, c.reloads);
    }
}

// Reading and writing names is not symmetric for one value: Name::undefined is read from "unk" but
// written as "undefined", and "undefined" itself is not a name that can be read.
TEST(HtmlWebControllerTest, ActionNames) {
    using Name = HtmlWebController::ActionName;
    EXPECT_EQ(HtmlWebController::actionNameFromString("unk"), Name::undefined);
    EXPECT_EQ(HtmlWebController::actionNameFromString("undefined"), std::nullopt);
    EXPECT_EQ(HtmlWebController::actionNameFromString("click"), Name::click);
    EXPECT_EQ(HtmlWebController::Action(Name::click, "#submit").description(), "click #submit");
    EXPECT_EQ(HtmlWebController::Action(Name::undefined, "x").description(), "undefined x");
}

TEST(PlainTextFromHTMLTest, Documents) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    // White space shrinks to one blank, whether it stands between blocks or inside a run, while
    // inline tags add none: "Hel<b>lo</b>  there" gives "Hello there". A line break counts as a
    // separator even with no blank around it.
    const Case cases[] = {
        {"two paragraphs", "<p>Hello</p>\n\n  <p>world</p>", "Hello world"},
        {"empty", "", ""},
        {"inline runs join", "<p>Hel<b>lo</b>  there</p>", "Hello there"},
        {"line breaks separate", "a<br>b", "a b"},
        {"scripts and styles are not text", "<style>p{}</style><p>x</p><script>var y</script>", "x"},
        {"entities decode", "<p>a &amp; b</p>", "a & b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainTextFromHTML(c.html), c.text);
    }
    // The only text sits below 5000 opened and unclosed elements, so it comes out only if neither
    // parsing nor the walk over the tree gives up at that depth.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<div>";
    deep += "bottom";
    EXPECT_EQ(plainTextFromHTML(deep), "bottom");
}

// One matching scheme is enough, and the desktop id must match as a whole: "kevolta-dev.desktop"
// does not count although it begins alike.
TEST(DefaultBrowserServiceTest, EitherSchemeMakesTheDefault) {
    struct Case {
        const char* name;
        std::optional<std::string> http;
        std::optional<std::string> https;
        bool isDefault;
    };
    const Case cases[] = {
        {"another browser for http, this one for https", "other.desktop", "kevolta.desktop", true},
        {"this one for http", "kevolta.desktop", std::nullopt, true},
        {"another copy of this browser", "kevolta-dev.desktop", "kevolta-dev.desktop", false},
        {"nothing registered", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the service because the lookup refers to it; a scheme with no handler
        // gives an empty value, the same as nothing registered.
        std::map<std::string, std::optional<std::string>> handlers{{"http", c.http}, {"https", c.https}};
        DefaultBrowserService service("kevolta.desktop",
                                      [&](const std::string& scheme) { return handlers[scheme]; });
        EXPECT_EQ(service.isDefaultBrowser.get(), c.isDefault);
    }
}

} // namespace
} // namespace kv::app
