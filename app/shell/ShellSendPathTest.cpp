// The program's send path over the program's conversations: what a person types into a tab lands
// in the conversation the chat panel shows, as their own message, and goes on to the agents or
// opens as an address.

#include "app/shell/ShellSendPath.h"

#include "app/browser/Browser.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "app/services/AgentSettings.h"
#include "app/shell/ShellConversation.h"
#include "app/shell/testing/RecordingAgentSessions.h"
#include "backend/model/ModelSettings.h"
#include "platform/core/MainActor.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Serves the main loop until done holds (a guard against a hang, not a measurement).
void serveUntil(const std::function<bool()>& done) {
    // The steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The iteration does not block: it returns false when no source was dispatched, and only then
    // does the loop sleep, so queued work is served without delay and done is looked at again
    // after each step.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
    // ASSERT_TRUE needs a function returning void and leaves only this one: after a timeout the
    // failure is recorded and the calling test goes on with its next line.
    ASSERT_TRUE(done());
}

// One browser with one tab, using the program's conversation factory and send path, while the web
// view and the agents are test doubles. The sessions are created by their member initializer, so
// they exist before the constructor's body hands them to the send path.
struct ShellWorld {
    explicit ShellWorld(const llm::Configuration* configuration = nullptr) {
        // Comes first because the environment and the tab built below expect a main thread, and
        // the test's thread takes that part.
        platform::MainActor::adoptCurrentThread();
        environment = world.environment();
        // The factory and the send path are set before the browser is created, so its tab gets a
        // ShellConversation. That is what lets conversationOf find the model below; with another
        // kind it would return null.
        environment->makeConversation = ShellConversation::factory({});
        environment->sendPath =
            makeShellSendPath({.sessions = sessions, .modelConfiguration = configuration});
        browser = Browser::create(environment);
        tab = browser->createTab({});
        conversation = ShellConversation::conversationOf(*tab);
    }

    // Sends as the tab's input does and returns once the completion was called and the chat's
    // pending changes are in. The end of an agent run is not waited for; tests that need it wait
    // for it themselves.
    void send(const std::string& text) {
        bool done = false;
        tab->sendMessage(text, std::nullopt, [&] { done = true; });
        serveUntil([&] { return done; });
        conversation->waitForChatChanges();
    }
    std::vector<DebugOutputItem> items() const { return conversation->debugOutputManager().items(); }

    FakeBrowserWorld world;
    std::shared_ptr<BrowserEnvironment> environment;
    std::shared_ptr<RecordingAgentSessions> sessions = std::make_shared<RecordingAgentSessions>();
    std::shared_ptr<Browser> browser;
    BrowserTabPtr tab;
    std::shared_ptr<ActionManager> conversation;
};

// Each case gets a new ShellWorld, so items, queries and loads start empty and can be compared
// whole.
TEST(ShellSendPathTest, ATypedMessageBecomesTheUsersItemAndGoesToTheAgentsOrOpensAsAnAddress) {
    struct Case {
        const char* name;
        std::string text;
        bool recorded;                     // a user item with the text
        bool toAgents;                     // the agents got it as a task
        std::optional<std::string> loaded; // the address the page loaded
    };
    // The address cases also fix the scheme that is added: the bare domain gets https, while
    // localhost with a port gets http. The two-line task shows that a line break inside a message
    // survives.
    const Case cases[] = {
        {"a task", "open the pricing page", true, true, std::nullopt},
        {"a task over two lines", "open the pricing page\nand summarise it", true, true, std::nullopt},
        {"a bare domain", "example.org", true, false, "https://example.org"},
        {"a loopback address", "localhost:8080/pages/index.html", true, false,
         "http://localhost:8080/pages/index.html"},
        {"an empty message", "", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellWorld world;
        world.send(c.text);
        // A task runs on the agent queue, away from this thread. The recorded query shows that it
        // reached the agents and the cleared flag that the run is over, so the checks below see a
        // settled state.
        if (c.toAgents)
            serveUntil(
                [&] { return !world.sessions->queries().empty() && !world.tab->agentIsRunning().get(); });
        const auto items = world.items();
        if (c.recorded) {
            // Exactly one item: neither the recorded run nor the page load adds a message to the
            // chat.
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].owner, DebugOutputItemOwner::user);
            EXPECT_EQ(items[0].message, c.text + "\n") << "a new message ends its line";
            EXPECT_EQ(items[0].type.kind, DebugOutputItemKind::regular);
        } else {
            EXPECT_TRUE(items.empty());
            // The refusal is shown at the tab's input and leaves the conversation untouched.
            EXPECT_EQ(world.tab->inputPopoverText.get(),
                      std::optional<std::string>("Message cannot be empty."));
        }
        // The agents get the text as typed, without the line end that the chat item carries.
        EXPECT_EQ(world.sessions->queries(),
                  c.toAgents ? std::vector<std::string>{c.text} : std::vector<std::string>{});
        const auto& loads = world.world.views.back()->loads;
        if (c.loaded)
            EXPECT_EQ(loads, std::vector<std::string>{*c.loaded});
        else
            EXPECT_TRUE(loads.empty());
    }
}

TEST(ShellSendPathTest, ANewMessageRetiresFinishedItemsOfTheConversationTheChatShows) {
    ShellWorld world;
    // Builds what a finished run leaves behind: a suggestion, a monologue still open and a plain
    // answer. Each kind is treated differently by the next message.
    auto suggestion = DebugOutputItem::fresh();
    suggestion.type = DebugOutputItemType::recommendation("1. Plan a trip");
    world.conversation->appendChatItem(suggestion);
    const std::string monologue = world.conversation->startMonologue("Work", std::string("first step"));
    auto answer = DebugOutputItem::fresh();
    answer.message = "Done.";
    world.conversation->appendChatItem(answer);
    world.conversation->waitForChatChanges();
    // The chat's own list is filled while the main loop is served, so it is awaited separately
    // from the pending changes.
    serveUntil([&] { return world.conversation->debugOutput().size() == 3; });

    world.send("and now the next one");
    serveUntil([&] { return !world.sessions->queries().empty() && !world.tab->agentIsRunning().get(); });

    const auto items = world.items();
    // Three items from before plus the new message: retiring hides or closes an item but does not
    // remove it, so the positions checked below stay the same.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[0].hidden) << "the suggestions of the finished run";
    EXPECT_EQ(items[1].id, monologue);
    EXPECT_FALSE(items[1].active) << "the monologue is closed";
    EXPECT_FALSE(items[1].hidden);
    EXPECT_EQ(items[1].monologue, std::vector<std::string>{"first step"}) << "nothing else of it changes";
    EXPECT_FALSE(items[2].hidden);
    EXPECT_EQ(items[3].message, "and now the next one\n");
    EXPECT_EQ(items[3].owner, DebugOutputItemOwner::user);
}

// Reads through the tab's interface, so the path from the model's snapshot through chatItemOf is
// covered. A hidden item is still listed, with its flag set, and an open monologue reads as
// active.
TEST(ShellSendPathTest, TheTabReadsTheConversationsItemsAsTheChatHoldsThem) {
    ShellWorld world;
    auto agent = DebugOutputItem::fresh();
    agent.message = "Here it is.";
    agent.hidden = true;
    world.conversation->appendChatItem(agent);
    world.conversation->startMonologue("Work");
    world.conversation->waitForChatChanges();
    serveUntil([&] { return world.conversation->debugOutput().size() == 2; });

    const auto items = world.tab->actionManager().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].owner, ChatItemOwner::agent);
    EXPECT_EQ(items[0].message, "Here it is.");
    EXPECT_TRUE(items[0].hidden);
    EXPECT_EQ(items[1].type, ChatItemType::monologue);
    EXPECT_TRUE(items[1].active);
}

// Either an endpoint or a model file is enough to plan with. A key or a model name alone is not,
// and an endpoint set to empty text counts as none.
TEST(ShellSendPathTest, TasksWaitForAnEndpointOrAFile) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::map<std::string, std::string> secrets;
        bool notice;
    };
    const Case cases[] = {
        {"nothing set up", {}, {}, true},
        {"a key alone", {}, {{backend::modelApiKeyAccount, "sk-model-1"}}, true},
        {"a model name alone", {{backend::modelNameKey, "small-model"}}, {}, true},
        {"an empty endpoint", {{backend::modelEndpointKey, ""}}, {}, true},
        {"an endpoint", {{backend::modelEndpointKey, "http://127.0.0.1:9/v1"}}, {}, false},
        {"a GGUF file", {{backend::modelFileKey, "/models/tiny.gguf"}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is built from the case's own maps, so the outcome does not depend on
        // the settings of the machine running the test.
        const llm::Configuration configuration(llm::fixedConfigurationSources(c.settings, c.secrets));
        EXPECT_EQ(missingModelNotice(configuration),
                  c.notice ? std::optional<std::string>(backend::noModelMessage) : std::nullopt);
    }
}

TEST(ShellSendPathTest, ATaskWithoutAModelGetsTheSetupNoticeInsteadOfARun) {
    // Declared before the world because the send path keeps its address: locals are destroyed in
    // reverse order, so the configuration goes last.
    const llm::Configuration nothing(llm::fixedConfigurationSources({}, {}));
    ShellWorld world(&nothing);
    // Reads the items anew at each call, so the same helper serves before and after the second
    // message.
    const auto notices = [&] {
        std::vector<DebugOutputItem> found;
        for (const auto& item : world.items())
            if (item.type.kind == DebugOutputItemKind::modelSetup)
                found.push_back(item);
        return found;
    };
    world.send("open the pricing page");
    auto items = world.items();
    // The user's message is kept even though the task cannot run, and the notice follows it.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].owner, DebugOutputItemOwner::user);
    EXPECT_EQ(items[1].owner, DebugOutputItemOwner::agent);
    EXPECT_EQ(items[1].type.kind, DebugOutputItemKind::modelSetup);
    EXPECT_EQ(items[1].message, backend::noModelMessage);
    EXPECT_EQ(chatItemOf(items[1]).type, ChatItemType::modelSetup) << "the tab reads it as the notice";
    EXPECT_FALSE(world.tab->agentIsRunning().get());
    EXPECT_TRUE(world.sessions->queries().empty()) << "no run starts";

    // The next task retires the notice it finds and gets one of its own: one notice shows at a time.
    world.send("open the pricing page again");
    // The retired notice stays in the list, so the count grows to two while only the second is
    // visible.
    ASSERT_EQ(notices().size(), 2u);
    EXPECT_TRUE(notices()[0].hidden);
    EXPECT_FALSE(notices()[1].hidden);
    EXPECT_TRUE(world.sessions->queries().empty());
}

// Sets the switches through AgentSettings and reads them back through the send path's function,
// which catches a switch wired to the wrong setting.
TEST(ShellSendPathTest, AgentSwitchesFollowTheAgentSettings) {
    test::TempDir dir;
    platform::Settings settings(dir / "settings.json");
    AgentSettings agentSettings(settings);
    struct Case {
        const char* name;
        bool system1, system2, subtasks, twoLevel;
    };
    // Over the three cases each switch takes both values and no two switches share the same
    // sequence: the first runs true, false, true and the second true, false, false. Swapping any
    // two would therefore fail at least one case.
    const Case cases[] = {
        {"defaults kept", true, true, false, false},
        {"everything switched", false, false, true, true},
        {"mixed", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings object is shared by the cases, so each one sets all four switches and
        // leaves nothing over from the case before.
        agentSettings.setIsSystem1Enabled(c.system1);
        agentSettings.setIsSystem2Enabled(c.system2);
        agentSettings.setAllowSubtasks(c.subtasks);
        agentSettings.setUse2LevelPlanner(c.twoLevel);
        const auto send = makeShellSendPath({.agentSettings = &agentSettings});
        const AgentSwitches switches = send->agentSwitches();
        EXPECT_EQ(switches.isSystem1Enabled, c.system1);
        EXPECT_EQ(switches.isSystem2Enabled, c.system2);
        EXPECT_EQ(switches.allowSubtasks, c.subtasks);
        EXPECT_EQ(switches.use2LevelPlanner, c.twoLevel);
    }
    // With every part left out the functions can still be called: the null sign-in manager answers
    // false, and the address test needs no part at all.
    const auto without = makeShellSendPath({});
    EXPECT_FALSE(without->isInternalUser()) << "nobody signed in";
    EXPECT_TRUE(without->isURLLike("example.org"));
    EXPECT_FALSE(without->isURLLike("open the pricing page"));
}

} // namespace
} // namespace kv::app
