// The window frame's widgets in this process on the desktop: the split view's allocation, drag and
// hover, and find-in-page on real loopback pages through the page area's find bar.

#include "app/browser/fake/FakeTabWebView.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/frame/BrowserView.h"
#include "app/frame/SplitView.h"
#include "app/ui/fake/ManualTimers.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <string>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::serveFor;
using desktop::serveUntil;

// The find tests count on this text. "apple" occurs five times when case is ignored, since "Apple
// three" counts too, and "it's" occurs twice, both in the last paragraph. The 3000-pixel block
// puts the fifth match far below the visible part of the page. Changing a word here changes the
// "1/5" and "1/2" expected below.
constexpr const char* fruitPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Fruit</title></head>
<body><p>apple one</p><p>apple two</p><p>Apple three</p><p>apple four</p>
<div style="height: 3000px"></div><p>apple five, it's far down; it's here</p></body></html>)html";

// The number a script gives, read back from the page.
std::optional<double> evaluate(KevoltaWebView& view, const char* script) {
    struct Result {
        bool done = false;
        std::optional<double> value;
    } result;
    // The call returns at once and the answer comes later through the main loop, which is why
    // serveUntil has to run before the result is read. Length -1 means the script is
    // null-terminated, and the null world name runs it in the page's own script world.
    webkit_web_view_evaluate_javascript(
        view.webView(), script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            // A script that throws gives null here. The value then stays empty, as it does for a
            // result that is not a number, so a caller can tell "no number" from 0.
            if (JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr)) {
                if (jsc_value_is_number(value))
                    out->value = jsc_value_to_double(value);
                // The finish call hands over a reference, which has to be dropped here.
                g_object_unref(value);
            }
            // Set on failure as well, so that a broken script ends the wait at once instead of
            // using up the 10 seconds.
            out->done = true;
        },
        &result);
    serveUntil([&] { return result.done; }, 10s);
    return result.value;
}

class FrameDesktop : public ::testing::Test {
protected:
    // A skip or a failed assertion returns from this function only. A derived SetUp that calls it
    // goes on running, so it must ask IsSkipped() itself before it builds anything.
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        desktop::startBrowserDesktop();
        ASSERT_TRUE(testing::startKitSession()); // the C++ wrappers and the kit's style
    }
};

TEST_F(FrameDesktop, TheSplitSharesItsWidthAndADragStaysInsideTheBounds) {
    platform::Published<double> fraction{0.3};
    platform::Published<bool> disableWindowDrag{false};
    Gtk::Window window;
    window.set_default_size(1000, 400);
    // The split keeps its share outside itself: it reads through the first function, writes
    // through the second and hears of outside changes through the signal. That lets the test both
    // set the fraction and watch what a drag writes. 330 is the least width in pixels that a drag
    // may give the first child.
    HSplitView split(
        {[&] { return fraction.get(); }, [&](double f) { fraction.set(f); }, &fraction.changed()}, 330,
        &disableWindowDrag);
    Gtk::Label left("left"), right("right");
    split.setFirst(left);
    split.setSecond(right);
    window.add(split);
    window.show_all();
    ASSERT_TRUE(serveUntil([&] { return split.get_allocated_width() == 1000; }, 5s));
    serveFor(50ms);

    struct Case {
        const char* name;
        double fraction;
        int left, separator, right; // allocated widths, -1 for a hidden child
    };
    // At 0.3 the separator's 9 pixels lie around x = 300: 296 + 9 + 695 = 1000. That is below the
    // 330 minimum, which binds a drag but not a fraction written from outside. With the first
    // child collapsed the second gets all 1000 pixels; with the second collapsed the first gets
    // 991, the separator's 9 staying free although it is hidden.
    const Case cases[] = {
        {"a third", 0.3, 296, 9, 695},
        {"first collapsed", 0.005, -1, -1, 1000},
        {"second collapsed", 0.995, 991, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fraction.set(c.fraction);
        serveFor(100ms);
        // A hidden child may still report the width it had in an earlier case, so its visibility
        // is asked first and -1 stands for hidden.
        auto width = [](Gtk::Widget& w) { return w.get_child_visible() ? w.get_allocated_width() : -1; };
        EXPECT_EQ(width(left), c.left);
        EXPECT_EQ(width(split.separator()), c.separator);
        EXPECT_EQ(width(right), c.right);
    }

    fraction.set(0.4);
    serveFor(100ms);
    split.pointerEntered();
    EXPECT_TRUE(disableWindowDrag.get());
    // At 0.4 of 1000 pixels the separator is at x = 400, so the press lands on it. From here the
    // pointer's x divided by 1000 is the fraction a move asks for.
    split.pressAt(400, 10);
    split.moveTo(405, 10); // inside the 10-pixel threshold: no drag yet
    EXPECT_DOUBLE_EQ(fraction.get(), 0.4);
    split.moveTo(500, 10);
    EXPECT_NEAR(fraction.get(), 0.5, 1e-9);
    // A move out of bounds is ignored, not cut back to the bound: the fraction stays at 0.5 and
    // does not become 0.75 here, nor 0.33 after the next move.
    split.moveTo(800, 10); // past 0.75: stays
    EXPECT_NEAR(fraction.get(), 0.5, 1e-9);
    split.moveTo(300, 10); // down to the minimum 330: stays
    EXPECT_NEAR(fraction.get(), 0.5, 1e-9);
    // The ignored moves have not ended the drag. 340 is just above the minimum, so 340 / 1000 =
    // 0.34 is taken.
    split.moveTo(340, 10);
    EXPECT_NEAR(fraction.get(), 0.34, 1e-9);
    split.release();
    split.pointerLeft();
    EXPECT_FALSE(disableWindowDrag.get());

    // Shrinking the window keeps the sidebar's width.
    window.resize(500, 400);
    ASSERT_TRUE(serveUntil([&] { return split.get_allocated_width() == 500; }, 5s));
    serveFor(100ms);
    // The split itself rewrites the fraction on a resize: 340 pixels of 500 is 0.68. Had the
    // fraction been kept at 0.34, the first child would have shrunk to 170 pixels.
    EXPECT_NEAR(fraction.get(), 340.0 / 500, 1e-9);
    // Takes the split out while the window, the split and its labels are all still alive. Locals
    // are destroyed in reverse order, so the labels go first and the window last.
    window.remove();
}

TEST_F(FrameDesktop, TheSeparatorsHoverBarFadesInAndOut) {
    ManualTimers timers;
    platform::Published<double> fraction{0.4};
    platform::Published<bool> disableWindowDrag{false};
    HSplitView split({[&] { return fraction.get(); }, [&](double f) { fraction.set(f); }, nullptr}, 330,
                     &disableWindowDrag);
    // Puts the fade on hand-driven time: it moves on only when the test calls advance(), so the
    // levels do not depend on the machine's speed.
    split.useTimers(timers);
    // The steps build on each other, each starting from the level the one before left. Where
    // lowest and highest are equal the level must be exact; the wider ranges leave the curve of
    // the fade open. 144 + 160 = 304 ms is just past the full 0.3 s. Entering again half way out
    // must go on from the present level, without a jump to 0 or 1.
    struct Step {
        const char* name;
        enum Action { enter, leave, pass } action;
        std::chrono::milliseconds wait;
        double lowest, highest; // the bar's level after the step
    } const steps[] = {
        {"at rest", Step::pass, 0ms, 0, 0},
        {"entering starts the fade", Step::enter, 0ms, 0, 0},
        {"half way in", Step::pass, 144ms, 0.3, 0.7},
        {"in after 0.3 s", Step::pass, 160ms, 1, 1},
        {"leaving starts back", Step::leave, 0ms, 1, 1},
        {"on its way out", Step::pass, 96ms, 0.5, 0.99},
        {"entering again turns it round", Step::enter, 0ms, 0.5, 0.99},
        {"back in", Step::pass, 300ms, 1, 1},
        {"leaving", Step::leave, 0ms, 1, 1},
        {"out after 0.3 s", Step::pass, 304ms, 0, 0},
    };
    for (const auto& step : steps) {
        // Only a pass step moves time. Entering and leaving are checked at the same instant,
        // before the fade has had a tick.
        if (step.action == Step::enter)
            split.pointerEntered();
        else if (step.action == Step::leave)
            split.pointerLeft();
        else
            timers.advance(step.wait);
        EXPECT_GE(split.separatorHoverLevel(), step.lowest) << step.name;
        EXPECT_LE(split.separatorHoverLevel(), step.highest) << step.name;
    }
    EXPECT_FALSE(disableWindowDrag.get()) << "the window drag follows the pointer, not the fade";
}

TEST_F(FrameDesktop, TheLoadingBarFadesInWhileLoadingAndOutAfterIt) {
    FakeBrowserWorld world;
    auto browser = Browser::create(world.environment());
    test::TempDir folder;
    platform::Settings settings{folder.path() / "settings.json"};
    auto variables = std::make_shared<WindowVariables>(browser, settings);
    // A page is shown only for a tab that is not blank, has an address and is not covered by the
    // full chat. This line and the two settings on the tab below meet all three; without them
    // pageShown() would fail.
    variables->setShowFullChat(false);
    Gtk::Label newPage("new tab");
    Gtk::Window window;
    BrowserView view(browser, variables, settings, newPage);
    window.add(view);
    window.show_all();
    auto tab = browser->createTab({});
    tab->isBlankTab.set(false);
    tab->url.set("https://a.test/");
    ASSERT_TRUE(view.pageShown());
    // A reference, so every step reads the present level and not a copy from before the load.
    const auto& level = view.loadingBarOpacity();
    struct Step {
        const char* name;
        std::optional<bool> loading; // else: time passes
        std::chrono::milliseconds wait;
        double lowest, highest;
        bool shown;
    } const steps[] = {
        {"before any load", std::nullopt, 0ms, 0, 0, false},
        {"a load starts", true, 0ms, 0, 0, true},
        {"fading in", std::nullopt, 192ms, 0.3, 0.7, true},
        {"in after 0.4 s", std::nullopt, 208ms, 1, 1, true},
        {"the load ends", false, 0ms, 1, 1, true},
        {"kept for 0.4 s", std::nullopt, 400ms, 1, 1, false},
        {"fading out", std::nullopt, 192ms, 0.3, 0.7, false},
        {"out after 0.4 s more", std::nullopt, 208ms, 0, 0, false},
    };
    for (const auto& step : steps) {
        // Asks whether the step has a value, not whether it is true: "the load ends" holds false
        // and must still reach the tab.
        if (step.loading)
            tab->isLoading.set(*step.loading);
        else
            world.timers.advance(step.wait);
        EXPECT_GE(level.value(), step.lowest) << step.name;
        EXPECT_LE(level.value(), step.highest) << step.name;
        EXPECT_EQ(view.progressBarShown(), step.shown) << step.name;
    }
    window.remove();
}

class FindDesktop : public FrameDesktop {
protected:
    void SetUp() override {
        FrameDesktop::SetUp();
        // The base SetUp's skip returned only from that function; without this check the server
        // would be started for a skipped test.
        if (IsSkipped())
            return;
        // The temporary stream closes at the end of this statement, so the page is complete on
        // disk before the server starts.
        std::ofstream(pages.path() / "fruit.html") << fruitPage;
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir = pages.path();
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        options = std::make_shared<WebViewOptions>();
    }
    // Declared before the server, so it is destroyed after it: the folder outlives the server that
    // reads from it.
    kv::test::TempDir pages;
    kv::test::TempDir settingsFolder;
    std::unique_ptr<kv::test::StubServer> stub;
    std::shared_ptr<WebViewOptions> options;
};

TEST_F(FindDesktop, TheFindBarCountsStepsAndClearsOnARealPage) {
    desktop::BrowserDesktopWindow host(options, 300, 200);
    platform::Settings settings{settingsFolder.path() / "settings.json"};
    auto variables = std::make_shared<WindowVariables>(host.browser, settings);
    variables->setShowFullChat(false);
    // The host window's own page area lets its views go: this window's page area takes them.
    gtk_container_remove(GTK_CONTAINER(host.window), host.pageArea->widget());
    host.pageArea.reset();
    Gtk::Label newPage("new tab");
    Gtk::Window window;
    window.set_default_size(900, 600);
    BrowserView view(host.browser, variables, settings, newPage);
    window.add(view);
    window.show_all();

    CreateTabOptions opening;
    opening.request = stub->url("/pages/fruit.html");
    BrowserTabPtr tab = host.browser->createTab(opening);
    ASSERT_TRUE(serveUntil([&] { return view.pageShown() && !tab->isLoading.get(); }, 10s));
    // The title can arrive after loading has ended, so it gets its own wait. On a timeout the
    // message shows the title, the error and the address the tab ended with.
    ASSERT_TRUE(
        serveUntil([&] { return tab->webView().title() == std::optional<std::string>("Fruit"); }, 10s))
        << tab->webView().title().value_or("(none)") << " "
        << (tab->error.get() ? tab->error.get()->description() : "") << " " << tab->url.get().value_or("");
    auto& page = dynamic_cast<KevoltaWebView&>(tab->webView());
    // The matches the page highlights (the page paints them as named highlights, not elements).
    auto marks = [&] {
        // With no such highlight registered the page answers 0 and not undefined, so evaluate()
        // still returns a number and "no marks" can be compared with 0.
        return evaluate(page, "(CSS.highlights.get('__kevolta_find_highlight') || {size: 0}).size");
    };

    tab->searchVisible.set(true);
    ASSERT_TRUE(serveUntil([&] { return view.findField().has_focus(); }, 5s));
    view.findField().set_text("apple");
    // The count comes back from the page later, so it is waited for. The first match is current as
    // soon as the search ends.
    ASSERT_TRUE(serveUntil([&] { return view.counterText() == "1/5"; }, 5s)) << view.counterText();
    EXPECT_EQ(marks(), 5);
    // Activating the field, as Enter does, steps to the next match. The counter is read without a
    // wait, so it has to change within the call.
    view.findField().activate();
    EXPECT_EQ(view.counterText(), "2/5");

    // A quote is searched like any other character; text that reads as script stays text.
    view.findField().set_text("it's");
    ASSERT_TRUE(serveUntil([&] { return view.counterText() == "1/2"; }, 5s)) << view.counterText();
    view.findField().set_text("');document.title='x';('");
    ASSERT_TRUE(
        serveUntil([&] { return !view.counterText().empty() || view.find().resultsCount() == 0; }, 5s));
    // Gives the page time to run anything the text might have set off. Had it been run as script,
    // the title would now be "x".
    serveFor(200ms);
    EXPECT_EQ(tab->webView().title(), std::optional<std::string>("Fruit"));

    // Searches again so that there are five marks for closing the bar to remove. Closing also
    // drops the current match, which reads as -1, but keeps the search text.
    view.findField().set_text("apple");
    ASSERT_TRUE(serveUntil([&] { return view.counterText() == "1/5"; }, 5s)) << view.counterText();
    tab->searchVisible.set(false);
    ASSERT_TRUE(serveUntil([&] { return marks() == std::optional<double>(0); }, 5s));
    EXPECT_EQ(view.find().currentFocus(), -1);
    EXPECT_EQ(view.find().searchText(), "apple");
    window.remove();
}

// The open find bar hides none of the page: the page starts below it, and takes the whole area back
// once the bar closes.
TEST_F(FindDesktop, TheOpenFindBarLeavesThePageUncovered) {
    desktop::BrowserDesktopWindow host(options, 300, 200);
    platform::Settings settings{settingsFolder.path() / "settings.json"};
    auto variables = std::make_shared<WindowVariables>(host.browser, settings);
    variables->setShowFullChat(false);
    gtk_container_remove(GTK_CONTAINER(host.window), host.pageArea->widget());
    host.pageArea.reset();
    Gtk::Label newPage("new tab");
    Gtk::Window window;
    window.set_default_size(900, 600);
    BrowserView view(host.browser, variables, settings, newPage);
    window.add(view);
    window.show_all();
    CreateTabOptions opening;
    opening.request = stub->url("/pages/fruit.html");
    BrowserTabPtr tab = host.browser->createTab(opening);
    ASSERT_TRUE(serveUntil([&] { return view.pageShown() && !tab->isLoading.get(); }, 10s));
    // Measured before the bar opens, as the height the page must get back in full at the end.
    const int fullHeight = view.pageWidget().get_allocated_height();
    EXPECT_EQ(view.pageWidget().get_allocation().get_y(), 0);

    tab->searchVisible.set(true);
    Gtk::Widget& bar = view.findBar();
    auto barBottom = [&] { return bar.get_allocation().get_y() + bar.get_allocated_height(); };
    ASSERT_TRUE(serveUntil(
        [&] {
            // A bar that has not been laid out yet has next to no height, and the page would pass
            // as being below it. Mapped and more than 20 pixels high rules that out.
            return bar.get_mapped() && bar.get_allocated_height() > 20 &&
                   view.pageWidget().get_allocation().get_y() >= barBottom();
        },
        5s))
        << "the page starts at " << view.pageWidget().get_allocation().get_y() << ", the bar ends at "
        << barBottom();
    // The page must become shorter, not just move down, or its lower end would be pushed out of
    // the window.
    EXPECT_LT(view.pageWidget().get_allocated_height(), fullHeight);

    tab->searchVisible.set(false);
    ASSERT_TRUE(serveUntil([&] { return view.pageWidget().get_allocation().get_y() == 0; }, 5s));
    EXPECT_EQ(view.pageWidget().get_allocated_height(), fullHeight);
    window.remove();
}

// The find bar lies over the page: its own background is opaque everywhere inside its rounded
// outline, so the page never shows through the counter or between the controls.
TEST_F(FindDesktop, TheFindBarIsOpaqueOverThePage) {
    desktop::BrowserDesktopWindow host(options, 300, 200);
    platform::Settings settings{settingsFolder.path() / "settings.json"};
    auto variables = std::make_shared<WindowVariables>(host.browser, settings);
    variables->setShowFullChat(false);
    gtk_container_remove(GTK_CONTAINER(host.window), host.pageArea->widget());
    host.pageArea.reset();
    Gtk::Label newPage("new tab");
    Gtk::Window window;
    window.set_default_size(900, 600);
    BrowserView view(host.browser, variables, settings, newPage);
    window.add(view);
    window.show_all();
    CreateTabOptions opening;
    opening.request = stub->url("/pages/fruit.html");
    BrowserTabPtr tab = host.browser->createTab(opening);
    ASSERT_TRUE(serveUntil([&] { return view.pageShown() && !tab->isLoading.get(); }, 10s));
    ASSERT_TRUE(
        serveUntil([&] { return tab->webView().title() == std::optional<std::string>("Fruit"); }, 10s));
    tab->searchVisible.set(true);
    ASSERT_TRUE(
        serveUntil([&] { return view.findBar().get_mapped() && view.findBar().get_width() > 20; }, 5s));
    view.findField().set_text("apple");
    // The counter must hold its text before the bar is measured and drawn, because one of the
    // points tested lies in the middle of it.
    ASSERT_TRUE(serveUntil([&] { return view.counterText() == "1/5"; }, 5s)) << view.counterText();
    serveFor(100ms);

    Gtk::Widget& bar = view.findBar();
    const int width = bar.get_width();
    const int height = bar.get_height();
    // A new surface is fully transparent, and only the bar is drawn on it, not the page. Any alpha
    // found below therefore comes from the bar itself.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    {
        auto cr = Cairo::Context::create(surface);
        gtk_widget_draw(bar.gobj(), cr->cobj());
    }
    surface->flush();
    surface->write_to_png((kv::test::artefactDir() / "find-bar.png").string());
    // Alpha of the pixel at (x, y) as the bar alone paints it.
    auto alpha = [&](int x, int y) {
        // Rows are get_stride() bytes apart, which may be more than width * 4. Each pixel takes 4
        // bytes, with alpha in the last one on a little-endian machine.
        const unsigned char* pixel = surface->get_data() + y * surface->get_stride() + x * 4;
        return int(pixel[3]);
    };
    Gtk::Allocation counter = view.counterLabel().get_allocation();
    Gtk::Allocation box = bar.get_allocation();
    struct Point {
        const char* name;
        int x;
        int y;
    };
    // Points are relative to the bar, so its own x is taken off the counter's: a counter at 620,
    // 40 wide, in a bar at 500 gives 620 - 500 + 20 = 140. The edge points lie at half the width
    // and the padding point at half the height, away from the rounded corners, which may be
    // transparent.
    const Point points[] = {
        {"the middle of the counter", counter.get_x() - box.get_x() + counter.get_width() / 2, height / 2},
        {"left of the magnifier, inside the padding", 4, height / 2},
        {"the middle of the bar's top edge", width / 2, 1},
        {"the middle of the bar's bottom edge", width / 2, height - 2},
    };
    for (const Point& point : points)
        EXPECT_EQ(alpha(point.x, point.y), 255) << point.name << " at " << point.x << "," << point.y;
    window.remove();
}

} // namespace
} // namespace kv::app
