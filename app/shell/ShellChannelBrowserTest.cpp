/*
 * Checks the channel's view of tabs against a real Browser, so that opening, finding, closing and
 * driving a tab are seen in the browser's own state as well as through the wrappers. Each test
 * builds its own World and takes its ShellChannelBrowser from it. Replies are not sent anywhere:
 * the communicators have empty routes and serve only as identities to compare.
 */
#include "app/shell/ShellChannelBrowser.h"

#include "app/browser/fake/FakeTabWebView.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/shell/ShellConversation.h"
#include "app/shell/ShellTabFace.h"
#include "platform/core/MainActor.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// A real Browser over fake web views, with the program's conversations, driven as the channel does.
struct World {
    // The current thread becomes the main one before the browser is made, since tabs and faces
    // belong to the main thread. The conversation factory must be set before Browser::create, so
    // that every tab, the placeholder included, can have a face.
    World() {
        platform::MainActor::adoptCurrentThread();
        environment = fakes.environment();
        environment->makeConversation = ShellConversation::factory({});
        browser = Browser::create(environment);
    }
    std::shared_ptr<SDKCommunicator> communicator(const std::string& id) {
        return std::make_shared<SDKCommunicator>(id, ReplyRoute{});
    }
    // Declared first and so destroyed last, after the environment and the browser that were made
    // from it.
    FakeBrowserWorld fakes;
    std::shared_ptr<BrowserEnvironment> environment;
    std::shared_ptr<Browser> browser;
    ShellChannelBrowser tabs() { return ShellChannelBrowser(browser); }
};

TEST(ShellChannelBrowser, AnOpenedTabIsSelectedAndItsConversationRepliesThroughItsCommunicator) {
    World w;
    auto tabs = w.tabs();
    auto communicator = w.communicator("T");
    auto opened = tabs.openTab(communicator);
    opened->setIsBlankTab(true);
    opened->markApiRequest(std::string(":1.42"));

    const auto tab = w.browser->selectedBrowserTab.get();
    ASSERT_TRUE(tab);
    EXPECT_EQ(w.browser->browserTabs.get().size(), 1u);
    EXPECT_TRUE(tab->apiRequest);
    EXPECT_TRUE(tab->isBlankTab.get());
    EXPECT_EQ(opened->communicator(), communicator);

    // What the agent run reads when it answers: the conversation's tab carries the reply channel
    // and the peer the replies go to.
    const auto face = ShellConversation::conversationOf(*tab)->browserTab();
    // Guards the checks below, which would otherwise dereference a null face.
    ASSERT_TRUE(face);
    EXPECT_EQ(face->sdkCommunicator(), communicator);
    EXPECT_TRUE(face->apiRequest());
    EXPECT_EQ(face->commandingPeer(), ":1.42");
    EXPECT_EQ(face->actionManager(), ShellConversation::conversationOf(*tab));
}

TEST(ShellChannelBrowser, TabsAreFoundByCommunicatorIdFirstInDisplayOrder) {
    World w;
    auto tabs = w.tabs();
    tabs.openTab(w.communicator("T"));
    tabs.openTab(w.communicator("U"));
    tabs.openTab(w.communicator("T"));
    // Whichever of the two T tabs the browser lists first.
    std::shared_ptr<SDKCommunicator> first;
    // The expected tab is worked out from the browser's own list and not from the order of
    // opening, so the test holds wherever the browser inserts a new tab.
    for (const auto& tab : w.browser->browserTabs.get())
        if (auto face = ShellConversation::faceOf(*tab);
            face && face->sdkCommunicator() && face->sdkCommunicator()->id() == "T" && !first)
            first = face->sdkCommunicator();
    ASSERT_TRUE(first);
    struct Case {
        const char* id;
        std::shared_ptr<SDKCommunicator> expected;
    };
    const Case cases[] = {{"T", first}, {"X", nullptr}};
    for (const auto& c : cases) {
        const auto found = tabs.findTab(c.id);
        // An id that no tab has must give null, so for X both sides are null; for T the
        // communicators are compared as pointers, which tells the two tabs with equal ids apart.
        EXPECT_EQ(found ? found->communicator() : nullptr, c.expected) << c.id;
    }
    // A tab the person opened has no communicator and is never found.
    w.browser->createTab({});
    EXPECT_FALSE(tabs.findTab(""));
}

TEST(ShellChannelBrowser, ClosingAFoundTabRemovesIt) {
    World w;
    auto tabs = w.tabs();
    tabs.openTab(w.communicator("T"));
    tabs.openTab(w.communicator("U"));
    // Looks the tab up and closes it through a wrapper other than the one openTab returned, which
    // shows that closing depends on the tab inside and not on the wrapper.
    tabs.closeTab(tabs.findTab("T"));
    EXPECT_FALSE(tabs.findTab("T"));
    EXPECT_TRUE(tabs.findTab("U"));
    EXPECT_EQ(w.browser->browserTabs.get().size(), 1u);
}

// Driving the selected tab sets the peer on its face but attaches no communicator, so the last
// check expects none even after the tab is marked as an API request.
TEST(ShellChannelBrowser, TheSelectedTabIsThePlaceholderBeforeAnyTabAndItsFaceTakesThePeerWhenDriven) {
    World w;
    auto tabs = w.tabs();
    auto selected = tabs.selectedTab();
    ASSERT_TRUE(selected);
    EXPECT_FALSE(selected->communicator());
    selected->markApiRequest(std::string(":1.7"));
    const auto placeholder = w.browser->selectedBrowserTabUnwrapped.get();
    EXPECT_TRUE(placeholder->apiRequest);
    const auto face = ShellConversation::faceOf(*placeholder);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->commandingPeer(), ":1.7");
    EXPECT_FALSE(face->sdkCommunicator());
}

} // namespace
} // namespace kv::app
