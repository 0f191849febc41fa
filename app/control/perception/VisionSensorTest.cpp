// The vision sensor on a tab over a fake web view and accessibility tree: recognised text as boxes in the web
// view's size, no screenshot without an accessibility root, the pointer painted at its place, the pressable
// accessibility boxes, and the highlight picture's numbering. Main-thread hops are served by a GLib loop
// here.

#include "app/control/perception/VisionSensor.h"

#include "app/browser/Browser.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "app/control/perception/OcrBoxes.h"
#include "app/services/Logger.h"
#include "app/ui/TimerSource.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "platform/core/MainActor.h"
#include "platform/core/fake/FakeClock.h"
#include "platform/ocr/fake/FakeTextRecognizer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>

namespace kv::app {
namespace {

using platform::Image;
using platform::Rect;
using platform::Rgba;

// The background of the rig's snapshots: a pixel that still has this colour after a capture was
// not painted over by the pointer.
constexpr Rgba opaqueWhite{255, 255, 255, 255};

// Runs fn on a worker while this thread serves the main context, as the application's main thread does.
template <class F> auto offMain(F&& fn) {
    // A static in a template belongs to one instantiation, and each lambda is a type of its own.
    // So the adoption runs once per call site, not once per process, each time on the thread that
    // calls offMain.
    static const bool adopted = [] {
        platform::MainActor::adoptCurrentThread();
        return true;
    }();
    (void)adopted;
    // The async policy forces a real thread. A deferred task would never report ready to the loop
    // below, and it would run on this thread, while the sensor asserts that it runs on a worker.
    auto result = std::async(std::launch::async, std::forward<F>(fn));
    // Neither the wait nor the iteration blocks. The worker's end does not wake the main context,
    // so the future has to be polled, and waiting on the future alone would leave the worker's
    // main-thread hops unserved and both threads stuck.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    // An exception thrown on the worker comes out here, in the test's own thread.
    return result.get();
}

// Gives the parsed tree shared ownership: the rig and the tab's locator hold the same instance, so
// a node killed through the rig is also gone for the tab.
std::shared_ptr<platform::FakeAccessibilityBackend> fakeTree(const char* json) {
    auto made = platform::FakeAccessibilityBackend::fromJson(json);
    EXPECT_TRUE(made.has_value());
    return std::shared_ptr<platform::FakeAccessibilityBackend>(std::move(*made));
}

// The web area starts at (100, 50) on the screen, so a button at (120, 70) lies at (20, 20) in the
// web view. Of the four buttons two are pressable and called "Save", "Cancel" is pressable but
// unique, and the last "Save" has no action. Expected numbers in the tests below derive from these
// frames.
constexpr const char* pageTree = R"({"apps": [{"pid": 1, "root": {"id": "window", "frame": [0, 0, 1000, 800],
  "attributes": {"AXRole": "AXWindow"}, "children": [
  {"id": "scroll", "frame": [100, 50, 800, 600], "attributes": {"AXRole": "AXScrollArea", "AXHelp": "kv-webview-page"},
   "children": [
    {"id": "web", "frame": [100, 50, 800, 600], "attributes": {"AXRole": "AXWebArea"}, "children": [
      {"id": "save1", "frame": [120, 70, 60, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "Save"},
       "actions": ["AXPress"]},
      {"id": "cancel", "frame": [200, 70, 60, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "Cancel"},
       "actions": ["AXPress"]},
      {"id": "save2", "frame": [120, 400, 60, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "Save"},
       "actions": ["AXPress"]},
      {"id": "saveText", "frame": [300, 400, 60, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "Save"}}
    ]}
  ]}
]}}]})";

// Must stay equal to the AXHelp value in the JSON trees, which is what ties the tab's view to its
// node there.
constexpr const char* viewToken = "kv-webview-page";

// A tab of a browser on fakes; with a tree, the tab's page root is the web area below the node that
// carries the view's token. Its snapshots are white 400 x 300 pictures unless noPicture() was called.
struct VisionRig {
    // The environment has to be filled in before Browser::create receives it, and the view needs
    // its identity, address and replies before the tab is made around it.
    explicit VisionRig(const char* json = nullptr) {
        // The services point at the rig's own clock and recogniser, so a sensor made from them
        // must not outlive the rig.
        services.clock = &clock;
        services.recognizer = &recognizer;
        auto environment = world.environment();
        environment->timers = &timers; // the snapshot's second attempt runs on the served main loop
        environment->snapshotRetryDelay = std::chrono::milliseconds(0);
        if (json) {
            tree = fakeTree(json);
            // The 1 equals the pid that the JSON trees give their application. Without a tree no
            // locator is set, and the tab has no accessibility root.
            environment->webContentLocator = std::make_shared<WebContentLocator>(tree, 1);
        }
        view->identity = std::make_shared<WebContentIdentity>(viewToken);
        view->currentUri = "http://127.0.0.1/page.html"; // a tab without a page takes no snapshot
        // Several replies are queued because a test may capture twice and a failed attempt is
        // followed by a second one.
        view->snapshotReplies.assign(4, Image(400, 300, opaqueWhite));
        browser = Browser::create(environment);
        tab = browser->createTab({.webView = view});
    }
    // The sensor takes the services by value, so a test must set its callbacks before calling
    // this; later changes to the rig's services do not reach a sensor already made.
    VisionSensor sensor() { return VisionSensor(tab, VisionSensor::defaultImageMaxLength, services); }
    // Replaces the whole queue with errors, so that the snapshot's second attempt fails like the
    // first. Call it before the capture.
    void noPicture() { view->snapshotReplies.assign(4, std::unexpected(std::string("no page"))); }

    // Members go in reverse order: the rig drops its tab and browser first, while the timers,
    // clock and recogniser that are reached through plain pointers still exist.
    FakeBrowserWorld world;
    GLibTimers timers;
    platform::FakeClock clock;
    platform::FakeTextRecognizer recognizer;
    VisionServices services;
    std::shared_ptr<platform::FakeAccessibilityBackend> tree;
    std::shared_ptr<FakeTabWebView> view = std::make_shared<FakeTabWebView>();
    std::shared_ptr<Browser> browser;
    std::shared_ptr<BrowserTab> tab;
};

// The rectangle is in fractions of the picture, with y measured from the bottom edge, so (0, 0.9,
// 0.5, 0.1) is the left half of the topmost tenth.
platform::RecognizedText line(std::string text, Rect normalised) {
    platform::RecognizedText recognised;
    recognised.text = std::move(text);
    recognised.boundingBox = normalised;
    return recognised;
}

TEST(VisionSensorTest, RecognisedLinesBecomeBoxesOfTheWebViewsSize) {
    struct Case {
        const char* name;
        Rect normalised; // origin bottom-left
        platform::Size webView;
        Rect expected;
    };
    // The vertical axis flips on the way: the top edge is (1 - y - height) times the view's
    // height. In the first case that is (1 - 0.5 - 0.1) * 600 = 240, with x = 0.25 * 800 = 200 and
    // a size of 80 by 60. In the second, 1 - 0.9 - 0.1 leaves 0, the upper edge.
    const Case cases[] = {
        {"the worked example", Rect(0.25, 0.5, 0.1, 0.1), {800, 600}, Rect(200, 240, 80, 60)},
        {"the top-left corner", Rect(0, 0.9, 0.5, 0.1), {800, 600}, Rect(0, 0, 400, 60)},
        {"the whole view", Rect(0, 0, 1, 1), {1280, 720}, Rect(0, 0, 1280, 720)},
    };
    for (const auto& c : cases) {
        const auto boxes = ocrBoxes({line("Sign in", c.normalised)}, c.webView);
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].frame, c.expected) << c.name;
        EXPECT_EQ(boxes[0].type, ElementType::OCR);
        EXPECT_EQ(boxes[0].description, "Sign in");
        EXPECT_EQ(boxes[0].color, BoxColor::redColor());
        // The frame is already relative to the web view, so the separate web-view rectangle stays
        // unset, unlike for accessibility boxes, whose frame is on the screen.
        EXPECT_FALSE(boxes[0].frameWebViewCoordinates);
    }
    // The rectangle is a valid one, so it is the missing text alone that drops the line.
    EXPECT_TRUE(ocrBoxes({line("", Rect(0, 0, 1, 1))}, {800, 600}).empty()) << "a line without text";
}

TEST(VisionSensorTest, OcrWithoutAnAccessibleWebViewTakesNoScreenshot) {
    // Here the page root can be found through the token, but no node has a frame, so there is no
    // size to scale recognised text to.
    constexpr const char* frameless = R"({"apps": [{"pid": 1, "root": {"id": "app",
      "attributes": {"AXRole": "AXApplication"}, "children": [
      {"id": "view", "attributes": {"AXRole": "AXGroup", "AXHelp": "kv-webview-page"}, "children": [
        {"id": "web", "attributes": {"AXRole": "AXWebArea"}}]}]}}]})";
    struct Case {
        const char* name;
        bool hasTab;
        const char* tree; // nullptr: nothing on the accessibility bus
    };
    const Case cases[] = {
        {"no tab", false, nullptr},
        {"no accessibility root", true, nullptr},
        {"a root without frame", true, frameless},
    };
    // The recogniser has a line ready in each case, so an empty result can only come from the
    // sensor stopping before recognition.
    for (const auto& c : cases) {
        VisionRig rig(c.tree);
        rig.recognizer.setLines({line("text", Rect(0, 0, 1, 1))});
        // The rig always makes a tab, so the case without one hands the sensor a null pointer
        // directly.
        VisionSensor sensor(c.hasTab ? rig.tab : nullptr, VisionSensor::defaultImageMaxLength, rig.services);
        EXPECT_TRUE(offMain([&] { return sensor.ocr(true); }).empty()) << c.name;
        EXPECT_EQ(rig.view->snapshots, 0) << c.name;
        // No recorded sleep means the root and its frame are checked before the one-second wait,
        // not just before the snapshot.
        EXPECT_TRUE(rig.clock.sleeps().empty()) << c.name;
    }
}

TEST(VisionSensorTest, OcrScalesToTheWebViewFrameNotThePicture) {
    // With a 400 x 300 picture and an 800 x 600 root, scaling by the picture would give (100, 120,
    // 40, 30) instead of the expected (200, 240, 80, 60). The second line has no text and must
    // vanish, which leaves one box.
    VisionRig rig(pageTree); // its pictures are half the view's size
    rig.recognizer.setLines({line("Save", Rect(0.25, 0.5, 0.1, 0.1)), line("", Rect(0, 0, 1, 1))});
    auto sensor = rig.sensor();
    ScopedLoggerCapture capture;
    const auto boxes = offMain([&] { return sensor.ocr(false); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].frame, Rect(200, 240, 80, 60));
    EXPECT_EQ(rig.view->snapshots, 1);
    // The fake clock records the wait, so the test can check its exact length.
    EXPECT_EQ(rig.clock.sleeps(), std::vector<platform::Clock::Duration>{std::chrono::seconds(1)});
    // The log text is part of the expectation, including one decimal per number.
    EXPECT_TRUE(capture.contains("Found box: Save with frame (200.0, 240.0, 80.0, 60.0)"))
        << ::testing::PrintToString(capture.texts(LogLevel::debug));
}

// The root still says 800 x 600, but the callback reports a visible area of 400 x 300, and that
// wins: x = 0.25 * 400 = 100 and y = 0.4 * 300 = 120. The area's own origin does not enter the
// result, since boxes are relative to the web view.
TEST(VisionSensorTest, OcrScalesToTheVisibleWebViewWhereKnown) {
    VisionRig rig(pageTree);
    rig.services.webViewFrame = [](const std::shared_ptr<BrowserTab>&) {
        return std::optional(Rect(100, 50, 400, 300));
    };
    rig.recognizer.setLines({line("Save", Rect(0.25, 0.5, 0.1, 0.1))});
    auto sensor = rig.sensor();
    const auto boxes = offMain([&] { return sensor.ocr(true); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].frame, Rect(100, 120, 40, 30));
}

// A recogniser failure does not reach the caller as an error: the result is just empty, and the
// engine's message appears only in the log.
TEST(VisionSensorTest, OcrFailureGivesNoBoxes) {
    VisionRig rig(pageTree);
    rig.recognizer.setFailure(platform::OcrFailure{platform::OcrError::recognitionFailed, "engine broke"});
    auto sensor = rig.sensor();
    ScopedLoggerCapture capture;
    EXPECT_TRUE(offMain([&] { return sensor.ocr(true); }).empty());
    EXPECT_TRUE(capture.contains("engine broke"));
}

TEST(VisionSensorTest, ThePointerLandsWhereItIsInTheWebView) {
    // The rig has no tree: placing the pointer needs the web view's frame on the screen, not an
    // accessibility root.
    VisionRig rig;
    // A 3 × 3 red cursor whose hot spot is its middle pixel; the pointer is at (530, 245) on the
    // screen and the web view starts at (500, 200), so the hot spot belongs at (30, 45).
    rig.services.cursor = [] {
        return std::optional(CursorImage{Image(3, 3, {255, 0, 0, 255}), {1, 1}, {530, 245}});
    };
    rig.services.webViewFrame = [](const std::shared_ptr<BrowserTab>&) {
        return std::optional(Rect(500, 200, 400, 300));
    };
    auto sensor = rig.sensor();
    const auto shot = offMain([&] { return sensor.captureWebViewWindow(WithCursor::yes); });
    ASSERT_TRUE(shot);
    // The image's top-left corner goes to the hot spot's place minus the hot spot, (30 - 1, 45 -
    // 1) = (29, 44), so red covers 29 to 31 across and 44 to 46 down. Columns 28 and 32 are the
    // first ones outside it.
    EXPECT_EQ(shot->pixel(30, 45), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shot->pixel(29, 44), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shot->pixel(31, 46), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shot->pixel(32, 45), opaqueWhite);
    EXPECT_EQ(shot->pixel(28, 45), opaqueWhite);
    // The same sensor captures again without the pointer, which shows that the earlier painting
    // leaves no trace in the next picture.
    const auto plain = offMain([&] { return sensor.captureWebViewWindow(WithCursor::no); });
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pixel(30, 45), opaqueWhite);
}

TEST(VisionSensorTest, TheSettleWaitCountsFromItsStart) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds spent; // since the settle wait started
        std::vector<platform::Clock::Duration> sleeps;
    };
    // The sleep is one second minus the time spent, so 400 ms spent leaves 600 ms. From one second
    // on the list is empty: there must be no sleep call at all, not one of zero or negative
    // length.
    const Case cases[] = {
        {"just started", milliseconds(0), {milliseconds(1000)}},
        {"partly spent", milliseconds(400), {milliseconds(600)}},
        {"exactly spent", milliseconds(1000), {}},
        {"long past", milliseconds(2500), {}},
    };
    for (const auto& c : cases) {
        VisionRig rig;
        // The start has to come from the rig's clock, because the sensor measures the elapsed time
        // with that same clock.
        const auto start = rig.clock.now();
        rig.clock.advance(c.spent);
        auto sensor = rig.sensor();
        const auto shot = offMain([&] { return sensor.captureSettledSince(start); });
        EXPECT_TRUE(shot) << c.name;
        EXPECT_EQ(rig.clock.sleeps(), c.sleeps) << c.name;
        EXPECT_EQ(rig.view->snapshots, 1) << c.name;
    }
}

TEST(VisionSensorTest, CaptureFailuresAndTheirMessages) {
    struct Case {
        const char* name;
        bool hasTab;
        bool hasPicture;
        bool hasOrigin;
        WithCursor cursor;
        const char* message; // nullptr: nothing logged at error level
        bool pictured;
    };
    // Failures are logged only when the pointer was asked for; without it a missing tab or picture
    // just gives no image. A missing web-view frame matters only for placing the pointer, and then
    // the whole capture fails instead of returning a picture without it.
    const Case cases[] = {
        {"no tab, no pointer", false, true, true, WithCursor::no, nullptr, false},
        {"no tab, pointer", false, true, true, WithCursor::yes, "Failed to get webView window image", false},
        {"no picture, pointer", true, false, true, WithCursor::yes, "Failed to get webView window image",
         false},
        {"no picture, no pointer", true, false, true, WithCursor::no, nullptr, false},
        {"no window", true, true, false, WithCursor::yes, "webview window not found", false},
        {"no window, no pointer", true, true, false, WithCursor::no, nullptr, true},
    };
    for (const auto& c : cases) {
        VisionRig rig;
        if (!c.hasPicture)
            rig.noPicture();
        // The pointer itself is available in every case, so a failure comes from the tab, the
        // picture or the frame.
        rig.services.cursor = [] { return std::optional(CursorImage{Image(1, 1), {0, 0}, {0, 0}}); };
        rig.services.webViewFrame = [&](const std::shared_ptr<BrowserTab>&) {
            return c.hasOrigin ? std::optional(Rect(0, 0, 400, 300)) : std::nullopt;
        };
        VisionSensor sensor(c.hasTab ? rig.tab : nullptr, VisionSensor::defaultImageMaxLength, rig.services);
        ScopedLoggerCapture capture;
        const auto shot = offMain([&] { return sensor.captureWebViewWindow(c.cursor); });
        EXPECT_EQ(shot.has_value(), c.pictured) << c.name;
        // The whole list of errors is compared, so a second message for the same failure would
        // break the test too.
        const auto errors = capture.texts(LogLevel::error);
        if (c.message)
            EXPECT_EQ(errors, std::vector<std::string>{c.message}) << c.name;
        else
            EXPECT_TRUE(errors.empty()) << c.name;
    }
}

TEST(VisionSensorTest, AccessibilityBoxesArePressableElementsWithSharedDescriptions) {
    VisionRig rig(pageTree);
    auto sensor = rig.sensor();
    const auto boxes = offMain([&] { return sensor.getAXBoxes(); });
    std::vector<std::string> ids;
    // Maps each box back to its JSON id, because the two expected boxes share their description
    // and could not be told apart by it.
    for (const auto& box : boxes)
        ids.push_back(rig.tree->idOf(box.element->node()));
    // "Cancel" is pressable but unique; the third "Save" is not pressable.
    EXPECT_EQ(ids, (std::vector<std::string>{"save1", "save2"}));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].type, ElementType::UIElement);
    EXPECT_EQ(boxes[0].frame, Rect(120, 70, 60, 20));
    // Screen position minus the root's origin: (120 - 100, 70 - 50) = (20, 20). The lower button
    // gives 400 - 50 = 350.
    EXPECT_EQ(boxes[0].frameWebViewCoordinates, Rect(20, 20, 60, 20));
    EXPECT_EQ(boxes[1].frameWebViewCoordinates, Rect(20, 350, 60, 20));
    // Boxes leave this call without a number.
    EXPECT_FALSE(boxes[0].id);

    // The visible web view, where the platform knows it, wins over the page root's frame (which
    // spans the whole document and moves with scrolling).
    rig.services.webViewFrame = [](const std::shared_ptr<BrowserTab>&) {
        // Only the y origin differs from the root's frame, 20 instead of 50, so the first button
        // moves to 70 - 20 = 50.
        return std::optional(Rect(100, 20, 800, 600));
    };
    // A new sensor is needed, because the first one holds its own copy of the services without
    // this callback.
    auto placed = rig.sensor();
    const auto visible = offMain([&] { return placed.getAXBoxes(); });
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].frameWebViewCoordinates, Rect(20, 50, 60, 20));

    ScopedLoggerCapture capture;
    VisionRig bare; // nothing on the accessibility bus
    auto unplaced = bare.sensor();
    EXPECT_TRUE(offMain([&] { return unplaced.getAXBoxes(); }).empty());
    EXPECT_TRUE(capture.contains("unable to get webview, aborting"));
}

TEST(VisionSensorTest, HighlightNumbersTheTreeFromTheParentOrTheWebViewWhenTheParentIsGone) {
    struct Case {
        const char* name;
        bool parentDead;
        std::string expectedRoot;
    };
    const Case cases[] = {
        {"live parent", false, "scroll"},
        {"dead parent", true, "web"},
    };
    for (const auto& c : cases) {
        VisionRig rig(pageTree);
        auto& tree = rig.tree;
        // The page root is found while its parent lives; the tab keeps it.
        ASSERT_TRUE(offMain([&] { return rig.tab->webViewElement(); })) << c.name;
        // The kill must follow the lookup above: the tab then still holds the web area while that
        // element's parent no longer answers.
        if (c.parentDead)
            tree->kill("scroll");
        std::string root;
        // Takes the place of the walk through the tree: it notes which element the numbering
        // starts from and adds one box with a screen rectangle under the next free number.
        rig.services.collectAccessibilityBoxes = [&](const agent::UIElement& element, NumberedBoxes& boxes,
                                                     long long& counter, std::string& focused) {
            root = tree->idOf(element.node());
            BrowserBoundingBox box(ElementType::UIElement, Rect(120, 70, 60, 20), "Save", std::nullopt, 0);
            boxes.emplace(counter++, box);
            focused = "Save";
        };
        auto sensor = rig.sensor();
        ScopedLoggerCapture capture;
        // The picture is as large as the web area, 800 x 600, so the expected rectangle differs
        // from the collected one by the shift alone.
        const auto result = offMain([&] { return sensor.boxesToHighlight(Image(800, 600, opaqueWhite)); });
        EXPECT_EQ(root, c.expectedRoot) << c.name;
        EXPECT_EQ(capture.contains("webview parent is invalid, try webview directly"), c.parentDead)
            << c.name;
        ASSERT_EQ(result.drawn.size(), 1u) << c.name;
        // The scroll area and the web area share the origin (100, 50), so both cases expect the
        // same place, (120 - 100, 70 - 50).
        EXPECT_EQ(result.drawn[0].frame, Rect(20, 20, 60, 20)) << c.name << ": moved by the root's origin";
        EXPECT_EQ(result.focusedElement, "Save");
    }
}

// A missing tab yields an observation with neither picture, text nor boxes, and the one visible
// sign of it is the logged message.
TEST(VisionSensorTest, ObservationWithoutTabOrScreenshotIsEmpty) {
    VisionRig rig;
    VisionSensor sensor(nullptr, VisionSensor::defaultImageMaxLength, rig.services);
    ScopedLoggerCapture capture;
    const auto observation = offMain([&] {
        return sensor.getImageAugmentedObservation({}, HTMLSelectionType::ariaHiddenInteractable, 0.5);
    });
    EXPECT_FALSE(observation.image);
    EXPECT_FALSE(observation.text);
    EXPECT_TRUE(observation.boxes.empty());
    EXPECT_TRUE(capture.contains("Could not convert image to base64 string."));
}

} // namespace
} // namespace kv::app
