// The runner's view of the page memory and of the user's provider keys.

#include "app/agents/runners/TabPageMemory.h"

#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/sensors/Memory.h"
#include "app/browser/BrowserTab.h"
#include "app/conversation/ActionManager.h"
#include "app/services/server/KevoltaServer.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// Checks the view over a real memory that already holds one page, with a weak tab pointer that was
// never set and so behaves like a tab that has gone.
TEST(TabPageMemory, ReadsTheConversationsPagesAndForgetsAGoneTab) {
    auto memory = std::make_shared<Memory>(nullptr, MemoryActivation::active);
    Page page;
    page.url = "http://page.test/";
    page.title = "Go";
    page.staticText = "Done: 42";
    memory->remember(page);
    auto view = tabPageMemory(memory, std::weak_ptr<BrowserTab>());
    view->rememberPage(nullptr); // the runner's tab is gone: nothing is read
    // Still the one page stored directly above; the call through the view added none.
    EXPECT_EQ(memory->pageCount(), 1u);
    EXPECT_EQ(view->describeRememberedPages(), memory->describeRememberedPages());
    EXPECT_NE(view->describeRememberedPages().find("Done: 42"), std::string::npos);
    // Without a memory the view is the inactive one, which reads as empty text.
    EXPECT_EQ(tabPageMemory(nullptr, {})->describeRememberedPages(), "");
}

// Checks that the key is looked up at each question rather than once when the reader is made.
TEST(ConversationModelKey, ReadsTheProviderKeyThroughTheConversationsClientAtEachQuestion) {
    std::map<std::string, std::string> stored{{"anthropic", "sk-sentinel-a"}};
    BackendContext context;
    // The map is captured by reference, so a key added later is seen by the next lookup.
    context.modelKey = [&stored](std::string_view provider) -> std::optional<std::string> {
        const auto found = stored.find(std::string(provider));
        return found == stored.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    KevoltaServer server(std::move(context));
    const auto key = conversationModelKey(ActionManager::create({.server = &server}));
    ASSERT_TRUE(key);
    struct Case {
        const char* name;
        // Each read is put off until the loop below, and the cases run in order: the second finds
        // no key for the provider that the third then stores.
        std::function<std::string()> read;
        std::string expected;
    } cases[] = {
        {"stored key", [&] { return key(AskKey::anthropic); }, "sk-sentinel-a"},
        {"no key stored", [&] { return key(AskKey::google); }, ""},
        {"stored later",
         [&] {
             stored["google"] = "g-sentinel";
             return key(AskKey::google);
         },
         "g-sentinel"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.read(), c.expected) << c.name;
    // Without a conversation, or with one that has no server, there is no reader at all, which
    // callers can tell apart from a reader that returns empty text.
    EXPECT_FALSE(conversationModelKey(nullptr));
    EXPECT_FALSE(conversationModelKey(ActionManager::create()));
}

} // namespace
} // namespace kv::app
