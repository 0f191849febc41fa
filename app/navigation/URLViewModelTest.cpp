/*
 * Runs the address-bar model without any widget, against a fake browser world whose tab views
 * record the addresses they are told to load. Tests play the user by setting url or focused on the
 * model, and play the window by setting the shared variables or selecting tabs. They then compare
 * the recorded loads, the bar's text and the focus flag on both sides.
 */
#include "app/navigation/URLViewModel.h"

#include "app/browser/fake/FakeTabWebView.h"
#include "app/services/Logger.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::app {
namespace {

// The order of the members matters: variables takes browser and settings, and bar takes browser
// and variables, so each is built after what it uses and destroyed before it.
struct UrlWindow {
    test::TempDir folder;
    platform::Settings settings{folder.path() / "settings.json"};
    FakeBrowserWorld world;
    std::shared_ptr<Browser> browser = Browser::create(world.environment());
    WindowVariables variables{browser, settings};
    URLViewModel bar{browser, variables, [] { return SearchEngine{"search.test"}; }};
};

// The first three rows are searches and the last three are addresses. In the query "a&b=c+d#e" the
// signs become %26, %3D, %2B and %23, so none of them can end the q parameter or start a fragment.
TEST(URLViewModelTest, SubmitLoadsTheAddressOrTheQueryAndDropsTheFocus) {
    struct Case {
        const char* name;
        std::string typed;
        std::string loaded;
    } const cases[] = {
        {"empty field searches an empty q", "", "https://search.test/search?q="},
        {"words with an ampersand", "weather in paris & rome",
         "https://search.test/search?q=weather%20in%20paris%20%26%20rome"},
        {"query syntax stays words", "a&b=c+d#e", "https://search.test/search?q=a%26b%3Dc%2Bd%23e"},
        {"domain opens over https", "example.com", "https://example.com"},
        {"localhost with a port opens over http", "localhost:8080/pages/index.html",
         "http://localhost:8080/pages/index.html"},
        {"address as typed", "http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
    };
    for (const auto& c : cases) {
        // A new window for each row, so the list of loads holds that row's single entry and
        // nothing from earlier rows.
        UrlWindow window;
        auto tab = window.browser->createTab({});
        window.bar.start();
        // Focus starts out true, otherwise the later checks that submitting gives it up would pass
        // without any work being done.
        window.variables.urlInputFieldFocused.set(true);
        window.bar.url.set(c.typed);
        window.bar.submit();
        EXPECT_FALSE(tab->isBlankTab.get()) << c.name;
        EXPECT_EQ(fakeViewOf(*tab).loads, std::vector<std::string>{c.loaded}) << c.name;
        EXPECT_FALSE(window.variables.urlInputFieldFocused.get()) << c.name;
        EXPECT_FALSE(window.bar.focused.get()) << c.name;
        EXPECT_EQ(window.bar.url.get(), c.typed) << c.name << ": submitting keeps the text";
    }
}

TEST(URLViewModelTest, WithAnUnusableSearchEngineWordsAreExplainedButAddressesLoad) {
    UrlWindow window;
    // A second model on the same window, differing only in its search engine source, which returns
    // an error. The window's own bar is never started here and shares just the focus flag.
    URLViewModel bar{window.browser, window.variables,
                     []() -> std::expected<SearchEngine, SearchEngineError> {
                         return std::unexpected(SearchEngineError{"https://x.test/"});
                     }};
    std::vector<std::string> problems;
    bar.problems().connect([&](const std::string& text) { problems.push_back(text); });
    auto tab = window.browser->createTab({});
    bar.start();
    bar.url.set("two words");
    window.variables.urlInputFieldFocused.set(true);
    bar.submit();
    EXPECT_TRUE(fakeViewOf(*tab).loads.empty());
    EXPECT_FALSE(window.variables.urlInputFieldFocused.get());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("app.search.host (\u201chttps://x.test/\u201d) is not a host name"),
              std::string::npos)
        << problems[0];
    // The engine source is asked only for text that isn't URL-like, so the same broken setting
    // leaves this load unaffected.
    bar.url.set("example.com");
    bar.submit();
    EXPECT_EQ(fakeViewOf(*tab).loads, std::vector<std::string>{"https://example.com"});
    EXPECT_EQ(problems.size(), 1u) << "an address loads without a word";
}

TEST(URLViewModelTest, TextFollowsTheSelectedTabsAddressAndReplacesTyping) {
    UrlWindow window;
    auto first = window.browser->createTab({});
    first->url.set("https://a.test/one");
    // Creating a tab also selects it, which is why the bar is empty after start although the first
    // tab has an address.
    auto second = window.browser->createTab({});
    window.bar.start();
    EXPECT_EQ(window.bar.url.get(), "") << "the selected tab has no address";
    window.browser->selectTab(first);
    EXPECT_EQ(window.bar.url.get(), "https://a.test/one");
    window.bar.url.set("half typed");
    first->url.set("https://a.test/two");
    EXPECT_EQ(window.bar.url.get(), "https://a.test/two");
    // The second tab changes while unselected; its address must wait until the tab is selected
    // below.
    second->url.set("https://b.test/");
    EXPECT_EQ(window.bar.url.get(), "https://a.test/two") << "another tab's address is not shown";
    window.browser->selectTab(second);
    EXPECT_EQ(window.bar.url.get(), "https://b.test/");
    first->url.set("https://a.test/three");
    EXPECT_EQ(window.bar.url.get(), "https://b.test/") << "the old tab is no longer followed";
}

// No tab is created and start isn't called, so the text stays exactly as each row sets it. The
// rows show that the match is by plain prefix: "https" alone is enough, while a leading space
// defeats it.
TEST(URLViewModelTest, LockShowsOnlyForTextBeginningWithLowerCaseHttps) {
    struct Case {
        std::string text;
        bool lock;
    } const cases[] = {
        {"https://example.com", true},  {"https", true}, {"http://example.com", false},
        {"HTTPS://EXAMPLE.COM", false}, {"", false},     {" https://x", false},
    };
    UrlWindow window;
    for (const auto& c : cases) {
        window.bar.url.set(c.text);
        EXPECT_EQ(window.bar.showsLock(), c.lock) << c.text;
    }
}

TEST(URLViewModelTest, FocusFollowsBothWaysWithoutEcho) {
    UrlWindow window;
    int windowChanges = 0;
    int fieldChanges = 0;
    window.variables.urlInputFieldFocused.changed().connect([&](bool) { ++windowChanges; });
    window.bar.focused.changed().connect([&](bool) { ++fieldChanges; });

    // The window's change sets focused, whose own handler then finds the window already true and
    // stops, leaving one change counted on each side.
    window.variables.urlInputFieldFocused.set(true); // the "select input field" command
    EXPECT_TRUE(window.bar.focused.get());
    EXPECT_EQ(windowChanges, 1);
    EXPECT_EQ(fieldChanges, 1);

    window.variables.urlInputFieldFocused.set(true); // again while focused: nothing changes
    EXPECT_EQ(windowChanges, 1);
    EXPECT_EQ(fieldChanges, 1);

    // The same path in the other direction, bringing both counters from 1 to 2.
    window.bar.focused.set(false); // the person leaves the field
    EXPECT_FALSE(window.variables.urlInputFieldFocused.get());
    EXPECT_EQ(windowChanges, 2);
    EXPECT_EQ(fieldChanges, 2);
}

} // namespace
} // namespace kv::app
