/*
 * Opens several child tabs at once and times what follows for each. The main thread collects the
 * inputs into one record, and each task works on its own copy of it. A task hops to the main
 * thread to create its tab, then waits, captures and saves on its own thread, so the tasks can
 * overlap.
 */
#include "app/devtools/testing/SubtabFanOut.h"

#include "app/devtools/testing/DesktopImageSaver.h"
#include "app/devtools/testing/PanelSensors.h"
#include "app/services/Logger.h"
#include "app/services/RunTimer.h"
#include "llm/Configuration.h"

#include <algorithm>
#include <chrono>

namespace kv::app {
namespace {

// The browser is held weakly, so a waiting task does not keep it alive; the tab under test is
// looked up again through the target when the task runs.
struct SubtabRun {
    PanelTarget target;
    std::weak_ptr<Browser> browser;
    std::string startPage;
    std::int64_t waitMicroseconds = 0;
    SaveScreenshots save = SaveScreenshots::no;
    DesktopFolder desktop;
};

struct OpenedSubtab {
    BrowserTabPtr tab;
    std::int64_t index = 0;
};

// Main thread: the new child of the parent and its place among the parent's children.
std::optional<OpenedSubtab> openSubtab(const SubtabRun& run) {
    auto browser = run.browser.lock();
    auto parent = run.target.liveTab();
    // Either one gone means that there is nothing to open a child in, and the task ends without a
    // timing line.
    if (!browser || !parent)
        return std::nullopt;
    CreateTabOptions options;
    options.request = parent->webView().uri().value_or(run.startPage);
    options.parent = parent;
    options.select = SelectTab::no;
    // Only the tab is given here; the index stays 0 until the search below finds a place.
    OpenedSubtab opened{browser->createTab(std::move(options))};
    const auto& children = parent->children.get();
    auto found = std::find(children.begin(), children.end(), opened.tab);
    if (found == children.end())
        Logger::warn("the new sub-tab is not among its parent's children; saving it as index 0");
    else
        opened.index = found - children.begin();
    Logger::debug("sub-tab index: " + std::to_string(opened.index));
    return opened;
}

void createSubtabs(const SubtabRun& run, const platform::CancellationToken& token) {
    auto opened = platform::MainActor::run([&run] { return openSubtab(run); });
    if (!opened)
        return;
    // Created after the tab exists, so the time covers the wait and, if asked for, the capture and
    // saving, but not the creation.
    RunTimer timer(subtabTimerTitlePrefix + std::to_string(run.waitMicroseconds));
    // A cancelled wait returns before the capture and the printing.
    if (!token.waitFor(std::chrono::microseconds(run.waitMicroseconds)))
        return;
    if (run.save == SaveScreenshots::yes) {
        // The screenshot is taken of the child, although the target describes the parent. A
        // capture without an image is skipped, and the time is still printed.
        auto image = panelVisionSensor(run.target, opened->tab).captureWebViewWindow(WithCursor::no);
        if (image) {
            const auto name = subtabScreenshotFileName(opened->index);
            if (saveImageToDesktop(image, name, run.desktop))
                Logger::debug("saved sub-tab screenshot " + name);
        }
    }
    timer.printExecutionTime();
}

} // namespace

std::string subtabStartPage(const llm::Configuration& configuration) {
    return configuration.setting("app.testing.subtabStartPage").value_or("about:blank");
}

void startSubtabFanOut(TestingViewState& state, TestingServices& services, const SubtabPlan& plan) {
    // Read before any task is started, so it is the selection from before the new tabs.
    BrowserTabPtr selected = services.browser ? services.browser->selectedBrowserTab.get() : nullptr;
    SubtabRun run{panelTarget(state, services), services.browser, subtabStartPage(services.configuration),
                  plan.waitMicroseconds,        plan.save,        services.desktopFolder};
    // A count of 0 skips the loop, but the reselection below is still posted.
    for (std::int64_t i = 0; i < plan.count; ++i)
        services.startTask("Create subtab",
                           [run](const platform::CancellationToken& token) { createSubtabs(run, token); });
    // Does nothing if the browser is gone by then or no tab was selected.
    platform::MainActor::post([browser = std::weak_ptr<Browser>(services.browser), selected] {
        if (auto live = browser.lock(); live && selected)
            live->selectTab(selected);
    });
}

} // namespace kv::app
