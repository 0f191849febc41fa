/*
 * Drives an AppDelegate through launches against recording fakes and a main loop played by hand,
 * and compares the steps taken with an expected list. The fakes append a short text to one list,
 * done, so the order across different services can be checked as well as the calls themselves. A
 * test calls the delegate, which queues tasks through post, and then serve, which runs them. What
 * is seen before serve happened during the call itself; what is added later came from the tasks.
 */
#include "app/shell/AppDelegate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kv::app {
namespace {

// A FIFO main loop played by hand, with fakes that record what the launch did, in order.
struct Launch {
    std::deque<std::function<void()>> queue;
    std::vector<std::string> done;
    std::optional<std::string> stored;
    bool bookmarksLoad = true;
    bool windows = false;
    bool visible = false;
    std::ostringstream out;
    // Declared after the fields its fakes use. The fakes capture this and the address of out, so a
    // Launch has to stay where it was made. The restore and load fakes call finish at once, so no
    // wait separates those steps.
    AppDelegate delegate{LaunchServices{
        .post = [this](std::function<void()> task) { queue.push_back(std::move(task)); },
        .restoreSession =
            [this](auto finish) {
                done.push_back("restore");
                finish(stored);
            },
        .loadBookmarks =
            [this](const std::string& id, std::function<void(bool)> finish) {
                done.push_back("bookmarks " + id);
                finish(bookmarksLoad);
            },
        .initializeServer = [this] { done.push_back("server"); },
        .hasWindows = [this] { return windows; },
        .hasVisibleWindows = [this] { return visible; },
        .openMainWindow = [this] { done.push_back("open window"); },
        .frontCurrentWindow = [this] { done.push_back("front"); },
        .sendQuery = [this](const std::string& q) { done.push_back("query " + q); },
        .openInNewTab = [this](const std::string& url) { done.push_back("tab " + url); },
        .listenForCommands = [this] { done.push_back("listen"); },
        .out = &out,
    }};

    // Runs tasks oldest first until none is left, those posted by a running task included. A task
    // is taken off the queue before it runs, so it cannot be run twice.
    void serve() {
        while (!queue.empty()) {
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }
};

TEST(AppDelegateTest, LaunchTasksRunInTheirOrderAfterTheLaunch) {
    using Steps = std::vector<std::string>;
    // steps leaves out the leading "listen", which all cases share and the loop below puts in
    // front. For the two query flags A and B the list ends in "query A": the first is sent and the
    // second is not.
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool bookmarksLoad;
        bool windows;
        std::vector<std::string> arguments;
        Steps steps;
    };
    const std::string user = "u1";
    const Case cases[] = {
        {"signed out", std::nullopt, true, false, {"kevolta"}, {"restore", "server", "open window"}},
        {"signed in", user, true, false, {"kevolta"}, {"restore", "bookmarks u1", "server", "open window"}},
        {"saved actions fail: no server choice",
         user,
         false,
         false,
         {"kevolta"},
         {"restore", "bookmarks u1", "open window"}},
        {"a window exists already", std::nullopt, true, true, {"kevolta"}, {"restore", "server"}},
        {"query last",
         std::nullopt,
         true,
         false,
         {"kevolta", "--query", "A", "--query", "B"},
         {"restore", "server", "open window", "query A"}},
        {"trailing query flag sends nothing",
         std::nullopt,
         true,
         false,
         {"kevolta", "--query"},
         {"restore", "server", "open window"}},
    };
    for (const Case& c : cases) {
        Launch launch;
        launch.stored = c.stored;
        launch.bookmarksLoad = c.bookmarksLoad;
        launch.windows = c.windows;
        launch.delegate.applicationDidFinishLaunching(c.arguments);
        EXPECT_EQ(launch.done, Steps{"listen"})
            << c.name << ": only the command channel starts during the launch";
        launch.serve();
        Steps expected = c.steps;
        expected.insert(expected.begin(), "listen");
        EXPECT_EQ(launch.done, expected) << c.name;
    }
}

TEST(AppDelegateTest, TheCommandChannelListensOnceAtTheFirstLaunch) {
    Launch launch;
    launch.delegate.applicationDidFinishLaunching({"kevolta"});
    launch.serve();
    launch.delegate.commandLine({"kevolta", "--query", "A"});
    launch.delegate.reopen();
    launch.serve();
    EXPECT_EQ(std::count(launch.done.begin(), launch.done.end(), "listen"), 1);
}

// Nothing is served here: both lines are written during the launch call itself, before its tasks
// run.
TEST(AppDelegateTest, TheCommandLineLinesGoToStandardOutput) {
    Launch launch;
    launch.delegate.applicationDidFinishLaunching({"kevolta", "--query", "find the weather"});
    EXPECT_EQ(launch.out.str(), "command line arguments: [\"kevolta\", \"--query\", \"find the weather\"]\n"
                                "Requested query from command line. find the weather\n");
}

// Five addresses give seven steps: each fronts the window, and the two https ones also open a tab.
// The other three front the window and open nothing.
TEST(AppDelegateTest, HandedAddressesOpenOneTabEachInOrder) {
    Launch launch;
    launch.delegate.open({"https://a.test/", "kevolta-browser://main", "javascript:alert(1)",
                          "data:text/html,x", "https://b.test/"});
    EXPECT_TRUE(launch.done.empty());
    launch.serve();
    const std::vector<std::string> expected = {"front", "tab https://a.test/", "front", "front", "front",
                                               "front", "tab https://b.test/"};
    EXPECT_EQ(launch.done, expected);
}

// These delegates skip the first launch, so no "listen" shows up. The refused script runs with a
// visible window, where a bare reopen would do nothing; its "front" therefore shows that it was
// handled as an address.
TEST(AppDelegateTest, LaterLaunchesHandOverTheirQueryAddressesOrAReopen) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool visible;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"query", {"kevolta", "--query", "Q"}, true, {"query Q"}},
        {"address", {"kevolta", "https://a.test/"}, true, {"front", "tab https://a.test/"}},
        {"bare with a visible window", {"kevolta"}, true, {}},
        {"bare without one", {"kevolta"}, false, {"front"}},
        {"refused script", {"kevolta", "javascript:alert(1)"}, true, {"front"}},
    };
    for (const Case& c : cases) {
        Launch launch;
        launch.visible = c.visible;
        launch.delegate.commandLine(c.arguments);
        launch.serve();
        EXPECT_EQ(launch.done, c.steps) << c.name;
    }
}

} // namespace
} // namespace kv::app
