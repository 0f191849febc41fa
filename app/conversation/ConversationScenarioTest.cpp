// A controlling process addresses a tab: the agent's lines and messages reach the tab's published chat
// and, for that process only, the reply notifications; the run ends with the final report and the
// trajectory upload. Everything real but the tab and the back end: the GLib main loop paces the chat,
// a private D-Bus carries the replies and the loopback stub answers the uploads.

#include "app/conversation/ActionManager.h"
#include "app/conversation/SDKCommunicator.h"

#include "app/conversation/testing/FakeTab.h"
#include "app/services/dbus/testing/PrivateBus.h"
#include "app/services/server/KevoltaServer.h"
#include "app/services/server/testing/BackendFixture.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv::app {
namespace {

using testing::FakeTab;
using testing::Listener;
using testing::PrivateBus;
using testing::pumpUntil;
using OrderedJson = nlohmann::ordered_json;

const std::string prefix = "com.kevolta.KevoltaBrowser";

std::vector<std::string> names(const std::vector<ChannelNotification>& notifications) {
    std::vector<std::string> out;
    for (const auto& n : notifications)
        out.push_back(n.name);
    return out;
}

TEST(ConversationScenario, ControllingProcessFollowsARunToItsFinalReport) {
    PrivateBus bus;
    auto browser = bus.connect();
    Listener controller(bus.connect()), bystander(bus.connect());

    test::StubServer stub;
    stub.setScenario({{"routes",
                       {testing::route("POST", "/staging/create_verification_annotation_doc",
                                       {{{"json", {{"docId", "doc-1"}}}}}),
                        testing::route("POST", "/default/s3_annotator_service", {{{"status", 200}}})}}});
    testing::FakeAccount account;
    KevoltaServer server(account.context(testing::stubConfiguration(stub)));

    ConversationServices services;
    services.replies = browser;
    services.server = &server;
    auto tab = FakeTab::make(services);
    tab->setPage("Results", "https://example.org/results", "<document>results</document>");
    tab->setScreenshot(platform::Image(8, 6, {0, 128, 255, 255}));
    // What the command channel does for "open_tab", "record_trajectory" and "query".
    tab->setApiRequest(true);
    tab->setCommandingPeer(controller.uniqueName());
    auto communicator = std::make_shared<SDKCommunicator>("T1", ReplyRoute{browser, controller.uniqueName()});
    communicator->setRecordingTrajectory(true);
    communicator->pendingRequests = {"req-9"};
    communicator->startingTime = platform::systemClock().now();
    tab->setSdkCommunicator(communicator);
    auto& conversation = *tab->actionManager();

    // The agent's run, on a thread of its own.
    conversation.beginRun();
    std::thread agent([&] {
        conversation.startMonologue("Working monologue", std::string("Looking at the page"));
        conversation.addTrajectoryStep("assistant", platform::Image(8, 6), {});
    });
    agent.join();
    ASSERT_TRUE(pumpUntil([&] { return conversation.lastActiveMonologueID().has_value(); }));
    std::thread agentGoesOn([&] {
        conversation.addMonologueMessage({.text = "Scrolling to the results",
                                          .owner = DebugOutputItemOwner::agent,
                                          .type = DebugOutputItemType::of(DebugOutputItemKind::monologue)});
        conversation.logAgentMessage("Found three results");
        conversation.addMonologueMessage({.text = "Here they are.", .owner = DebugOutputItemOwner::agent});
    });
    agentGoesOn.join();

    ASSERT_TRUE(pumpUntil([&] {
        const auto& items = conversation.debugOutput();
        return items.size() == 2 && items[0]->monologue.size() == 3;
    }));
    const auto& items = conversation.debugOutput();
    EXPECT_EQ(items[0]->monologue,
              (std::vector<std::string>{"Looking at the page", "Scrolling to the results",
                                        "I should say: \n Found three results"}));
    EXPECT_EQ(items[1]->message, "Here they are.\n");
    EXPECT_EQ(
        conversation.trajectory().at(0).messages,
        (std::vector<std::string>{"Scrolling to the results", "Found three results", "Here they are."}));

    // The final report, started on the main thread at the end of the run.
    sendFinalImage(tab, {{"step", 3}, {"num_planning_iterations", 1}});
    ASSERT_TRUE(pumpUntil([&] { return !controller.named(prefix + ".tab_completion.T1").empty(); }));

    const auto received = controller.received();
    EXPECT_EQ(names(received),
              (std::vector<std::string>{
                  prefix + ".response", prefix + ".tab_request.T1", // "Found three results"
                  prefix + ".response", prefix + ".tab_request.T1", // "Here they are."
                  prefix + ".response",                             // the final screenshot
                  prefix + ".tab_request.T1", prefix + ".tab_request.T1", prefix + ".completed",
                  prefix + ".tab_request.T1", prefix + ".tab_completion.T1"}));
    EXPECT_EQ(received[0].userInfo["response"], "Found three results");
    EXPECT_EQ(received[1].userInfo["info"], OrderedJson({{"response", "Found three results"}}));
    EXPECT_EQ(received[2].userInfo["response"], "Here they are.");
    EXPECT_TRUE(received[4].userInfo["image"].is_string());
    EXPECT_EQ(received[4].userInfo["response"], "");
    EXPECT_EQ(received[5].userInfo["transition"], true);
    EXPECT_EQ(received[5].userInfo["info"], OrderedJson({{"response", "complete"}}));
    EXPECT_TRUE(received[5].userInfo["image"].is_string());
    EXPECT_FALSE(received[6].userInfo.contains("transition"));
    const auto& completed = received[7].userInfo;
    EXPECT_EQ(completed["response"], "complete");
    EXPECT_EQ(completed["info"]["final_url"], "https://example.org/results");
    EXPECT_EQ(completed["info"]["final_a11y_tree"], "<document>results</document>");
    EXPECT_EQ(completed["info"]["step"], 3);
    EXPECT_EQ(received[8].userInfo["metric"], true);
    EXPECT_TRUE(received[8].userInfo["info"]["response"].get<std::string>().starts_with("total time:"));
    EXPECT_EQ(received[9].userInfo["request_id"], "req-9");
    EXPECT_TRUE(communicator->pendingRequests.empty());

    // Nothing of it reached another process on the bus.
    postReply({browser, std::nullopt}, "marker", OrderedJson::object());
    ASSERT_TRUE(pumpUntil([&] { return !bystander.named("marker").empty(); }));
    EXPECT_EQ(bystander.received().size(), 1u);

    // The planner uploads the run at its end.
    conversation.setCurrentSessionId("session-1");
    std::thread planner(
        [&] { conversation.uploadVerificationAndTrajectory(conversation.currentSessionId()); });
    planner.join();
    std::vector<std::string> paths;
    for (const auto& request : stub.requests())
        paths.push_back(request["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/staging/create_verification_annotation_doc",
                                               "/default/s3_annotator_service"}));
    EXPECT_EQ(stub.requests()[1]["json"]["messages"].size(), 1u);
}

} // namespace
} // namespace kv::app
