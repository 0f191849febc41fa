/*
 * Tests how posts from a bus client become browser actions, settings changes and replies. A
 * Fixture wires the handler to a fake browser, real settings and a private bus. A test hands in a
 * dictionary, runs the queued tasks, then reads the fake browser's journal, the captured log and
 * the notifications that reached two listeners. Effects on the browser wait in the queue until
 * runTasks, and replies still have to cross the bus after that, so checks on them go through
 * pumpUntil or settle. The later tables also call the conversion, settings, key and reply
 * functions directly.
 */
#include "app/shell/ExternalCommandHandler.h"

#include "app/conversation/SDKCommunicator.h"
#include "app/services/AgentSettings.h"
#include "app/services/Logger.h"
#include "app/services/dbus/testing/PrivateBus.h"
#include "app/shell/ExternalCommandService.h"
#include "app/shell/testing/FakeChannelBrowser.h"
#include "platform/core/GVariantPtr.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace kv::app {
namespace {

using testing::FakeChannelBrowser;
using testing::FakeChannelTab;
using testing::Journal;
using testing::Listener;
using testing::PrivateBus;
using testing::pumpUntil;

// The fixture gives this to the handler as its channel key, and posts that should pass the key
// check send it back as "token". Any different text serves as a wrong key.
constexpr const char* key = "k3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3y";
// The uid the handler takes for its own. A test makes a foreign caller by giving a peer another
// value, such as us + 1, in uids.
constexpr uid_t us = 1000;

// The handler over a fake browser, real agent settings, and reply channels on a private bus; tasks
// wait in a queue until the test runs them.
struct Fixture {
    // Declared first because the connections below come from it; members are destroyed in reverse
    // order, so the bus also goes last of all.
    PrivateBus bus;
    // The connection that replies leave from, separate from both listeners, so that a reply has to
    // travel over the bus to be seen.
    std::shared_ptr<NotificationChannel> browserSide = bus.connect();
    Listener client{bus.connect()};
    // A peer other than the requester. Anything that arrives here shows that a reply went further
    // than the one it was meant for.
    Listener bystander{bus.connect()};
    test::TempDir dir;
    platform::Settings store{dir / "settings.json", platform::Settings::Options{std::chrono::hours(1)}};
    NotificationCenter notifications;
    // Built from the store and the notification center, so both must stay declared above it.
    AgentSettings settings{store, notifications};
    Journal journal;
    // Writes its own events and those of its tabs to the one journal, so a test can compare their
    // order across tabs and browser as a single list.
    std::shared_ptr<FakeChannelBrowser> browser = std::make_shared<FakeChannelBrowser>(journal);
    // Takes the place of a main loop. Work stays here until a test asks for it, which lets a test
    // fill the queue or look at its length.
    std::deque<std::function<void()>> tasks;
    // Users by bus name. A peer without an entry counts as the handler's own user, so only the
    // tests about foreign callers fill this.
    std::map<std::string, uid_t> uids;
    std::vector<DesktopTask> desktopTasks;
    // Optional so that the constructor body can build it once the other members exist. It comes
    // last so that it is destroyed first, before the members its callbacks reach through this.
    std::optional<ExternalCommandHandler> handler;

    Fixture() {
        // The callbacks capture this, so a Fixture must stay where it was built; a copy or a moved
        // one would keep callbacks that point at the first object.
        handler.emplace(
            ExternalCommandServices{
                .post = [this](std::function<void()> task) { tasks.push_back(std::move(task)); },
                .currentBrowser = [this] { return browser; },
                .settings = &settings,
                .makeCommunicator =
                    [this](const std::string& id, const std::string& peer) {
                        // Each communicator is tied to the peer it was made for, which is how a
                        // reply finds the requester alone.
                        return std::make_shared<SDKCommunicator>(id, ReplyRoute{browserSide, peer});
                    },
                .callerUid = [this](const std::string& peer) -> std::expected<uid_t, std::string> {
                    // Looked up at each call, so a test may change a peer's user between two
                    // posts.
                    if (auto found = uids.find(peer); found != uids.end())
                        return found->second;
                    return us;
                },
                .ownUid = us,
                .runDesktopTask =
                    [this](DesktopTask task, DesktopTaskDone done) {
                        // Records the task and calls done before returning, so no test has to wait
                        // for a run to end. The message "pressed" is what DesktopTaskTable later
                        // finds in the reply.
                        desktopTasks.push_back(task);
                        done(agent::OutcomeV2::make(agent::OutcomeType::success, {"pressed"}));
                    },
            },
            key);
    }

    // Posts as the client and drains the queue. The verdict is dropped, so tests that care whether
    // a post was taken call receive themselves and decide when the tasks run.
    void post(ChannelUserInfo info) {
        handler->receive({client.uniqueName(), std::move(info)});
        runTasks();
    }
    // Runs until the queue is empty, including tasks that earlier ones add while they run.
    void runTasks() {
        while (!tasks.empty()) {
            // Taken out of the queue before it runs, so a task that posts more work changes the
            // queue without touching itself.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    // The tab id ends the notification's name, so "T" picks out replies about T alone. The list
    // grows over the whole test: after an open and a close of T it holds two entries.
    std::vector<ChannelNotification> completions(const std::string& tabId) {
        return client.named("com.kevolta.KevoltaBrowser.tab_completion." + tabId);
    }
    // Lets replies already handed to the main context reach the bus and the listeners.
    void settle() {
        browserSide->flush();
        // The condition never holds, so this waits the full 100 ms. Use it before checking that
        // something did not arrive, since there is no event to wait for then.
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }
};

// The client chooses both ids. The tab id addresses the tab in later posts, and the request id
// comes back in the acknowledgement.
ChannelUserInfo open(const std::string& tab, const std::string& request) {
    return {{"command", std::string("open_tab")}, {"tab_id", tab}, {"request_id", request}};
}

TEST(ExternalCommandHandler, OpenTabAcknowledgesToTheRequesterOnly) {
    Fixture f;
    f.post(open("T", "R1"));
    ASSERT_EQ(f.browser->tabs.size(), 1u);
    EXPECT_TRUE(f.browser->tabs[0]->isBlank);
    EXPECT_TRUE(f.browser->tabs[0]->apiRequest);
    // The tab remembers who opened it; QueryPreparesTheRepliesOfItsRequest relies on the same
    // field.
    EXPECT_EQ(f.browser->tabs[0]->commandingPeer, f.client.uniqueName());
    ASSERT_TRUE(pumpUntil([&] { return f.completions("T").size() == 1; }));
    const auto acks = f.completions("T");
    const auto& ack = acks[0];
    EXPECT_EQ(ack.userInfo["request_id"], "R1");
    EXPECT_TRUE(ack.userInfo["timestamp"].is_number_float());
    // With nothing to report the key is still there and holds an empty object, not null.
    EXPECT_EQ(ack.userInfo["info"], nlohmann::ordered_json::object());
    // Leaves time for a stray copy to reach the bystander; checked at once, the empty list would
    // prove little.
    f.settle();
    EXPECT_TRUE(f.bystander.received().empty()) << "replies are not broadcast";
}

// Each row is one post after "open_tab" T/R0 has run; the journal and the replies show what it did.
TEST(ExternalCommandHandler, CommandTable) {
    struct Case {
        const char* name;
        ChannelUserInfo info;
        std::vector<std::string> events;      // after the open
        std::vector<std::string> completions; // request ids acknowledged to T after R0
        // Compared as a whole list, so an extra error line fails a row just as a missing one does.
        std::vector<std::string> errors;
    };
    // Shared by the close, always and query rows. Recording for an unknown tab logs no error, so
    // its row leaves this out.
    const std::string tabs = "tab with sdk communicator id X not found";
    // An unknown command, or one that lacks a key, is skipped while its message still goes to the
    // open tab: "dance" with "hi" ends in "tab1 send hi". A failed key check ends the whole post,
    // so "record_trajectory" with the token "nope" sends nothing. A missing token and a wrong one
    // log different lines. In the row with both a query and a message, the tab is marked not blank
    // twice before q and then m are sent, so the sends come after both marks.
    const Case cases[] = {
        {"no user info", {}, {}, {}, {}},
        {"command without its keys; the message still runs",
         {{"command", std::string("close_tab")},
          {"tab_id", std::string("T")},
          {"message", std::string("hi")}},
         {"tab1 not blank", "tab1 send hi"},
         {},
         {}},
        {"unsupported command; the message still runs",
         {{"command", std::string("dance")}, {"message", std::string("hi")}},
         {"tab1 not blank", "tab1 send hi"},
         {},
         {}},
        {"command of another type reads as absent",
         {{"command", std::int64_t(3)}, {"tab_id", std::string("T")}, {"request_id", std::string("R")}},
         {},
         {},
         {}},
        {"protected command without the key drops the message too",
         {{"command", std::string("always_run_system_2")},
          {"tab_id", std::string("T")},
          {"request_id", std::string("R")},
          {"message", std::string("hi")}},
         {},
         {},
         {"refused always_run_system_2 without the channel key"}},
        {"protected command with a wrong key drops the message too",
         {{"command", std::string("record_trajectory")},
          {"tab_id", std::string("T")},
          {"request_id", std::string("R")},
          {"token", std::string("nope")},
          {"message", std::string("hi")}},
         {},
         {},
         {"unauthorized personal trying to access record_trajectory"}},
        {"protected command with the key",
         {{"command", std::string("always_run_system_2")},
          {"tab_id", std::string("T")},
          {"request_id", std::string("R2")},
          {"token", std::string(key)}},
         {"tab1 always system 2"},
         {"R2"},
         {}},
        {"close of an unknown tab",
         {{"command", std::string("close_tab")},
          {"tab_id", std::string("X")},
          {"request_id", std::string("R")}},
         {},
         {},
         {tabs}},
        {"always of an unknown tab",
         {{"command", std::string("always_run_system_2")},
          {"tab_id", std::string("X")},
          {"request_id", std::string("R")},
          {"token", std::string(key)}},
         {},
         {},
         {tabs}},
        {"query of an unknown tab",
         {{"command", std::string("query")},
          {"tab_id", std::string("X")},
          {"request_id", std::string("R")},
          {"query", std::string("q")}},
         {},
         {},
         {tabs}},
        {"record of an unknown tab is silent",
         {{"command", std::string("record_trajectory")},
          {"tab_id", std::string("X")},
          {"request_id", std::string("R")},
          {"token", std::string(key)}},
         {},
         {},
         {}},
        {"query sends to its tab without acknowledging",
         {{"command", std::string("query")},
          {"tab_id", std::string("T")},
          {"request_id", std::string("R3")},
          {"query", std::string("q")}},
         {"tab1 not blank", "tab1 send q"},
         {},
         {}},
        {"close acknowledges, then closes",
         {{"command", std::string("close_tab")},
          {"tab_id", std::string("T")},
          {"request_id", std::string("R4")}},
         {"close tab1"},
         {"R4"},
         {}},
        {"command, settings and send in that order",
         {{"command", std::string("query")},
          {"tab_id", std::string("T")},
          {"request_id", std::string("R5")},
          {"query", std::string("q")},
          {"message", std::string("m")}},
         {"tab1 not blank", "tab1 not blank", "tab1 send q", "tab1 send m"},
         {},
         {}},
        {"reset without a message does nothing", {{"reset", true}}, {}, {}, {}},
        {"reset with a message clears the chat first",
         {{"reset", true}, {"message", std::string("m")}},
         {"tab1 not blank", "tab1 clear chat", "tab1 send m"},
         {},
         {}},
        {"test_env without the key drops the post",
         {{"test_env", std::string("local")}, {"message", std::string("m")}},
         {},
         {},
         {"refused a change of the back-end environment without the channel key"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, so tabs, settings and replies of one row cannot reach the
        // next.
        Fixture f;
        f.post(open("T", "R0"));
        // Drops what the opening post wrote, so the journal starts with the row's own events.
        f.journal.events.clear();
        // Starts after the open for the same reason: lines logged by the setup stay out of the
        // comparison.
        ScopedLoggerCapture log;
        // The empty row stands for a post that carries no dictionary and is sent as nullopt. A new
        // row that uses none of these four keys would also lose its dictionary here, so extend the
        // condition along with the table.
        if (c.info.contains("command") || c.info.contains("message") || c.info.contains("reset") ||
            c.info.contains("test_env"))
            f.post(c.info);
        else
            f.handler->receive({f.client.uniqueName(), std::nullopt}), f.runTasks();
        EXPECT_EQ(f.journal.events, c.events);
        EXPECT_EQ(log.texts(LogLevel::error), c.errors);
        // Many rows expect no acknowledgement, and only a wait can show that none is on its way.
        f.settle();
        std::vector<std::string> acknowledged;
        // R0 belongs to the open that set up the tab, so it is left out and the list holds the
        // row's replies alone.
        for (const auto& n : f.completions("T"))
            if (n.userInfo["request_id"] != "R0")
                acknowledged.push_back(n.userInfo["request_id"]);
        EXPECT_EQ(acknowledged, c.completions);
        EXPECT_TRUE(f.bystander.received().empty());
    }
}

TEST(ExternalCommandHandler, CloseSendsTheAcknowledgementBeforeTheTabGoes) {
    Fixture f;
    f.post(open("T", "R0"));
    bool acknowledgedBeforeClose = false;
    // Runs while the tab is being closed and pumps the bus from there. Two completions must
    // already be on their way, R0 from the open and R from the close. If the reply were sent only
    // after the close, the wait would run out and the flag would stay false.
    f.browser->onClose = [&] {
        acknowledgedBeforeClose = pumpUntil([&] { return f.completions("T").size() == 2; });
    };
    f.post({{"command", std::string("close_tab")},
            {"tab_id", std::string("T")},
            {"request_id", std::string("R")}});
    EXPECT_TRUE(acknowledgedBeforeClose);
    EXPECT_TRUE(f.browser->tabs.empty());
}

TEST(ExternalCommandHandler, QueryPreparesTheRepliesOfItsRequest) {
    Fixture f;
    f.post(open("T", "R0"));
    auto communicator = f.browser->tabs[0]->communicator();
    // A leftover request shows that a query replaces the list instead of adding to it: "old" gives
    // way to R1, and the result is not "old" and R1 together.
    communicator->pendingRequests = {"old"};
    f.post({{"command", std::string("query")},
            {"tab_id", std::string("T")},
            {"request_id", std::string("R1")},
            {"query", std::string("q")}});
    EXPECT_EQ(communicator->pendingRequests, std::vector<std::string>{"R1"});
    EXPECT_TRUE(communicator->startingTime.has_value());
    EXPECT_EQ(f.browser->tabs[0]->commandingPeer, f.client.uniqueName()) << "replies stay with the opener";
}

TEST(ExternalCommandHandler, RecordTrajectoryLetsTheMessageEchoThrough) {
    Fixture f;
    f.post(open("T", "R0"));
    // Sent before recording starts, so its echo must be missing from the count below.
    f.post({{"message", std::string("before")}});
    f.post({{"command", std::string("record_trajectory")},
            {"tab_id", std::string("T")},
            {"request_id", std::string("R1")},
            {"token", std::string(key)}});
    f.post({{"message", std::string("after")}});
    // Waits for the echo of "after" and for two completions, R0 from the open and R1 from the
    // recording command.
    ASSERT_TRUE(pumpUntil([&] {
        return f.client.named("com.kevolta.KevoltaBrowser.tab_request.T").size() == 1 &&
               f.completions("T").size() == 2;
    }));
    // One echo is already there; the extra wait gives a second one, from "before", the chance to
    // turn up and fail the count.
    f.settle();
    const auto echoes = f.client.named("com.kevolta.KevoltaBrowser.tab_request.T");
    ASSERT_EQ(echoes.size(), 1u) << "only while the trajectory is recorded";
    // The echo puts "query:" in front of the text, so "after" comes back as "query:after".
    EXPECT_EQ(echoes[0].userInfo["info"]["response"], "query:after");
    EXPECT_EQ(echoes[0].userInfo["metric"], true);
}

TEST(ExternalCommandHandler, APostOfAnotherUserIsRefusedWhole) {
    Fixture f;
    f.uids[f.client.uniqueName()] = us + 1;
    ScopedLoggerCapture log;
    // The verdict comes from receive itself, before any queued task has run.
    EXPECT_EQ(f.handler->receive({f.client.uniqueName(), open("T", "R")}), PostVerdict::refused);
    // No connection has to stand behind this name, because the handler learns the user from
    // callerUid alone. This time a bare message is tried, so the refusal is shown for a command
    // and for a message.
    f.uids[":1.999"] = us + 2;
    EXPECT_EQ(f.handler->receive({":1.999", ChannelUserInfo{{"message", std::string("m")}}}),
              PostVerdict::refused);
    // Runs whatever a refused post might have queued; without this, the missing tab would prove
    // nothing.
    f.runTasks();
    EXPECT_TRUE(f.browser->tabs.empty());
    EXPECT_TRUE(log.contains("refused a post of another user"));
}

// A client posting in a loop once took the browser to 5 GB: posts are shed while earlier ones wait,
// and clients hold a bounded number of tabs.
TEST(ExternalCommandHandler, AFloodIsShedAndClientTabsAreBounded) {
    Fixture f;
    const ChannelUserInfo message{{"message", std::string("m")}};
    std::size_t accepted = 0;
    // Nothing drains the queue inside the loop, so it only grows until the handler answers busy.
    while (f.handler->receive({f.client.uniqueName(), message}) == PostVerdict::accepted)
        ++accepted;
    EXPECT_EQ(accepted, maxPendingTasks / 2) << "a message queues two tasks";
    EXPECT_EQ(f.tasks.size(), maxPendingTasks);
    f.runTasks();
    EXPECT_EQ(f.handler->receive({f.client.uniqueName(), message}), PostVerdict::accepted)
        << "once the queue has drained, posts are taken again";
    f.runTasks();

    // Queues a single task where a message queues two, so the count of accepted posts below is the
    // full maxPendingTasks and not half of it.
    const ChannelUserInfo desktopTask{{"command", std::string("desktop_task")},
                                      {"token", std::string(key)},
                                      {"tab_id", std::string("D")},
                                      {"request_id", std::string("R")},
                                      {"instruction", std::string("Press the button once")}};
    accepted = 0;
    // The first condition ends the loop after one post too many if the handler never answers busy,
    // so the test fails instead of running forever.
    while (accepted <= maxPendingTasks &&
           f.handler->receive({f.client.uniqueName(), desktopTask}) == PostVerdict::accepted)
        ++accepted;
    EXPECT_EQ(accepted, maxPendingTasks) << "desktop tasks wait in the same bounded queue";
    f.runTasks();

    // None of these opens has run yet, so no tab exists when the next one is refused; the handler
    // must count an open when it takes it.
    for (std::size_t i = 0; i < maxClientTabs; ++i) {
        const std::string id = "T" + std::to_string(i);
        ASSERT_EQ(f.handler->receive({f.client.uniqueName(), open(id, "R" + id)}), PostVerdict::accepted);
    }
    EXPECT_EQ(f.handler->receive({f.client.uniqueName(), open("one-more", "R")}), PostVerdict::busy)
        << "tabs still being opened count";
    f.runTasks();
    EXPECT_EQ(f.browser->tabs.size(), maxClientTabs);
    // The same refusal again, this time with the tabs really open, so running the opens must not
    // free their places.
    EXPECT_EQ(f.handler->receive({f.client.uniqueName(), open("one-more", "R")}), PostVerdict::busy);
    // Closing one tab gives its place back, and the open that was just refused is taken.
    f.post({{"command", std::string("close_tab")},
            {"tab_id", std::string("T0")},
            {"request_id", std::string("C")}});
    EXPECT_EQ(f.handler->receive({f.client.uniqueName(), open("one-more", "R")}), PostVerdict::accepted);
}

// A client posting messages just under the bus's bound for one once held 450 MB queued and kept another
// client waiting minutes: the queue holds a few such posts; past them every post, of any client, is
// shed until they have run.
TEST(ExternalCommandHandler, LargePostsAreShedByTheBytesTheyQueue) {
    Fixture f;
    const ChannelUserInfo message{{"message", std::string(1000, 'm')}};
    // The size is passed to receive as a separate number, so the test can claim nearly the largest
    // post while its text has only 1000 characters.
    const std::size_t large = maxPostBytes - 1;
    std::size_t accepted = 0;
    // Stops one past the task bound at the latest, so a byte limit that never takes hold shows up
    // as a wrong count and not as an endless loop.
    while (accepted <= maxPendingTasks &&
           f.handler->receive({f.client.uniqueName(), message, large}) == PostVerdict::accepted)
        ++accepted;
    // Whole division, because only complete posts are taken: with room for 10 bytes and posts of
    // 3, three would fit and the fourth would be shed.
    EXPECT_EQ(accepted, maxPendingBytes / large);
    EXPECT_EQ(f.handler->receive({f.bystander.uniqueName(), message, 100}), PostVerdict::busy);
    f.runTasks();
    EXPECT_EQ(f.handler->receive({f.bystander.uniqueName(), message, 100}), PostVerdict::accepted)
        << "the bytes are given back once their tasks have run";
    EXPECT_EQ(f.handler->receive({f.client.uniqueName(), message, large}), PostVerdict::accepted);
    f.runTasks();
}

TEST(ExternalCommandHandler, TheKeyIsNeverLogged) {
    Fixture f;
    f.post(open("T", "R0"));
    ScopedLoggerCapture log;
    const std::string wrong = "wrong-key-that-must-not-be-logged";
    f.post({{"command", std::string("record_trajectory")},
            {"tab_id", std::string("T")},
            {"request_id", std::string("R")},
            {"token", wrong}});
    f.post({{"command", std::string("record_trajectory")},
            {"tab_id", std::string("T")},
            {"request_id", std::string("R")},
            {"token", std::string(key)}});
    // Shows that the wrong token did produce a log line, so the two checks after it look at a log
    // that had the chance to leak. They cover the refused token and the accepted one.
    EXPECT_TRUE(log.contains("invalid internal key"));
    EXPECT_FALSE(log.contains(wrong));
    EXPECT_FALSE(log.contains(key));
}

// planner_mode and the five other keys; a query reads "s1_subtask" as any other mode.
TEST(ExternalCommandHandler, RequestSettingsTable) {
    struct Expect {
        bool use2Level, system1, system2;
        System2AgentOption option;
    };
    struct Case {
        const char* name;
        const char* mode;
        // Says whether the caller knows "s1_subtask" as a mode. With unknown, the text is treated
        // like "fancy": false, true, true and the orvane option.
        SubtaskPlannerMode subtask;
        Expect expected;
    };
    const Case cases[] = {
        {"s0", "s0", SubtaskPlannerMode::known, {false, true, true, System2AgentOption::none}},
        {"s1", "s1", SubtaskPlannerMode::known, {true, false, false, System2AgentOption::none}},
        {"s1_subtask in a message",
         "s1_subtask",
         SubtaskPlannerMode::known,
         {false, false, true, System2AgentOption::s1worker}},
        {"s1_subtask in a query",
         "s1_subtask",
         SubtaskPlannerMode::unknown,
         {false, true, true, System2AgentOption::orvane}},
        {"any other text",
         "fancy",
         SubtaskPlannerMode::known,
         {false, true, true, System2AgentOption::orvane}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Starts at none, so rows that expect s1worker or orvane must see the option change.
        f.settings.setAdminSystem2Option(System2AgentOption::none);
        // Each switch starts as the opposite of what the row expects, so a mode that leaves one
        // untouched fails. For "s1", use2Level starts false and must end true, while both systems
        // start true and must end false.
        f.settings.setUse2LevelPlanner(!c.expected.use2Level);
        f.settings.setIsSystem1Enabled(!c.expected.system1);
        f.settings.setIsSystem2Enabled(!c.expected.system2);
        applyRequestSettings({{"planner_mode", std::string(c.mode)}}, c.subtask, f.settings);
        EXPECT_EQ(f.settings.use2LevelPlanner(), c.expected.use2Level);
        EXPECT_EQ(f.settings.isSystem1Enabled(), c.expected.system1);
        EXPECT_EQ(f.settings.isSystem2Enabled(), c.expected.system2);
        EXPECT_EQ(f.settings.adminSystem2Option(), c.expected.option);
    }
}

TEST(ExternalCommandHandler, LimitsAndSwitchesTable) {
    struct Case {
        const char* name;
        ChannelUserInfo info;
        std::int64_t parallelism, steps;
        bool subtasks, replan;
        // One line for each value that was taken, none for a value that was ignored. The first row
        // shows a fixed order, subtasks, parallelism, steps, replan, which differs from the order
        // in its dictionary.
        std::vector<std::string> infoLines;
    };
    // Rows with ignored values expect 5, 200, false and true, which is what fresh settings hold.
    // Values are not converted between types: the text "3" is no number, and the integer 0 is not
    // false. Zero and negative differ too, as 0 replaces the 5 while -1 leaves it.
    const Case cases[] = {
        {"numbers and switches",
         {{"max_parallelism", std::int64_t(3)},
          {"max_steps", std::int64_t(40)},
          {"allow_parallel_browsing", true},
          {"allow_replan", false}},
         3,
         40,
         true,
         false,
         {"API allowSubtasks: true", "API selected maxParallelism: 3", "API maxSteps: 40",
          "API allowReplan: false"}},
        {"max_parallelism as text is ignored",
         {{"max_parallelism", std::string("3")}},
         5,
         200,
         false,
         true,
         {}},
        {"negative limits are ignored",
         {{"max_parallelism", std::int64_t(-1)}, {"max_steps", std::int64_t(-5)}},
         5,
         200,
         false,
         true,
         {}},
        {"zero parallelism means no limit and is kept",
         {{"max_parallelism", std::int64_t(0)}},
         0,
         200,
         false,
         true,
         {"API selected maxParallelism: 0"}},
        {"switches of another type are ignored",
         {{"allow_parallel_browsing", std::string("true")}, {"allow_replan", std::int64_t(0)}},
         5,
         200,
         false,
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ScopedLoggerCapture log;
        applyRequestSettings(c.info, SubtaskPlannerMode::known, f.settings);
        EXPECT_EQ(f.settings.maxParallelism(), c.parallelism);
        EXPECT_EQ(f.settings.adminMaxSteps(), c.steps);
        EXPECT_EQ(f.settings.allowSubtasks(), c.subtasks);
        EXPECT_EQ(f.settings.adminAllowReplan(), c.replan);
        EXPECT_EQ(log.texts(LogLevel::info), c.infoLines);
    }
}

TEST(ExternalCommandHandler, UnknownTestEnvironmentMeansProductionAndIsAnnouncedOnce) {
    Fixture f;
    // Starts away from production, so that falling back to it is a real change and gets announced.
    f.settings.setAdminTestEnv(TestEnvironment::local);
    std::vector<std::any> announced;
    auto observation =
        f.notifications.addObserver(std::string(AgentSettings::testEnvChangedNotification),
                                    [&](const Notification& n) { announced.push_back(n.object); });
    // "moon" names no environment. The token is needed because a post with "test_env" and no key
    // is dropped, as CommandTable shows.
    f.post({{"test_env", std::string("moon")}, {"token", std::string(key)}, {"message", std::string("m")}});
    // The result is not used, since the size check below fails by itself when nothing was
    // announced.
    pumpUntil([&] { return !announced.empty(); }, std::chrono::seconds(2));
    EXPECT_EQ(f.settings.adminTestEnv(), TestEnvironment::production);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(std::any_cast<TestEnvironment>(announced[0]), TestEnvironment::production);
}

// What each wire type reads as.
TEST(ExternalCommandHandler, WireTypeTable) {
    struct Case {
        const char* name;
        // The g_variant_new functions return a floating reference. The loop sinks each one once
        // and then owns it, so a row's value must not be used again after its turn.
        GVariant* value;
        ChannelValue expected;
    };
    // Integers of every width widen to 64 signed bits, so 4000000000 stays positive although it is
    // too large for 32 signed bits. The largest unsigned 64-bit value does not fit and becomes the
    // "other" value instead of wrapping to -1. A double is not turned into an integer, even when
    // it is a whole 3.0.
    const Case cases[] = {
        {"s", g_variant_new_string("x"), std::string("x")},
        {"b", g_variant_new_boolean(TRUE), true},
        {"y", g_variant_new_byte(7), std::int64_t(7)},
        {"n", g_variant_new_int16(-7), std::int64_t(-7)},
        {"q", g_variant_new_uint16(65535), std::int64_t(65535)},
        {"i", g_variant_new_int32(-70000), std::int64_t(-70000)},
        {"u", g_variant_new_uint32(4000000000u), std::int64_t(4000000000)},
        {"x", g_variant_new_int64(-5), std::int64_t(-5)},
        {"t", g_variant_new_uint64(5), std::int64_t(5)},
        {"t above the signed range", g_variant_new_uint64(G_MAXUINT64), OtherChannelValue{}},
        {"d", g_variant_new_double(3.0), OtherChannelValue{}},
        {"o", g_variant_new_object_path("/x"), OtherChannelValue{}},
        {"as", g_variant_new_strv(nullptr, 0), OtherChannelValue{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = platform::sinkGVariant(c.value);
        EXPECT_EQ(channelValueOf(owned.get()), c.expected);
    }
    // The builder takes over the floating values added to it, and its end returns one more
    // floating reference, so only the finished dictionary is sunk here.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "max_parallelism", g_variant_new_uint32(4));
    g_variant_builder_add(&builder, "{sv}", "query", g_variant_new_int32(1));
    auto dictionary = platform::sinkGVariant(g_variant_builder_end(&builder));
    const auto info = ChannelUserInfo::fromVariant(dictionary.get());
    EXPECT_EQ(info.integer("max_parallelism"), 4);
    EXPECT_EQ(info.text("query"), std::nullopt) << "a value of another type reads as absent";
}

TEST(ExternalCommandHandler, KeyComparison) {
    struct Case {
        const char* offered;
        const char* key;
        bool match;
    };
    // A shared beginning is not enough in either direction: "ab" and "abcd" both fail against
    // "abc".
    const Case cases[] = {
        {"abc", "abc", true},   {"abd", "abc", false}, {"ab", "abc", false},
        {"abcd", "abc", false}, {"", "", false},       {"abc", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(channelKeysMatch(c.offered, c.key), c.match) << c.offered << " vs " << c.key;
}

// A desktop task needs the channel key, an instruction and a type that runs a loop; its outcome
// comes back on the reply channel it names.
TEST(ExternalCommandHandler, DesktopTaskTable) {
    struct Case {
        const char* name;
        ChannelUserInfo info;
        // Empty means that no task may reach the runner; otherwise this is the agent type the
        // runner must be given.
        std::optional<agent::AgentType> ran;
        std::optional<int> maxSteps;
    };
    // Builds a post that lacks only the token, then adds the row's entries, so each row shows just
    // what sets it apart.
    const auto task = [](std::map<std::string, ChannelValue> extra) {
        ChannelUserInfo info = {{"command", std::string("desktop_task")},
                                {"tab_id", std::string("D")},
                                {"request_id", std::string("R9")},
                                {"instruction", std::string("Press the button once")}};
        for (auto& [name, value] : extra)
            info.set(name, value);
        return info;
    };
    const Case cases[] = {
        {"with the key: the runner by default", task({{"token", std::string(key)}}),
         agent::AgentType::Orvane0, std::nullopt},
        {"the graph-search agent with a step limit",
         task({{"token", std::string(key)},
               {"agent_type", std::string("Orvane")},
               {"max_steps", std::int64_t(4)}}),
         agent::AgentType::Orvane, 4},
        {"without the key: nothing", task({}), std::nullopt, std::nullopt},
        {"a type that runs no loop: nothing",
         task({{"token", std::string(key)}, {"agent_type", std::string("Search")}}), std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.post(c.info);
        // For a refused row there is no reply to wait for, so the check ends with the runner never
        // being called.
        if (!c.ran) {
            EXPECT_TRUE(f.desktopTasks.empty());
            continue;
        }
        ASSERT_EQ(f.desktopTasks.size(), 1u);
        EXPECT_EQ(f.desktopTasks[0].instruction, "Press the button once");
        EXPECT_EQ(f.desktopTasks[0].agentType, *c.ran);
        EXPECT_EQ(f.desktopTasks[0].maxSteps, c.maxSteps);
        // The reply is named after the tab id "D" although no tab was opened under it; here the id
        // only picks the channel the client listens on.
        ASSERT_TRUE(pumpUntil([&] { return f.completions("D").size() == 1; }));
        const auto reply = f.completions("D")[0].userInfo;
        EXPECT_EQ(reply["request_id"], "R9");
        EXPECT_EQ(reply["info"]["result"], "Success");
        EXPECT_EQ(reply["info"]["messages"], nlohmann::json::array({"pressed"}));
    }
}

// A desktop task's completion carries what its program returned, in the JSON form a client reads.
TEST(ExternalCommandHandler, DesktopTaskReplyTable) {
    using agent::OutcomeType;
    using agent::Value;
    using nlohmann::json;
    struct Case {
        const char* name;
        std::shared_ptr<agent::OutcomeV2> outcome;
        json info;
    };
    const agent::Dictionary price{{"item", Value("Red lamp")}, {"price", Value(12)}};
    // The result text follows the outcome type and its case varies: "done", but "Success" and
    // "Failure". When nothing was returned, the "value" key is missing altogether and is not null.
    const Case cases[] = {
        {"a returned text",
         agent::OutcomeV2::make(OutcomeType::done, {}, Value("pressed"), "String"),
         {{"result", "done"}, {"messages", json::array()}, {"value", "pressed"}}},
        {"a returned dictionary",
         agent::OutcomeV2::make(OutcomeType::success, {"read"}, Value(price)),
         {{"result", "Success"}, {"messages", {"read"}}, {"value", {{"item", "Red lamp"}, {"price", 12}}}}},
        {"a value without a JSON form is its text",
         agent::OutcomeV2::make(OutcomeType::success, {}, Value(std::numeric_limits<double>::infinity())),
         {{"result", "Success"}, {"messages", json::array()}, {"value", "inf"}}},
        {"nothing returned: no value",
         agent::OutcomeV2::make(OutcomeType::failure, {"no button"}),
         {{"result", "Failure"}, {"messages", {"no button"}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::parse(desktopTaskReply(*c.outcome).dump()), c.info) << c.name;
}

} // namespace
} // namespace kv::app
