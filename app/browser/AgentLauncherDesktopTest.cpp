// The send path end to end on a real tab: a task typed on a loopback login page reaches the agents
// with the page's state (its tree text with the link's address, a JPEG of the page, no focused
// element while the chat input has the focus); a second task meanwhile is refused; the tab is idle
// again once the agent returns and the conversation holds the user's message.

#include "app/browser/AgentLauncher.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/core/Base64.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::serveUntil;

// The checks below lean on this page: its background colour is looked for in the snapshot, its
// relative link must come back as an absolute address, and the password's preset value is a marker
// that must not turn up in the tree text.
constexpr const char* loginPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Example Account</title></head>
<body style="background: rgb(250, 200, 40)"><h1>Welcome back</h1>
<input id="user" placeholder="User name"><input id="password" type="password" value="hunter2">
<a href="/pages/signin.html">Sign in</a></body></html>)html";

// The agents: keep the session running until released, and record what they were given.
class HeldSessions final : public AgentSessions {
public:
    // Records the request before it starts to wait, so requests() shows a run that is still going
    // on. wait_for gives up the mutex while it waits, which lets requests() and release() in from
    // the test's thread.
    void performSession(BrowserTab&, const SessionRequest& request,
                        const platform::CancellationToken& token) override {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        // Nothing signals changed_, so the 10 ms timeout is what makes the loop look again at
        // released_ and at the token.
        while (!released_ && !token.isCancelled())
            changed_.wait_for(lock, 10ms);
    }
    void runVisionAgent(BrowserTab&, const VisionRequest&, const platform::CancellationToken&) override {}
    void explainBestMatch(BrowserTab&, const SavedAction&) override {}

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    std::vector<SessionRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SessionRequest> requests_;
    bool released_ = false;
};

// A small tree writer for the test: one line per element with its role, its texts and a link's
// address (the control layer's writer takes its place in the program).
std::optional<std::string> treeLines(const agent::UIElement& root, std::optional<platform::Rect>,
                                     TreeLinks links) {
    // The order matters: the values of a row stand in the places of these names, and the code
    // below reads them by number, 0 to 3 for the role and texts, 4 for the address, 5 for the
    // children.
    static const std::vector<std::string> names = {"AXRole",  "AXTitle", "AXDescription",
                                                   "AXValue", "AXURL",   "AXChildren"};
    std::string text;
    std::vector<platform::NodeHandle> level{root.node()};
    // Goes breadth first, asking the backend once for a whole level rather than once per element.
    // The bound of 32 levels ends the walk even if nodes lead back to one another.
    for (int depth = 0; depth < 32 && !level.empty(); ++depth) {
        const auto rows = root.backend().attributesOfNodes(level, names);
        std::vector<platform::NodeHandle> next;
        for (const auto& row : rows) {
            auto field = [&](std::size_t i) {
                const std::string* value = row[i] ? row[i]->as<std::string>() : nullptr;
                return value ? *value : std::string();
            };
            text += "<" + field(0) + " title=\"" + field(1) + "\" description=\"" + field(2) + "\" value=\"" +
                    field(3) + "\"";
            if (links == TreeLinks::on && !field(4).empty())
                text += " href=\"" + field(4) + "\"";
            text += "/>\n";
            if (row[5])
                for (auto& child : row[5]->nodes())
                    next.push_back(std::move(child));
        }
        level = std::move(next);
    }
    return text;
}

TEST(AgentLauncherDesktop, ATaskTypedOnALoginPageReachesTheAgentWithThePageState) {
    KV_REQUIRE_DESKTOP();
    desktop::startBrowserDesktop();
    kv::test::TempDir pages;
    std::ofstream(pages.path() / "login.html") << loginPage;
    kv::test::StubServer::Options stubOptions;
    stubOptions.staticDir = pages.path();
    kv::test::StubServer stub(stubOptions);

    // The backend is made on another thread while this one goes on serving the main loop. A failed
    // creation arrives as null and ends the test at the assertion after get().
    auto backend = std::async(std::launch::async, []() -> std::shared_ptr<platform::AccessibilityBackend> {
        auto made = platform::AtspiBackend::create();
        return made ? std::shared_ptr<platform::AccessibilityBackend>(std::move(*made)) : nullptr;
    });
    serveUntil([&] { return backend.wait_for(0s) == std::future_status::ready; }, 30s);
    auto ax = backend.get();
    ASSERT_TRUE(ax);

    desktop::BrowserDesktopWindow window(std::make_shared<WebViewOptions>(), 900, 600);
    auto conversations = std::make_shared<std::vector<std::shared_ptr<RecordingConversation::Log>>>();
    // Set before createTab, so that the new tab's conversation writes to a log the test can still
    // reach; the newest log is the one read at the end.
    window.environment->makeConversation = [conversations]() -> std::unique_ptr<TabConversation> {
        conversations->push_back(std::make_shared<RecordingConversation::Log>());
        return std::make_unique<RecordingConversation>(conversations->back());
    };
    window.environment->webContentLocator = std::make_shared<WebContentLocator>(ax, ::getpid());
    window.environment->pageTreeText = treeLines;
    auto sessions = std::make_shared<HeldSessions>();
    auto send = std::make_shared<SendPathEnvironment>();
    send->sessions = sessions;
    send->isURLLike = [](std::string_view text) { return text.starts_with("http"); };
    // HeldSessions blocks the thread it runs on until release(), so the agents need a thread of
    // their own; on the main thread the test could not go on to send the second message.
    send->agentQueue = std::make_shared<platform::WorkQueue>(
        platform::WorkQueue::Options{.kind = platform::WorkQueue::Kind::dedicated, .name = "kv-agent-task"});
    window.environment->sendPath = send;

    auto tab = window.browser->createTab({});
    const std::string pageUrl = stub.url("/pages/login.html");
    ASSERT_TRUE(desktop::loadAndWait(*tab, pageUrl));
    // The page's tree reaches the bus shortly after the load.
    auto ready = std::async(std::launch::async, [&] {
        // 100 attempts with 200 ms between them make 20 s of sleep; the 60 s given to the wait
        // below leaves room for the lookups themselves.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (tab->pageAccess().findWebAreaElement().find("Sign in") != std::string::npos)
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    });
    serveUntil([&] { return ready.wait_for(0s) == std::future_status::ready; }, 60s);
    ASSERT_TRUE(ready.get());
    // Precondition for the empty focusedElement expected further down.
    ASSERT_TRUE(tab->isQueryFieldFocused.get());

    tab->sendMessage("sign me in");
    // Once the session has its request the run is in progress, and it stays so until release(); a
    // second message sent earlier would not surely meet a running agent.
    ASSERT_TRUE(serveUntil([&] { return !sessions->requests().empty(); }, 30s));
    EXPECT_TRUE(tab->agentIsRunning().get());
    tab->sendMessage("sign me in again");
    ASSERT_TRUE(serveUntil([&] { return tab->inputPopoverText.get().has_value(); }, 10s));
    EXPECT_EQ(tab->inputPopoverText.get(), AgentLauncher::agentRunningText);
    EXPECT_EQ(tab->query.get(), "sign me in again");

    sessions->release();
    ASSERT_TRUE(serveUntil([&] { return !tab->agentIsRunning().get(); }, 30s));
    const auto requests = sessions->requests();
    // A single request shows that the refused task was not queued to run after the first one.
    ASSERT_EQ(requests.size(), 1u);
    const StateInfo& state = requests[0].state;
    EXPECT_EQ(requests[0].query, "sign me in");
    EXPECT_EQ(state.url, pageUrl);
    EXPECT_EQ(state.pageTitle, "Example Account");
    const std::string tree = state.a11ytree.value_or("");
    EXPECT_NE(tree.find("Sign in"), std::string::npos) << tree;
    EXPECT_NE(tree.find("href=\"" + stub.url("/pages/signin.html") + "\""), std::string::npos) << tree;
    EXPECT_EQ(tree.find("hunter2"), std::string::npos) << "a password field's value never appears";
    EXPECT_EQ(state.focusedElement, "");
    // A missing image becomes an empty string here, and the assertions stop the test before the
    // first two bytes, a JPEG's start marker, are indexed.
    const auto jpeg = platform::base64Decode(state.imageString.value_or(""));
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 2u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    const auto image = platform::Image::decode(*jpeg);
    ASSERT_TRUE(image);
    // The page's yellow, away from its texts (the page is fitted into the agents' canvas).
    const auto pixel = image->pixel(400, 200);
    // The page is painted 250, 200, 40; the margin of 12 leaves room for JPEG's lossy colours.
    EXPECT_NEAR(int(pixel.r), 250, 12);
    EXPECT_NEAR(int(pixel.g), 200, 12);
    EXPECT_NEAR(int(pixel.b), 40, 12);

    ASSERT_FALSE(conversations->empty());
    const auto& added = conversations->back()->added;
    ASSERT_FALSE(added.empty());
    // Looks at the first entry and not at the count, because the refused message may be recorded
    // after it.
    EXPECT_EQ(added.front(), "sign me in");
}

} // namespace
} // namespace kv::app
