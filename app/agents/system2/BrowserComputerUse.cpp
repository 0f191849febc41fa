/*
 * Connects the computer-use step to a live browser tab and builds the runner that executes the
 * step's program on it. The step's observation numbers the clickable elements and records where
 * the page sits; that mapping is then stored in the controller the runner's natives act through,
 * so a number in a program means the element just observed. Page reads are posted to the main
 * thread and awaited with a limit, so these callbacks belong on a worker thread. Observation and
 * screenshot share one start time and must run in that order for the settle wait to overlap the
 * numbering.
 */
#include "app/agents/system2/BrowserComputerUse.h"

#include "agent/Core/AgentEnvironment.h"
#include "app/agents/runners/CustomJsonParse.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/runners/TabRunKit.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/PageAccess.h"
#include "app/control/AccessibilityTreeText.h"
#include "app/control/EngineWebView.h"
#include "app/control/controllers/GeneralController.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/control/perception/PagePerception.h"
#include "app/control/perception/ScreenPlacement.h"
#include "app/control/perception/VisionSensor.h"
#include "app/services/Logger.h"

#include <gtk/gtk.h>

namespace kv::app {

namespace {

// Given to each of the three awaits in observeTab separately, so together they can take up to 15
// seconds when none is answered.
constexpr std::chrono::seconds pageScriptLimit{5};

// The root of the accessibility walk: the web view's parent, or the web view itself when the parent
// is no longer valid; none without a web view element or parent.
std::optional<agent::UIElement> computerUseWalkRoot(const std::shared_ptr<BrowserTab>& tab) {
    auto element = tab->webViewElement();
    if (!element)
        return std::nullopt;
    auto parent = element->parent();
    if (!parent)
        return std::nullopt;
    // The frame serves only as a probe here: a parent that cannot report one is treated as
    // invalid, and its value is not used.
    if (!parent->frame()) {
        Logger::warn("webview parent is invalid, try webview directly");
        return tab->webViewElement();
    }
    return parent;
}

// Gathers the element mapping and the placement of the page. Each part fails on its own: a missing
// walk root, view or answer leaves that part empty or at its default and the others still run, so
// callers may receive an observation with no elements.
ComputerUseObservation observeTab(const std::shared_ptr<BrowserTab>& tab) {
    ComputerUseObservation observation;
    if (auto root = computerUseWalkRoot(tab)) {
        AccessibilityNumbering numbering;
        collectAccessibilityBoxes(*root, numbering);
        for (auto& [number, box] : numbering.idToBoundingBox)
            observation.mapping.insert_or_assign(number, std::move(box));
    }
    using Boxes = std::vector<BrowserBoundingBox>;
    // The closure holds its own shared_ptr to the tab, so the tab outlives the closure even if the
    // wait ends first. Both branches call done; without the call for a missing view, the worker
    // would sit out the whole limit.
    auto pageBoxes = awaitOnMainActor<Boxes>(
        [tab](std::function<void(Boxes)> done) {
            if (WebKitWebView* view = engineWebViewOf(tab))
                getHTMLElementBoxes(view, true, std::move(done));
            else
                done({});
        },
        pageScriptLimit);
    // Runs after the accessibility boxes are in the mapping, because the page's boxes are appended
    // to them.
    appendPageBoxes(observation.mapping, pageBoxes.value_or(Boxes{}));
    using Offset = std::optional<platform::Point>;
    auto offset = awaitOnMainActor<Offset>(
        [tab](std::function<void(Offset)> done) {
            if (WebKitWebView* view = engineWebViewOf(tab))
                getPageScrollOffset(view, std::move(done));
            else
                done(std::nullopt);
        },
        pageScriptLimit);
    // Two layers can be empty: the outer when the await brought no answer, the inner when there is
    // no view or offset. Either way the default point is used.
    observation.placement.scrollOffset = offset.value_or(std::nullopt).value_or(platform::Point{});
    auto frame = awaitOnMainActor<std::optional<platform::Rect>>(
        [tab](std::function<void(std::optional<platform::Rect>)> done) {
            WebKitWebView* view = engineWebViewOf(tab);
            done(view ? webViewScreenFrame(GTK_WIDGET(view)) : std::nullopt);
        },
        pageScriptLimit);
    if (auto screen = frame.value_or(std::nullopt))
        observation.placement.screenOrigin = screen->origin;
    return observation;
}

} // namespace

// The callbacks keep shared ownership of the tab, the controller and the clock, so these live at
// least as long as the services hold the callbacks.
void attachBrowserTab(ComputerUseServices& services, BrowserComputerUseParts parts) {
    // The system clock is not owned here, so the fallback pointer has a deleter that does nothing.
    auto clock = parts.clock
                     ? parts.clock
                     : std::shared_ptr<platform::Clock>(&platform::systemClock(), [](platform::Clock*) {});
    services.waitForPage = [controller = parts.controller, clock] {
        if (controller && controller->controlledTab)
            waitForPageLoading(controller->controlledTab.get(), *clock, PageLoadWaitOptions{.maxTime = 5.0});
    };
    // The page's settle wait before the snapshot starts with the observation, so that numbering the
    // elements spends it; a snapshot without an observation before it waits the whole second.
    auto settleStart = std::make_shared<std::optional<platform::Clock::TimePoint>>();
    services.observe = [tab = parts.tab, clock, settleStart] {
        *settleStart = clock->now();
        return tab ? observeTab(tab) : ComputerUseObservation{};
    };
    // Replaces the controller's mapping as a whole, so numbers from an earlier step cannot linger
    // and be clicked.
    services.storeMapping = [controller = parts.controller](const ElementMapping& mapping) {
        if (controller)
            controller->mapping = std::map<int64_t, BrowserBoundingBox>(mapping.begin(), mapping.end());
    };
    services.screenshot = [tab = parts.tab, clock, settleStart]() -> std::optional<platform::Image> {
        const platform::Clock::TimePoint since = settleStart->value_or(clock->now());
        // The start serves one screenshot only. It is cleared even when there is no tab, so a
        // later snapshot cannot count an old observation as settle time.
        settleStart->reset();
        if (!tab)
            return std::nullopt;
        VisionSensor sensor(tab, System2Runner::imageMaxLength, VisionServices{.clock = clock.get()});
        return sensor.captureSettledSince(since);
    };
}

// Fails before touching the services when the tab or the environment is missing. Later the
// services are attached before the runner is created, so they are already filled even if creation
// returns an error.
std::expected<std::unique_ptr<System2Runner>, std::string>
browserComputerUseRunner(ComputerUseServices& services, BrowserComputerUseRunnerParts parts) {
    if (!parts.tab || !parts.environment)
        return std::unexpected(std::string("no tab or agent environment for the runner"));
    // The caller's clock wins, then the environment's, then the system's. The result is handed to
    // the natives, the page waits, the runner and the services, so they all measure the same time.
    if (!parts.clock)
        parts.clock = parts.environment->clock ? parts.environment->clock : agent::systemClockPointer();
    auto [controllers, natives] = makeTabRunKit({.tab = parts.tab,
                                                 .environment = parts.environment,
                                                 .conversation = parts.actionManager,
                                                 .token = parts.token});
    // Must precede makeNativeFunctions and the askNative closure, which both receive natives as it
    // is at that point.
    natives.clock = parts.clock;

    System2RunnerParts runner;
    runner.installJSONParse = installCustomJSONParse;
    runner.actionManager = parts.actionManager;
    runner.tab = natives.tab;
    runner.natives = makeNativeFunctions(natives);
    runner.memory = parts.memory;
    // Waits for loading first, then reads the tree, then takes the picture. Without a tree there
    // is no snapshot and no screenshot is taken.
    runner.pageSnapshot = [tab = parts.tab, controlled = controllers.general->controlledTab,
                           clock = parts.clock]() -> std::optional<System2PageSnapshot> {
        if (controlled)
            waitForPageLoading(controlled.get(), *clock, PageLoadWaitOptions{.maxTime = 5.0});
        auto tree = tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on);
        if (!tree)
            return std::nullopt;
        return System2PageSnapshot{*tree, tab->pageAccess().screenshotBlocking()};
    };
    runner.pageText = [general = controllers.general] { return general->getPageContent(); };
    // The page question's answer shows once, in the row summarize gives it.
    runner.askNative = [natives](const agent::Value& question) {
        return askNative(question, natives, ChatDisplay::none);
    };
    runner.chat = std::move(parts.chat);
    // Holds the tab weakly, so this callback does not keep it alive and does nothing once the tab
    // is gone.
    runner.goBack = [weak = std::weak_ptr<BrowserTab>(parts.tab)] {
        if (auto tab = weak.lock())
            tab->goBack();
    };
    runner.token = parts.token;
    runner.clock = parts.clock;
    // Passes the same general controller the natives came with; another one would leave the
    // program's clicks reading a mapping that storeMapping never fills.
    attachBrowserTab(services, BrowserComputerUseParts{parts.tab, controllers.general, parts.clock});
    return System2Runner::create(std::move(runner));
}

} // namespace kv::app
