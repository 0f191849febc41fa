/*
 * Drives a tab's send path with doubles in place of the agents, the accessibility tree, the web
 * view and the timers. SendWorld builds the tab and its environment; a test sets its fields, sends
 * a text, serves the GLib main loop until the send path reports done, and then reads what
 * SessionDouble and the conversation log recorded. Settings are read through lambdas when the send
 * path asks for them, so they must be in place before the message goes out. Sessions run on the
 * agent queue's own thread, so a test waits for a recorded session or an idle tab before it checks
 * the outcome.
 */
#include "app/browser/AgentLauncher.h"

#include "app/browser/Browser.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "platform/core/Base64.h"
#include "platform/core/MainActor.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// The agents as the send path sees them: records what it was asked; a session may be held running
// until the test releases it or its token is cancelled.
class SessionDouble final : public AgentSessions {
public:
    // The request is recorded before the wait, so a test can see that a run has begun while it is
    // still held here. With hold unset the method returns at once and the run is over.
    void performSession(BrowserTab&, const SessionRequest& request,
                        const platform::CancellationToken& token) override {
        std::unique_lock lock(mutex_);
        sessions.push_back(request);
        changed_.notify_all();
        // Cancelling the token does not signal changed_, so the wait times out after 5 ms to look
        // at it again; release() does signal and ends the wait sooner.
        while (hold && !released && !token.isCancelled())
            changed_.wait_for(lock, 5ms);
    }
    void runVisionAgent(BrowserTab&, const VisionRequest& request,
                        const platform::CancellationToken& token) override {
        std::unique_lock lock(mutex_);
        visions.push_back(request);
        changed_.notify_all();
        while (hold && !released && !token.isCancelled())
            changed_.wait_for(lock, 5ms);
    }
    // Takes no lock, so this call and the tests' reads of explained must come on one thread.
    void explainBestMatch(BrowserTab&, const SavedAction& action) override {
        explained.push_back(action.title);
    }

    // released is not set back, so sessions started afterwards run straight through even while
    // hold is still true; the third task of the refusal test depends on that.
    void release() {
        std::lock_guard lock(mutex_);
        released = true;
        changed_.notify_all();
    }
    std::size_t sessionCount() {
        std::lock_guard lock(mutex_);
        return sessions.size();
    }
    std::size_t visionCount() {
        std::lock_guard lock(mutex_);
        return visions.size();
    }

    bool hold = false; // set before the run starts
    // Filled under the mutex on the agent queue, but read directly by tests once sessionCount()
    // has shown the entry. A reference into it holds only until the next session is added, as the
    // vector may then move its elements.
    std::vector<SessionRequest> sessions;
    std::vector<VisionRequest> visions;
    std::vector<std::string> explained;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released = false;
};

// Serves the main loop until done holds (a guard against a hang, not a measurement).
void serveUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The iteration does not block, so done is checked again after it; the 1 ms sleep comes in
    // when nothing was ready and keeps the loop from spinning.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
    // A timeout is recorded as a failure but leaves just this function; the calling test goes on.
    ASSERT_TRUE(done());
}

// Stands both in the fake tree's AXHelp and in the view's WebContentIdentity, which is how the
// tab's view and its node in the tree are tied together.
constexpr const char* token = "kv-webview-send";

// Other parts of SendWorld rely on values in this tree: pid 100 is the one given to the locator,
// the document's frame gives the tree text its bounds, and the focused node is the field described
// as "Email".
std::shared_ptr<platform::FakeAccessibilityBackend> loginPage() {
    auto made =
        platform::FakeAccessibilityBackend::fromJson(std::string(R"json({"apps": [{"pid": 100, "root": {
      "id": "app", "attributes": {"AXRole": "AXApplication"}, "children": [
        {"id": "view", "attributes": {"AXRole": "AXGroup", "AXHelp": ")json") +
                                                     token + R"json("}, "children": [
          {"id": "doc", "frame": [0, 0, 800, 600],
           "attributes": {"AXRole": "AXWebArea", "AXFocusedUIElement": {"node": "email"}}, "children": [
            {"id": "email", "attributes": {"AXRole": "AXTextField", "AXDescription": "Email"}}]}]}]}}]})json");
    if (!made)
        throw std::runtime_error(made.error());
    return std::move(*made);
}

struct SendWorld {
    SendWorld() {
        // Comes first, so that the thread running the test counts as the main thread before the
        // environment and the browser are built on it.
        platform::MainActor::adoptCurrentThread();
        environment = world.environment();
        auto send = std::make_shared<SendPathEnvironment>();
        send->sessions = sessions;
        // A key that is not in the map reads as "not set", which is different from a stored false;
        // the same holds for a stored 0 in the ints below.
        send->admin.boolValue = [this](std::string_view key) -> std::optional<bool> {
            auto found = bools.find(std::string(key));
            return found == bools.end() ? std::nullopt : std::optional<bool>(found->second);
        };
        send->admin.intValue = [this](std::string_view key) -> std::optional<int> {
            auto found = ints.find(std::string(key));
            return found == ints.end() ? std::nullopt : std::optional<int>(found->second);
        };
        send->admin.system2Option = [this] { return system2Option; };
        send->agentSwitches = [this] { return switches; };
        send->isInternalUser = [this] { return internalUser; };
        send->isURLLike = [](std::string_view text) { return text.starts_with("http://"); };
        send->agentQueue = std::make_shared<platform::WorkQueue>(platform::WorkQueue::Options{
            .kind = platform::WorkQueue::Kind::dedicated, .name = "kv-test-agent"});
        environment->sendPath = send;
        environment->webContentLocator = std::make_shared<WebContentLocator>(backend, 100);
        environment->pageTreeText = [](const agent::UIElement&, std::optional<platform::Rect> clip,
                                       TreeLinks links) -> std::optional<std::string> {
            // Turns the way the writer is called into a visible result: without a clip rectangle
            // or with links off the page state would carry this text, and the page state test
            // would fail on it.
            if (!clip || links != TreeLinks::on)
                return "<unbounded/>";
            return R"(<a href="http://127.0.0.1/signin">Sign in</a>)";
        };
        // The identity and the address must be on the view before createTab takes it.
        view->identity = std::make_shared<WebContentIdentity>(token);
        view->currentUri = "http://127.0.0.1/login";
        browser = Browser::create(environment);
        tab = browser->createTab({.webView = view});
        conversation = world.conversations.back();
    }
    // A held session would otherwise keep its thread waiting. After the release the main loop is
    // still served, because the tab's run state is cleared on the main thread, and this has to
    // happen before the members go away.
    ~SendWorld() {
        sessions->release();
        serveUntil([this] { return !tab->agentIsRunning().get(); });
    }
    // Sends text and serves the main loop until the send path is done with it.
    void send(const std::string& text, const std::optional<SavedAction>& bestMatch = std::nullopt) {
        bool done = false;
        // done is captured by reference, which works because send() keeps serving the loop until
        // it is set. For a task it means started or refused, not finished; for an address the load
        // is still open.
        tab->sendMessage(text, bestMatch, [&] { done = true; });
        serveUntil([&] { return done; });
    }
    // The request of the session that started last, once the session has it.
    const SessionRequest& lastSession(std::size_t count = 1) {
        // count includes the earlier sessions of the same world: after one finished run, the next
        // request is fetched with lastSession(2), as a count of 1 would be met by the old one.
        serveUntil([&] { return sessions->sessionCount() >= count; });
        return sessions->sessions.back();
    }
    void waitIdle() {
        serveUntil([&] { return !tab->agentIsRunning().get(); });
    }

    // Declared first, hence destroyed last: the environment, browser and tab below are built from
    // it. The members with initialisers, such as sessions and backend, are ready before the
    // constructor's body uses them.
    FakeBrowserWorld world;
    std::shared_ptr<SessionDouble> sessions = std::make_shared<SessionDouble>();
    std::shared_ptr<platform::FakeAccessibilityBackend> backend = loginPage();
    std::map<std::string, bool> bools;
    std::map<std::string, int> ints;
    std::optional<System2AgentOption> system2Option;
    AgentSwitches switches;
    bool internalUser = false;
    std::shared_ptr<BrowserEnvironment> environment;
    std::shared_ptr<FakeTabWebView> view = std::make_shared<FakeTabWebView>();
    std::shared_ptr<Browser> browser;
    BrowserTabPtr tab;
    std::shared_ptr<RecordingConversation::Log> conversation;
};

TEST(AgentLauncherTest, EmptyAndBlankTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> popover;
        std::size_t recorded;
        std::size_t sessions;
    };
    const Case cases[] = {
        {"empty: popover, nothing recorded", "", AgentLauncher::emptyMessageText, 0, 0},
        {"blanks are a task like any other", "   ", std::nullopt, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendWorld send;
        send.send(c.text);
        EXPECT_EQ(send.tab->inputPopoverText.get(), c.popover);
        EXPECT_EQ(send.tab->query.get(), "");
        EXPECT_EQ(send.conversation->added.size(), c.recorded);
        EXPECT_EQ(send.conversation->itemUpdates, 1) << "every message retires finished items";
        if (c.sessions)
            send.lastSession();
        EXPECT_EQ(send.sessions->sessionCount(), c.sessions);
        // The fake clock moves by the popover's whole display time, so the notice for the empty
        // text is gone; the blank text had none to begin with.
        send.world.timers.advance(1s);
        EXPECT_EQ(send.tab->inputPopoverText.get(), std::nullopt);
    }
}

TEST(AgentLauncherTest, ANewMessageRetiresTheFinishedRunsItems) {
    struct Case {
        ChatItemType type;
        bool hidden;
        bool active;
    };
    // Hiding and closing are separate: a hidden item stays active, and the monologue is the one
    // type here that is closed yet stays visible.
    const Case cases[] = {
        {ChatItemType::recommendation, true, true}, {ChatItemType::system1success, true, true},
        {ChatItemType::system2success, true, true}, {ChatItemType::replayFinish, true, true},
        {ChatItemType::subtask, true, true},        {ChatItemType::monologue, false, false},
        {ChatItemType::regular, false, true},       {ChatItemType::website, false, true},
        {ChatItemType::error, false, true},         {ChatItemType::signin, false, true},
        {ChatItemType::accessibility, false, true}, {ChatItemType::versionUpdate, false, true},
        {ChatItemType::loading, false, true},       {ChatItemType::modelSetup, true, true},
    };
    std::vector<ChatItem> items;
    for (const auto& c : cases)
        items.push_back({ChatItemOwner::agent, "item", c.type});
    // The list is changed in place and keeps its order, so item i can be compared with case i.
    retireFinishedItems(items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(toString(cases[i].type));
        EXPECT_EQ(items[i].hidden, cases[i].hidden);
        EXPECT_EQ(items[i].active, cases[i].active);
    }
}

TEST(AgentLauncherTest, ASecondTaskWhileOneRunsIsRefusedAndGoesBackToTheInput) {
    SendWorld send;
    send.sessions->hold = true;
    send.send("first task");
    // Waits until the session holds the first task, so that the second message surely meets a
    // running agent.
    send.lastSession();
    ASSERT_TRUE(send.tab->agentIsRunning().get());
    EXPECT_EQ(send.conversation->runsBegun, 1);

    send.send("second task");
    EXPECT_EQ(send.tab->inputPopoverText.get(), AgentLauncher::agentRunningText);
    EXPECT_EQ(send.tab->query.get(), "second task");
    // Refusal does not undo the recording: the second text is in the conversation as well as back
    // in the input.
    EXPECT_EQ(send.conversation->added, (std::vector<std::string>{"first task", "second task"}));
    // Pins the display time to exactly one second: at 999 ms the popover is still there, and 1 ms
    // later it is gone.
    send.world.timers.advance(999ms);
    EXPECT_EQ(send.tab->inputPopoverText.get(), AgentLauncher::agentRunningText);
    send.world.timers.advance(1ms);
    EXPECT_EQ(send.tab->inputPopoverText.get(), std::nullopt);
    EXPECT_EQ(send.sessions->sessionCount(), 1u);
    EXPECT_EQ(send.conversation->runsBegun, 1);

    send.sessions->release();
    // The tab must be idle before the third task is sent, or that one would be refused too.
    send.waitIdle();
    send.send("third task");
    EXPECT_EQ(send.lastSession(2).query, "third task");
}

TEST(AgentLauncherTest, StoppingTheTaskCancelsTheSessionAndLeavesTheTabIdle) {
    SendWorld send;
    send.sessions->hold = true;
    send.send("long task");
    send.lastSession();
    ASSERT_TRUE(send.tab->cancelAgentTask);
    // The session is not released here, so the cancelled token is the one thing that can end its
    // wait.
    send.tab->cancelAgentTask();
    send.waitIdle();
    EXPECT_FALSE(send.tab->cancelAgentTask);
}

TEST(AgentLauncherTest, ASavedActionWithTheSameTitleIsShownInsteadOfRun) {
    struct Case {
        const char* name;
        std::string text;
        bool explained;
    };
    // The comparison ignores capitals but not blanks: "book a FLIGHT" matches "Book a Flight",
    // while the same words with a blank at the end do not and run as a task.
    const Case cases[] = {
        {"same title in other capitals", "book a FLIGHT", true},
        {"a trailing blank is another text", "Book a flight ", false},
        {"another title", "Book a hotel", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendWorld send;
        SavedAction action;
        action.id = "a1";
        action.title = "Book a Flight";
        send.send(c.text, action);
        // Lets timers that are due at once fire before explained is read, since the fake clock
        // stands still until a test advances it.
        send.world.timers.advance(0ms);
        EXPECT_EQ(send.sessions->explained.size(), c.explained ? 1u : 0u);
        if (!c.explained)
            send.lastSession();
        EXPECT_EQ(send.sessions->sessionCount(), c.explained ? 0u : 1u);
    }
}

TEST(AgentLauncherTest, AnAddressOpensAndOnlyAFailedOneBecomesATask) {
    struct Case {
        const char* name;
        agent::OutcomeType loaded;
        std::size_t sessions;
    };
    const Case cases[] = {
        {"loads", agent::OutcomeType::success, 0},
        {"fails", agent::OutcomeType::failure, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendWorld send;
        // Compared with a count taken beforehand, so a load made while the tab was set up does not
        // matter.
        const std::size_t loadsBefore = send.view->loads.size();
        send.send("http://127.0.0.1:9/page");
        ASSERT_EQ(send.view->loads.size(), loadsBefore + 1);
        EXPECT_EQ(send.view->loads.back(), "http://127.0.0.1:9/page");
        // The test plays the web view's part: send() has returned with the load open, and the
        // outcome passed to didFinish decides whether the address becomes a task.
        send.view->events.didStart();
        send.view->events.didFinish(agent::OutcomeV2::make(c.loaded, {"Opened page"}));
        if (c.sessions) {
            const auto& request = send.lastSession();
            EXPECT_EQ(request.query, "http://127.0.0.1:9/page");
            EXPECT_EQ(request.state.imageString, "") << "no snapshot for a failed address";
        }
        send.waitIdle();
        EXPECT_EQ(send.sessions->sessionCount(), c.sessions);
    }
}

TEST(AgentLauncherTest, StepLimitsFromTheAdministratorsSetting) {
    struct Case {
        const char* name;
        std::optional<int> adminMaxSteps;
        bool internalUser;
        int planRunner;
        int session;
    };
    // The two limits treat small numbers differently: 5 is kept by the plan runner but replaced by
    // 200 for the session, while 30 is kept by both. A setting of 0 counts as none and gives 200
    // twice.
    const Case cases[] = {
        {"5: the plan runner takes it, the session does not", 5, false, 5, 200},
        {"none", std::nullopt, false, 200, 200},
        {"30", 30, false, 30, 30},
        {"an internal user without the setting reads 0", 0, true, 200, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule is checked on the bare functions first and then in the request, so a failure
        // shows whether the calculation or its wiring is off.
        EXPECT_EQ(planRunnerMaxSteps(c.adminMaxSteps), c.planRunner);
        EXPECT_EQ(sessionMaxSteps(c.adminMaxSteps), c.session);
        SendWorld send;
        if (c.adminMaxSteps)
            send.ints["adminMaxSteps"] = *c.adminMaxSteps;
        send.internalUser = c.internalUser;
        send.send("task");
        const auto& request = send.lastSession();
        EXPECT_EQ(request.planRunnerMaxSteps, c.planRunner);
        EXPECT_EQ(request.maxSteps, c.session);
        EXPECT_EQ(request.isInternalUser, c.internalUser);
    }
}

TEST(AgentLauncherTest, SessionSettings) {
    struct Case {
        const char* name;
        bool system2Enabled;
        std::optional<System2AgentOption> option;
        std::optional<bool> foreground;
        System2AgentOption expectedOption;
        ControlMode expectedMode;
    };
    // The switch goes before the option: with system 2 disabled the stored option is ignored.
    // Foreground control needs a stored true; a missing setting and a stored false both give
    // background.
    const Case cases[] = {
        {"system 2 disabled: none whatever is set", false, System2AgentOption::anthropic, std::nullopt,
         System2AgentOption::none, ControlMode::background},
        {"enabled without a setting", true, std::nullopt, false, System2AgentOption::orvane,
         ControlMode::background},
        {"enabled with a setting, foreground allowed", true, System2AgentOption::anthropic, true,
         System2AgentOption::anthropic, ControlMode::foreground},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendWorld send;
        send.switches.isSystem2Enabled = c.system2Enabled;
        send.switches.allowSubtasks = true;
        send.system2Option = c.option;
        if (c.foreground)
            send.bools["adminAllowForegroundControl"] = *c.foreground;
        send.tab->alwaysRunSystem2.set(true);
        send.send("task");
        const auto& request = send.lastSession();
        EXPECT_EQ(request.system2Option, c.expectedOption);
        EXPECT_EQ(request.controlMode, c.expectedMode);
        EXPECT_EQ(request.planRunnerControlMode, c.expectedMode);
        // Stays in the background even in the case where the other two control modes become
        // foreground.
        EXPECT_EQ(request.scriptRunnerControlMode, ControlMode::background);
        EXPECT_TRUE(request.allowSubtasks);
        EXPECT_TRUE(request.alwaysRunAgent2);
        EXPECT_EQ(request.agentType, AgentType::S0Planner);
    }
}

TEST(AgentLauncherTest, ThePageStateTheSessionStartsFrom) {
    struct Case {
        const char* name;
        bool chatInputFocused;
        std::string focused;
    };
    const Case cases[] = {
        {"the chat input has the focus: no focused element", true, ""},
        {"the page has the focus", false, "Email"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendWorld send;
        // The fake tree reports the email field as focused in both cases, so the empty result can
        // come only from the chat input's flag.
        send.tab->isQueryFieldFocused.set(c.chatInputFocused);
        send.tab->pageTitle.set("Login");
        send.send("sign me in");
        const auto& request = send.lastSession();
        EXPECT_EQ(request.context, "");
        EXPECT_EQ(request.state.url, "http://127.0.0.1/login");
        EXPECT_EQ(request.state.pageTitle, "Login");
        EXPECT_EQ(request.state.a11ytree, R"(<a href="http://127.0.0.1/signin">Sign in</a>)")
            << "bounded by the page's frame, with links";
        if (c.focused.empty())
            EXPECT_EQ(request.state.focusedElement, "");
        else
            EXPECT_NE(request.state.focusedElement->find(c.focused), std::string::npos);
        const auto jpeg = platform::base64Decode(request.state.imageString.value_or(""));
        ASSERT_TRUE(jpeg);
        ASSERT_GE(jpeg->size(), 3u);
        EXPECT_EQ((*jpeg)[0], 0xFF);
        EXPECT_EQ((*jpeg)[1], 0xD8) << "a JPEG";
        // The tab's display title follows the message, while the page title sent to the agent
        // stays "Login".
        EXPECT_EQ(send.tab->pageDisplayTitle.get(), "sign me in");
    }
}

TEST(AgentLauncherTest, TheVisionOnlyAgentChecksAndClearsTheRunningState) {
    SendWorld send;
    send.bools["adminVisionOnlyAgent"] = true;
    send.switches.use2LevelPlanner = true;
    send.sessions->hold = true;
    send.send("look at the page");
    // The vision run has its own list and count, so lastSession() would wait in vain here.
    serveUntil([&] { return send.sessions->visionCount() == 1; });
    EXPECT_TRUE(send.tab->agentIsRunning().get());
    EXPECT_TRUE(send.sessions->visions[0].useOrvane1);
    EXPECT_EQ(send.sessions->visions[0].maxSteps, 200);

    send.send("another look");
    EXPECT_EQ(send.tab->inputPopoverText.get(), AgentLauncher::agentRunningText);
    EXPECT_EQ(send.sessions->visionCount(), 1u);

    send.sessions->release();
    send.waitIdle();
    EXPECT_EQ(send.sessions->sessionCount(), 0u);
}

TEST(AgentLauncherTest, WithoutAgentsTheMessageIsStillRecorded) {
    SendWorld send;
    // The tab shares this environment, so clearing the pointer takes the agents away although the
    // tab already exists. send() still returns, which shows that done runs without them.
    send.environment->sendPath = nullptr;
    send.send("task");
    EXPECT_EQ(send.conversation->added, std::vector<std::string>{"task"});
    EXPECT_FALSE(send.tab->agentIsRunning().get());
}

} // namespace
} // namespace kv::app
