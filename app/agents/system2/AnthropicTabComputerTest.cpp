// The front-application check and the end-of-run item of the program's wiring.

#include "app/agents/system2/AnthropicTabComputer.h"

#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/workspace/fake/FakeWorkspace.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kv::app {
namespace {

// The cases differ only in the application list given to the fake. The last field of an entry
// marks the front application, and its process id decides the answer: no front entry at all, or
// one with process id 0, counts as unknown and so as ours.
TEST(AnthropicTabComputer, BrowserIsFrontWhenOursOrUnknown) {
    struct Case {
        const char* name;
        std::vector<platform::RunningApp> apps;
        bool expected;
    };
    // The id self + 1 only has to differ from our own; no such process needs to run, because the
    // list goes straight into the fake workspace.
    const int self = getpid();
    const Case cases[] = {
        {"no front application", {}, true},
        {"ours in front", {{self, "Browser", "browser", true}}, true},
        {"front without a process", {{0, "?", "", true}}, true},
        {"another in front",
         {{self, "Browser", "browser", false}, {self + 1, "Terminal", "term", true}},
         false},
    };
    for (const auto& c : cases) {
        platform::FakeWorkspace workspace;
        workspace.setApps(c.apps);
        EXPECT_EQ(browserIsFrontApplication(workspace), c.expected) << c.name;
    }
}

// With the back-end client the run ends with the result item, whose like posts the feedback with the
// conversation text; without it, with a plain message.
TEST(AnthropicTabComputer, DoneItemIsTheResultItemWithFeedback) {
    ScopedLoggerCapture capture;
    test::StubServer stub;
    testing::FakeAccount account;
    account.signIn("user-7", "dev@example.test");
    KevoltaServer server(account.context(testing::stubConfiguration(stub)));
    stub.setScenario({{"routes", {testing::route("POST", "/staging/system2_event", {{{"status", 200}}})}}});
    // Both passes share one stub and one server. The pass with the client goes first, and the
    // other leaves the loop body before the request count is read, so the expected single request
    // belongs to the first pass.
    for (const bool withServer : {true, false}) {
        SCOPED_TRACE(withServer ? "with the client" : "without");
        ConversationServices services;
        services.scheduler = std::make_shared<testing::ManualScheduler>();
        auto manager = ActionManager::create(services);
        auto chat = anthropicProgramChat(manager, withServer ? &server : nullptr);
        chat.postDoneItem("Done!", "user: hi", "sess-3");
        // The item arrives through background work and chat changes, so both are waited for before
        // the items are read; without this the list could still be empty.
        ASSERT_EQ(platform::backgroundTasks().drainForTests(), platform::BackgroundTasks::Wait::idle);
        manager->waitForChatChanges();
        const auto items = manager->debugOutputManager().items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].message, "Done!");
        EXPECT_EQ(items[0].type.kind,
                  withServer ? DebugOutputItemKind::system2success : DebugOutputItemKind::regular);
        if (!withServer)
            continue;
        // The like is pressed away from the main thread, and the closing drain lets its post reach
        // the stub before the requests are read.
        testing::offMain([&] {
            items[0].type.successActions->yesAction(items[0]);
            manager->waitForChatChanges();
            return platform::backgroundTasks().drainForTests();
        });
        const auto requests = stub.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["json"]["human_feedback"], "human.like");
        EXPECT_EQ(requests[0]["json"]["data"], "user: hi");
        EXPECT_EQ(requests[0]["json"]["session_id"], "sess-3");
        // The items are fetched again because the earlier list is a copy that still says "Done!";
        // the thanks replace the text of the same item.
        EXPECT_EQ(manager->debugOutputManager().items()[0].message, "Glad you liked it! 😊");
    }
}

} // namespace
} // namespace kv::app
