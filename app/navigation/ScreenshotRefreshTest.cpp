/*
 * Checks the refresh tasks without a GTK main loop, and the arithmetic that fits a picture into a
 * box. A hand-driven queue stands in for the loop, so a test can stop between the parent's task
 * and the children's and close a tab there. The fake views count their snapshots, which shows
 * whether a tab was touched.
 */
#include "app/navigation/ScreenshotRefresh.h"

#include "app/browser/Browser.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "app/navigation/ScreenshotView.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace kv::app {
namespace {

// A first-in, first-out task queue. The function from post() points back at this object, which
// must therefore outlive each copy of it.
struct ManualLoop {
    std::deque<std::function<void()>> tasks;
    MainLoopPost post() {
        return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }
    void runAll() {
        while (!tasks.empty()) {
            // The task leaves the queue before it runs, so it may post more; the loop goes on
            // until those have run as well.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
};

TEST(ScreenshotRefreshTest, EachChildIsRefreshedInItsOwnTaskAndStoresThePicture) {
    FakeBrowserWorld world;
    auto browser = Browser::create(world.environment());
    auto parent = browser->createTab({});
    auto first = browser->createTab(CreateTabOptions{.parent = parent});
    auto second = browser->createTab(CreateTabOptions{.parent = parent});
    ManualLoop loop;
    refreshChildScreenshots(parent, loop.post());
    EXPECT_EQ(fakeViewOf(*first).snapshots, 0) << "nothing runs before the main loop does";
    ASSERT_EQ(loop.tasks.size(), 1u);
    // Runs the task in place while it appends two more; push_back on a deque leaves references to
    // existing elements valid.
    loop.tasks.front()();
    loop.tasks.pop_front();
    EXPECT_EQ(loop.tasks.size(), 2u) << "one task per child";
    loop.runAll();
    for (const auto& child : std::vector<BrowserTabPtr>{first, second}) {
        EXPECT_EQ(fakeViewOf(*child).snapshots, 1);
        ASSERT_NE(child->screenshot.get(), nullptr);
        EXPECT_EQ(child->screenshot.get()->width(), 4);
    }
}

TEST(ScreenshotRefreshTest, ATabReleasedBeforeItsTaskIsNeitherKeptNorTouched) {
    FakeBrowserWorld world;
    auto browser = Browser::create(world.environment());
    auto parent = browser->createTab({});
    auto kept = browser->createTab(CreateTabOptions{.parent = parent});
    auto closed = browser->createTab(CreateTabOptions{.parent = parent});
    ManualLoop loop;
    refreshChildScreenshots(parent, loop.post());
    loop.tasks.front()();
    loop.tasks.pop_front();
    // The newest view belongs to the tab created last. Holding it here lets the count be read
    // after the tab is gone.
    auto closedView = world.views.back();
    std::weak_ptr<BrowserTab> watch = closed;
    browser->closeTab(closed);
    // The test's own reference has to go too, or the tab would outlive closeTab and the check
    // would prove nothing.
    closed.reset();
    EXPECT_TRUE(watch.expired()) << "a queued task does not keep the tab alive";
    loop.runAll();
    EXPECT_EQ(closedView->snapshots, 0);
    EXPECT_EQ(fakeViewOf(*kept).snapshots, 1);
}

// Here the parent goes before even the first task runs, so the child is never read from it and
// gets no snapshot.
TEST(ScreenshotRefreshTest, AParentReleasedBeforeTheFirstTaskQueuesNothing) {
    FakeBrowserWorld world;
    auto browser = Browser::create(world.environment());
    auto parent = browser->createTab({});
    browser->createTab(CreateTabOptions{.parent = parent});
    ManualLoop loop;
    refreshChildScreenshots(parent, loop.post());
    browser->closeTab(parent);
    parent.reset();
    loop.runAll();
    EXPECT_EQ(world.views.back()->snapshots, 0);
}

// For 400 × 200 in 100 × 100 the scale is min(0.25, 0.5) = 0.25, which gives 100 × 50 with 25 left
// above and below. Sides of zero give the empty rectangle.
TEST(ScreenshotViewTest, AspectFitKeepsTheRatioAndCentres) {
    struct Case {
        const char* name;
        int imageWidth, imageHeight;
        double boxWidth, boxHeight;
        FittedRect expected;
    } const cases[] = {
        {"wide picture in a square", 400, 200, 100, 100, {0, 25, 100, 50}},
        {"tall picture in a wide box", 100, 200, 300, 100, {125, 0, 50, 100}},
        {"same ratio fills", 800, 600, 200, 150, {0, 0, 200, 150}},
        {"small picture grows", 4, 3, 400, 300, {0, 0, 400, 300}},
        {"empty picture", 0, 10, 100, 100, {}},
        {"empty box", 10, 10, 0, 100, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aspectFitRect(c.imageWidth, c.imageHeight, c.boxWidth, c.boxHeight), c.expected) << c.name;
}

} // namespace
} // namespace kv::app
