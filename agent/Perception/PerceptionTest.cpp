/*
 * Exercises the perception code against fakes: a paintable screen, a scripted recogniser, a clock
 * whose sleeps can run a hook, and accessibility trees written as JSON. Screen-based tests build a
 * Screen and alter its devices between calls; tree-based tests build a Page, look nodes up by id
 * and change attributes to get from one case to the next. Long waits are measured on the fake
 * clock, and a hook run at each sleep is how the tree changes in the middle of a wait.
 */
#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/KeywordSearch.h"
#include "agent/Perception/Observation.h"
#include "agent/Perception/ObservationV2.h"
#include "agent/Perception/ScreenManager.h"
#include "agent/Perception/Screenshot.h"
#include "agent/Perception/StabilityWait.h"
#include "agent/Perception/StateChecks.h"
#include "agent/Utilities/FileProcessor.h"
#include "agent/Utilities/ResultManager.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "llm/Log.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kv::agent {
namespace {

using Points = ScreenManager::PixelPoints;

// Resets the shared screen manager at both ends, because it outlives a single test: a capture left
// in it could become the baseline for another test's first comparison.
struct Screen : testing::FakeEnvironment {
    Screen() { sharedScreenManager().reset(); }
    ~Screen() { sharedScreenManager().reset(); }
};

// With no earlier capture there is nothing to compare, so the first check reports no change and no
// frame; it only lays down the baseline for the next one.
TEST(ScreenManager, FirstCheckOnlyStoresTheCapture) {
    Screen screen;
    ScreenManager manager;
    manager.checkScreenChange(*screen);
    EXPECT_FALSE(manager.changed());
    EXPECT_FALSE(manager.changedFrame());
    EXPECT_TRUE(manager.screenshot());
}

TEST(ScreenManager, ReportsTheRegionThatChangedAndKeepsItWhenNothingChanges) {
    Screen screen;
    ScreenManager manager;
    manager.checkScreenChange(*screen);
    // Covers x 400 to 500 and y 200 to 260, the edges expected below.
    screen.screen->paint(400, 200, 100, 60, {0, 0, 0, 255});
    manager.checkScreenChange(*screen);
    ASSERT_TRUE(manager.changed());
    auto frame = manager.changedFrame();
    ASSERT_TRUE(frame);
    // Compared on a 1/20 grid: within one cell (20 px) of the painted rectangle.
    EXPECT_NEAR(frame->minX(), 400, 20);
    EXPECT_NEAR(frame->minY(), 200, 20);
    EXPECT_NEAR(frame->maxX(), 500, 20);
    EXPECT_NEAR(frame->maxY(), 260, 20);
    // This third check compares with the painted capture, not with the first one. Nothing differs,
    // so the flag drops and the list of differing points is present but empty, while the last
    // known frame stays available.
    manager.checkScreenChange(*screen);
    EXPECT_FALSE(manager.changed());
    EXPECT_EQ(manager.changedFrame(), frame);
    EXPECT_TRUE(manager.diffPixels()->empty());
}

TEST(ScreenManager, SamplePointsAndFrames) {
    struct Case {
        const char* name;
        Points points;
        platform::Point origin;
        std::optional<Rect> frame;
    } cases[] = {
        {"two cells on a display at (1440, 0)", {{3, 4}, {5, 9}}, {1440, 0}, Rect{1500, 80, 40, 100}},
        {"one cell gives an empty rectangle", {{2, 2}}, {0, 0}, Rect{40, 40, 0, 0}},
        {"no points, no frame", {}, {0, 0}, std::nullopt},
    };
    // Each sample index is multiplied by 20 and the frame spans the resulting points. For the
    // first case (3, 4) and (5, 9) become (60, 80) and (100, 180); adding 1440 to x gives a corner
    // at (1500, 80) and a size of 40 by 100. A single point spans nothing, hence the zero size.
    for (const auto& c : cases)
        EXPECT_EQ(ScreenManager::changedFrame(ScreenManager::scaledSamplePoints(c.points), c.origin), c.frame)
            << c.name;
    // A scale of 2 halves the result: 3 * 20 / 2 = 30 and 4 * 20 / 2 = 40.
    EXPECT_EQ(ScreenManager::scaledSamplePoints({{3, 4}}, 2.0), (Points{{30, 40}}));
}

TEST(ScreenManager, ToleranceIsInclusive) {
    platform::Image a(2, 1, {100, 100, 100, 255});
    platform::Image b = a;
    b.setPixel(1, 0, {103, 100, 100, 255}); // 3/255 > 0.01
    b.setPixel(0, 0, {102, 100, 100, 10});  // 2/255 < 0.01, alpha ignored
    EXPECT_EQ(ScreenManager::pixelDifferences(a, b, 0.01), (Points{{1, 0}}));
    // Images that cannot be compared give no result at all, which keeps that case apart from an
    // empty list meaning "no difference".
    EXPECT_FALSE(ScreenManager::pixelDifferences(a, platform::Image{}, 0.01));
}

TEST(Screenshot, CapturesTheMonitorUnderThePointer) {
    Screen screen;
    screen.screen->setMonitors({{"left", {0, 0, 640, 800}, {0, 0, 640, 800}, true},
                                {"right", {640, 0, 640, 800}, {640, 0, 640, 800}, false}});
    // x = 700 lies past the first monitor, which ends at 640, so the second one must be chosen.
    screen.input->setPointer({700, 10});
    EXPECT_EQ(mouseScreenFrame(*screen), (Rect{640, 0, 640, 800}));
    // A width of 640 shows that one monitor was captured and not both side by side. Since the two
    // are equally wide, it is the frame check above that tells which one is meant.
    EXPECT_EQ(Screenshot::screenshotFull(*screen, true).width(), 640);
}

TEST(Screenshot, Base64Forms) {
    platform::Image image(8, 4, {10, 200, 30, 255});
    auto png = Screenshot::convertToBase64(image, std::nullopt, std::nullopt);
    ASSERT_TRUE(png);
    // Without the two optional numbers the picture survives the round trip pixel for pixel, and
    // the next check shows that a data URL prefix is stripped before decoding.
    EXPECT_EQ(Screenshot::base64ToNSImage(*png), image);
    EXPECT_EQ(Screenshot::base64ToNSImage("data:image/png;base64," + *png), image);
    auto jpeg = Screenshot::convertToBase64(image, 0.5, 0.1);
    ASSERT_TRUE(jpeg);
    // The 0.5 halves the width from 8 to 4. Only the size is compared, because JPEG does not keep
    // pixel values exactly.
    EXPECT_EQ(Screenshot::base64ToNSImage(*jpeg)->width(), 4);
    llm::ScopedLogCapture log;
    // This prefix lacks the ";base64" marker, so it is refused for its format before any decoding.
    EXPECT_FALSE(Screenshot::base64ToNSImage("data:image/png,AAAA"));
    EXPECT_FALSE(Screenshot::base64ToNSImage(""));
    EXPECT_TRUE(log.contains("Error: Invalid base64 string format"));
    EXPECT_TRUE(log.contains("Error: Empty base64 string"));
    EXPECT_EQ(Screenshot::convertToBase64(platform::Image{}, std::nullopt, std::nullopt), "");
}

// A debug run's outcome file holds the half-size screen under the pointer; once the environment is
// gone the file is written empty rather than from a dangling screen.
TEST(Screenshot, OutcomeFilesHoldTheScreenWhileTheEnvironmentLives) {
    kv::test::TempDir dir;
    std::filesystem::create_directories(dir / "app.id");
    FileProcessor processor(dir.path(), "app.id");
    Screen screen;
    processor.setScreenshotSource(screenShotBase64Source(screen.environment));
    processor.recordOutcome(OutcomeType::success);
    // The file name is rebuilt from the shared title and step. The same pair is used again for the
    // second outcome, so recording an outcome must not advance either of them.
    const auto [title, step] = ResultManager::shared().titleAndTimestep();
    auto written = processor.readCacheFile(FileProcessor::outcomeFileName(title, step, OutcomeType::success),
                                           std::nullopt);
    ASSERT_TRUE(written);
    auto image = Screenshot::base64ToNSImage(*written);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 640);

    // The source handed to the processor must not own the environment: if it did, this reset would
    // leave the screen alive and the second file would hold a picture too.
    screen.environment.reset();
    processor.recordOutcome(OutcomeType::failure);
    EXPECT_EQ(processor.readCacheFile(FileProcessor::outcomeFileName(title, step, OutcomeType::failure),
                                      std::nullopt),
              "");
}

TEST(Screenshot, CacheFileNamesAreSinglePathComponents) {
    platform::Image image(2, 2);
    // The name would lead out of the cache folder, so the save has to return nothing instead of
    // resolving it.
    auto saved = Screenshot::saveImageToCache(image, "../escape", ImageFileType::png);
    EXPECT_FALSE(saved);
}

TEST(PerformOCR, CompletesExactlyOnceWithLinesOrFailure) {
    Screen screen;
    screen.recognizer->setLines({{"Hello", 0.9, {}, {}, {}}});
    struct Case {
        const char* name;
        platform::Image image;
        bool fast;
        bool succeeds;
        std::string message;
    } cases[] = {{"empty image", platform::Image{}, true, false, "Failed to get CGImage from NSImage"},
                 {"fast", platform::Image(4, 4), true, true, ""},
                 {"accurate", platform::Image(4, 4), false, true, ""}};
    for (const auto& c : cases) {
        int completions = 0;
        // The lambda and its captured locals are used only during the call, which is why the count
        // can be read straight after it. A count of 0 or 2 would mean a path that forgot to
        // deliver or delivered twice.
        performOCR(*screen, c.image, c.fast, [&](OCRResult result) {
            ++completions;
            EXPECT_EQ(result.has_value(), c.succeeds) << c.name;
            if (!result)
                EXPECT_EQ(result.error().message, c.message) << c.name;
        });
        EXPECT_EQ(completions, 1) << c.name;
    }
    // Depends on the order of the cases: the accurate one runs last, so its level is the one the
    // recogniser remembers.
    EXPECT_EQ(screen.recognizer->lastLevel(), platform::RecognitionLevel::accurate);
}

TEST(TextObservation, DictionaryHoldsOnlyThePresentTexts) {
    TextObservation empty;
    EXPECT_EQ(empty.toDictionary().dump(), "{}");
    TextObservation o;
    o.a11yTree = "tree";
    // The history and the box are filled in only to show that neither reaches the dictionary.
    o.actionHistory = "history";
    o.idToBoundingBox.emplace(
        3, BoundingBox(*emptyAgentEnvironment(), ElementType::UI, Rect{0, 0, 1, 1}, "box"));
    EXPECT_EQ(o.toDictionary().dump(), R"({"a11yTree":"tree"})");
    // Four arguments of one type are easy to swap; giving only the first proves that it lands in
    // the full screenshot.
    ImageObservation images(std::vector<uint8_t>{1}, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(images.full && !images.fullWithSetOfMarks && !images.frontmostApp);
}

TEST(Observation, JsonRoundTripAndEquality) {
    Observation o;
    o.frontmostAppName = "Fixture";
    o.browserURL = "https://example.test/a";
    o.buttons = {"button OK"};
    o.containsLogin = true;
    const std::string text = *o.toJSON();
    // The slashes must appear as "\/" in the text itself, which the JSON library does not do on
    // its own.
    EXPECT_NE(text.find(R"("https:\/\/example.test\/a")"), std::string::npos);
    EXPECT_EQ(text.find("selectedTabName"), std::string::npos);
    auto back = Observation::fromJSON(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, o);
    // Checked separately because equality ignores the address, so the comparison above would pass
    // even if it were lost.
    EXPECT_EQ(back->browserURL, o.browserURL);
    Observation other = o;
    // Dropping the address leaves the two equal, whereas a differing selected tab makes them
    // unequal.
    other.browserURL.reset();
    EXPECT_EQ(other, o);
    other.selectedTabName = "tab";
    EXPECT_NE(other, o);
    // Only one of the required keys is there, so reading fails instead of filling in defaults.
    EXPECT_FALSE(Observation::fromJSON(R"({"frontmostAppName":"x"})"));
}

TEST(PartialState, JsonAndDictionaryKeys) {
    PartialState s{std::nullopt, "Title", "Browser", {"a", "b"}};
    EXPECT_EQ(s.toJson().dump(),
              R"({"browserPageTitle":"Title","frontmostApp":"Browser","pivotalElements":["a","b"]})");
    EXPECT_FALSE(s.toDict().contains("url"));
    s.browserURL = "https://x.test";
    EXPECT_EQ(s.toDict()["url"], "https://x.test");
    auto back = PartialState::fromJSON(s.toJson().dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // An explicit null for an optional key reads as absent, but a missing list of pivotal
    // elements, as in the next check, is an error.
    EXPECT_TRUE(PartialState::fromJSON(R"({"browserURL":null,"frontmostApp":"A","pivotalElements":[]})"));
    EXPECT_FALSE(PartialState::fromJSON(R"({"frontmostApp":"A"})"));
}

TEST(Observation, SmallPredicates) {
    struct Case {
        std::string text;
        bool numbers;
    } cases[] = {{"page 3", true}, {"next", false}, {"page 3\nnext", false}, {"", false}};
    // The pattern has to match the whole text and its dot stops at a line break, so "page 3\nnext"
    // fails despite its digit.
    for (const auto& c : cases)
        EXPECT_EQ(containsNumbers(c.text), c.numbers) << c.text;
    EXPECT_TRUE(isCovered({0, 0, 10, 10}, {0, 0, 10, 10}));
    EXPECT_FALSE(isCovered({0, 0, 11, 10}, {0, 0, 10, 10}));
}

// A tree for the state checks; nodes the cases name.
constexpr const char* kPage =
    R"({"apps": [{"pid": 7, "root": {"id": "app", "attributes": {"AXRole": "AXApplication"},
  "children": [
    {"id": "toolbar", "attributes": {"AXRole": "AXToolbar"}, "children": [
      {"id": "toolbarSignIn", "attributes": {"AXRole": "AXButton", "AXTitle": "Sign in"}}]},
    {"id": "content", "attributes": {"AXRole": "AXGroup"}, "children": [
      {"id": "sheet", "attributes": {"AXRole": "AXSheet"}, "children": [
        {"id": "cancel", "attributes": {"AXRole": "AXButton", "AXTitle": "Cancel"}},
        {"id": "replace", "attributes": {"AXRole": "AXButton", "AXTitle": "Replace"}}]},
      {"id": "pdf", "attributes": {"AXRole": "AXGroup", "AXDescription": "PDF document containing 12 pages"}},
      {"id": "acceptAll", "attributes": {"AXRole": "AXButton", "AXTitle": "Accept all"}},
      {"id": "cookieText", "attributes": {"AXRole": "AXStaticText", "AXValue": "We use cookies"}},
      {"id": "notNow", "attributes": {"AXRole": "AXButton", "AXTitle": "Not now"}}]}]}}]})";

// The page in an environment of its own (no devices), or added to a test's environment.
struct Page {
    // Stays empty when the page joins a test's environment; otherwise it keeps the page's own
    // environment alive.
    std::optional<testing::FakeEnvironment> own;
    // Shared between the environment and the test, so that a change made through this handle is
    // seen by the next walk.
    std::shared_ptr<platform::FakeAccessibilityBackend> fake =
        std::shared_ptr<platform::FakeAccessibilityBackend>(
            std::move(*platform::FakeAccessibilityBackend::fromJson(kPage)));
    std::shared_ptr<const AgentEnvironment> environment;
    Page() {
        own.emplace(testing::WithDevices::no);
        (*own)->accessibility = fake;
        environment = own->environment;
    }
    // Replaces the accessibility backend of the given environment and keeps its other devices, so
    // waits on the page's elements use that test's clock.
    explicit Page(testing::FakeEnvironment& in) : environment(in.environment) { in->accessibility = fake; }
    // An element of the page's environment.
    UIElement element(const char* id) const { return UIElement(environment, fake->node(id)); }
};

TEST(StateChecks, WalkResults) {
    Page page;
    auto results = traverseAXTreeWithChecks(stateChecks(), page.element("app"));
    // containsLogin is false although the tree holds a "Sign in" button, because that button sits
    // in the toolbar.
    EXPECT_EQ(results, (std::map<std::string, bool>{{"containsLogin", false},
                                                    {"containsReplaceFileConfirmation", true},
                                                    {"isBrowserPDF", true},
                                                    {"hasLocationPopup", false},
                                                    {"hasCookiePopup", true}}));
    EXPECT_TRUE(traverseAXTreeWithChecks({}, page.element("app")).empty());
}

TEST(StateChecks, SignInCountsInContentButNotInTheToolbar) {
    Page page;
    const std::vector<StateCheckProtocol> login = {stateCheck<ContainsLogin>()};
    EXPECT_FALSE(traverseAXTreeWithChecks(login, page.element("app"))["containsLogin"]);
    // Puts the wording into a plain text inside the content. The result flips, which shows that
    // the place mattered before and that the match is not limited to buttons.
    page.fake->set("cookieText", "AXValue", platform::AxValue("Log in to continue"));
    EXPECT_TRUE(traverseAXTreeWithChecks(login, page.element("app"))["containsLogin"]);
}

TEST(StateChecks, LoginPattern) {
    Page page;
    struct Case {
        std::string title;
        bool login;
    } cases[] = {{"Login:", true},  {"log   in", true}, {"SIGN IN", true}, {"signin", true},
                 {"logins", false}, {"blogin", false},  {"sign-in", false}};
    for (const auto& c : cases) {
        page.fake->set("acceptAll", "AXTitle", platform::AxValue(c.title));
        // Runs the check on a single element, so only the pattern is at work and no walk. Case is
        // ignored and any run of spaces, even none, may split the two words; adjoining letters
        // ("logins", "blogin") or a hyphen prevent a match.
        EXPECT_EQ(ContainsLogin::run(page.element("acceptAll")), c.login) << c.title;
    }
}

TEST(StateChecks, PopupEvidenceNeverCarriesOverToALaterWalk) {
    Page page;
    const std::vector<StateCheckProtocol> cookie = {stateCheck<CookiePopup>()};
    EXPECT_TRUE(traverseAXTreeWithChecks(cookie, page.element("app"))["hasCookiePopup"]);
    // The banner is gone: a later walk of a page without it reports no pop-up.
    page.fake->set("acceptAll", "AXTitle", platform::AxValue("Continue"));
    // The cookie text is still in the tree, but it is not enough without the button found in the
    // first walk; a remembered button would wrongly make this true.
    EXPECT_FALSE(traverseAXTreeWithChecks(cookie, page.element("app"))["hasCookiePopup"]);
    // The location pop-up needs all three conditions within one walk.
    const std::vector<StateCheckProtocol> location = {stateCheck<LocationPopup>()};
    EXPECT_FALSE(traverseAXTreeWithChecks(location, page.element("app"))["hasLocationPopup"]);
    // Only two texts change here, so the third condition is met by something the tree already
    // held.
    page.fake->set("acceptAll", "AXTitle", platform::AxValue("Use precise location"));
    page.fake->set("cookieText", "AXValue", platform::AxValue("See results closer to you?"));
    EXPECT_TRUE(traverseAXTreeWithChecks(location, page.element("app"))["hasLocationPopup"]);
    // After a walk that met all the conditions the count is back at three, so the next walk starts
    // with none of them met.
    EXPECT_EQ(LocationPopup::remainingConditionCount(), 3u);
}

TEST(StateChecks, ReplaceSheetNeedsDirectButtons) {
    constexpr const char* nested =
        R"({"apps": [{"pid": 8, "root": {"id": "sheet", "attributes": {"AXRole": "AXSheet"},
      "children": [{"id": "box", "attributes": {"AXRole": "AXGroup"}, "children": [
        {"id": "c", "attributes": {"AXRole": "AXButton", "AXTitle": "Cancel"}},
        {"id": "r", "attributes": {"AXRole": "AXButton", "AXTitle": "Replace"}}]}]}}]})";
    auto fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
        std::move(*platform::FakeAccessibilityBackend::fromJson(nested)));
    // Both buttons exist but lie one level down, inside a group. The main tree has them directly
    // under its sheet, and there the check succeeds.
    EXPECT_FALSE(ContainsReplaceFileConfirmation::run(UIElement(fake, fake->node("sheet"))));
}

TEST(Observation, RunChecksComparesExpectedStates) {
    Page page;
    auto matched =
        Observation::runChecks({{"isBrowserPDF", true}, {"containsLogin", false}}, page.element("app"));
    EXPECT_TRUE(matched.allMatch);
    auto failed = Observation::runChecks({{"isBrowserPDF", false}}, page.element("app"));
    EXPECT_FALSE(failed.allMatch);
    ASSERT_EQ(failed.failedChecks.size(), 1u);
    EXPECT_EQ(failed.failedChecks[0].description, "the current state needs to be a PDF on a browser");
    // An unknown name prevents a match, yet there is no registered check to list for it. Callers
    // must therefore read allMatch and not take an empty list of failed checks as success.
    auto unknown = Observation::runChecks({{"noSuchCheck", true}}, page.element("app"));
    EXPECT_FALSE(unknown.allMatch);
    EXPECT_TRUE(unknown.failedChecks.empty());
}

TEST(AttachObserver, ReturnsWhenTheLoadCompletesOrAfterFifteenSeconds) {
    Screen screen;
    Page page(screen);
    // The hook runs inside each sleep, after that sleep has been recorded. The notification is
    // posted in the third one, so the wait must end with exactly three sleeps.
    screen.clock->setOnSleep([&] {
        if (screen.clock->sleeps().size() == 3)
            page.fake->post("content", "AXLoadComplete");
    });
    EXPECT_TRUE(attachObserver(page.element("app")));
    EXPECT_EQ(screen.clock->sleeps().size(), 3u);
    // Without the hook no notification comes and the wait uses up its 150 turns. The clock keeps
    // counting across both waits, hence 3 + 150.
    screen.clock->setOnSleep({});
    llm::ScopedLogCapture log;
    EXPECT_FALSE(attachObserver(page.element("app")));
    EXPECT_TRUE(log.contains("force takeoff"));
    EXPECT_EQ(screen.clock->sleeps().size(), 3u + 150u);
}

TEST(StabilityWait, CountsVisibleElementsOfTheFocusedWindow) {
    Screen screen;
    constexpr const char* tree = R"({"apps": [{"pid": 100, "root": {"id": "app",
      "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}},
      "children": [{"id": "win", "frame": [0, 0, 100, 100], "attributes": {"AXRole": "AXWindow"},
        "children": [{"id": "a", "frame": [10, 10, 10, 10], "attributes": {"AXRole": "AXButton"}}]}]}}]})";
    auto fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
        std::move(*platform::FakeAccessibilityBackend::fromJson(tree)));
    screen->accessibility = fake;
    // The process number must equal the tree's 100, as it links the front application to its
    // accessibility root.
    screen.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
    EXPECT_TRUE(checkIfStable(*screen));
    EXPECT_TRUE(checkIfStableV2(*screen, 3.0));
    // The tree never changes, so the wait succeeds, but only after the count has held for the
    // requested three seconds of fake time.
    EXPECT_GT(screen.clock->secondsSince({}), 3.0);
    // A count that keeps changing never settles; the wait ends after 20 s.
    int flips = 0;
    // Each sleep moves the button between x = 500, outside the window that is 100 wide, and x =
    // 10, inside it, so the number of visible elements differs from one look to the next.
    screen.clock->setOnSleep([&] {
        fake->set("a", "AXFrame", platform::AxValue(Rect{(++flips % 2) ? 500.0 : 10.0, 10, 10, 10}));
    });
    const auto before = screen.clock->now();
    EXPECT_FALSE(checkIfStableV2(*screen, 1.0));
    // The margin of 0.2 s allows for the last turn of the wait running slightly past the limit.
    EXPECT_NEAR(screen.clock->secondsSince(before), 20.0, 0.2);
}

TEST(KeywordSearch, LevelsAndKeywords) {
    Page page;
    auto levels = elementsByLevel(page.element("app"), 0);
    // The four levels are the application, its toolbar and content, their children, and the two
    // buttons of the sheet.
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[1].size(), 2u);
    // Order within a level follows the parents: the toolbar comes before the content, so its
    // button leads the third level.
    EXPECT_EQ(levels[2].front(), page.element("toolbarSignIn"));
    EXPECT_TRUE(elementAttributesContain(page.element("pdf").environment(), page.element("pdf"), "12 pages"));
    EXPECT_FALSE(elementAttributesContain(page.element("pdf").environment(), page.element("pdf"), ""));
    // Pins the length of a fixed text, so an edit to its wording that changes the length has to be
    // matched here.
    EXPECT_EQ(relationInstruction().size(), 838u);
}

// openApplicationByAppName opens through the environment's openApplication, and falls back to the
// front application when there is no name, no way to open or the opening fails.
TEST(Observation, OpenApplicationByAppNameOpensThroughTheEnvironment) {
    testing::FakeEnvironment environment{testing::WithDevices::no};
    auto fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
        std::move(*platform::FakeAccessibilityBackend::fromJson(R"({"apps": [
          {"pid": 5, "root": {"id": "front", "attributes": {"AXRole": "AXApplication", "AXTitle": "Front"}}},
          {"pid": 7, "root": {"id": "mail", "attributes": {"AXRole": "AXApplication", "AXTitle": "Mail"}}}]})")));
    environment->accessibility = fake;
    auto desktop = std::make_shared<StaticDesktopApplications>();
    desktop->running = {{5, "Front", "front", false}, {7, "Mail", "mail", false}};
    desktop->front = desktop->running[0];
    environment->workspace = desktop;

    std::vector<std::string> asked;
    // Spelled out as std::function because the conditional in the loop pairs it with nullptr,
    // which a bare lambda would not allow.
    const std::function<std::optional<platform::RunningApp>(const std::string&)> opensMail =
        [&](const std::string& name) -> std::optional<platform::RunningApp> {
        asked.push_back(name);
        if (name != "Mail")
            return std::nullopt;
        // Only the process number is filled in, so the element for "mail" has to be found through
        // it and not through a name.
        platform::RunningApp app;
        app.pid = 7;
        return app;
    };
    struct Case {
        const char* label;
        std::optional<std::string> name;
        bool canOpen;
        const char* expected;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"opened by name", "Mail", true, "mail", {"Mail"}},
        {"opening fails", "Nowhere", true, "front", {"Nowhere"}},
        {"nothing to open with", "Mail", false, "front", {}},
        {"no name", std::nullopt, true, "front", {}},
    };
    for (const Case& c : cases) {
        // The list is shared by all cases, so names left from the previous one would spoil the
        // comparison.
        asked.clear();
        environment->openApplication = c.canOpen ? opensMail : nullptr;
        const std::optional<UIElement> app = openApplicationByAppName(*environment, c.name);
        ASSERT_TRUE(app) << c.label;
        EXPECT_EQ(fake->idOf(app->node()), c.expected) << c.label;
        // Shows that the opener is asked once with the unchanged name, even when it then fails,
        // and not at all without a name.
        EXPECT_EQ(asked, c.asked) << c.label;
    }
}

} // namespace
} // namespace kv::agent
