/*
 * Fills the tab members of SubtaskServices with closures over one real browser tab.
 * attachBrowserTab wraps the tab twice, as a ControlledTab for the controllers and as a ScriptTab
 * for the runners, and keeps both with the caller's parts in one Shared block. A program or a
 * replay goes from its closure to runProgram or replayProgram, which builds new controllers,
 * natives and a runner for that one call, so element mappings do not carry over to the next
 * program. The page readers go straight to the tab's sensors and page access.
 */
#include "app/agents/subtask/SubtaskBrowserTab.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/element/ElementHitTesting.h"
#include "app/agents/runners/BrowserScriptTab.h"
#include "app/agents/runners/CustomJsonParse.h"
#include "app/agents/runners/JSAgentRunner.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/sensors/TextSensor.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/PageAccess.h"
#include "app/browser/TabWebView.h"
#include "app/control/EngineWebView.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/ControllerFactory.h"
#include "app/control/controllers/GeneralController.h"
#include "app/control/controllers/JsController.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/control/perception/PagePerception.h"
#include "app/conversation/ConversationControllerHooks.h"
#include "app/services/Logger.h"
#include "app/services/images/ImageProcessing.h"
#include "platform/core/Base64.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

// The tab as a replay's runner sees it: everything but the run flag, which belongs to the run the
// subtask is part of (a replay that ends must not mark the tab's agent as stopped).
class RunFlagKeepingTab final : public ScriptTab {
public:
    explicit RunFlagKeepingTab(std::shared_ptr<ScriptTab> tab) : tab_(std::move(tab)) {}
    // Reads still reach the real tab, so a replayed script sees the flag as it stands for the
    // whole run.
    bool agentIsRunning() const override { return tab_->agentIsRunning(); }
    void setAgentIsRunning(bool) override {}
    void loadURLString(const std::string& text, ScriptLoadCompletion completion) override {
        tab_->loadURLString(text, std::move(completion));
    }
    void loadHTML(const std::string& html) override { tab_->loadHTML(html); }

private:
    std::shared_ptr<ScriptTab> tab_;
};

// The closures of attachBrowserTab share one instance, which keeps the two tab wrappers alive as
// long as a service that uses them. Nothing here changes it once attachBrowserTab has filled it.
struct Shared {
    SubtaskBrowserTabParts parts;
    std::shared_ptr<ControlledTab> controlled;
    std::shared_ptr<ScriptTab> scriptTab;
};

NativeServices nativeServices(const Shared& shared, const TabControllers& controllers) {
    NativeServices natives;
    natives.controller = controllers.general;
    natives.scroll = [js = controllers.js](const agent::Value& value) { return js->scroll(value); };
    natives.tab = shared.scriptTab;
    natives.actionManager = shared.parts.actionManager;
    // Reads the manager stored just above, so this must come after that assignment. The key is
    // asked for again at each program or replay.
    natives.modelKey = conversationModelKey(natives.actionManager);
    natives.clock = shared.parts.clock;
    natives.token = shared.parts.token;
    return natives;
}

// Runs one planned program in a runner of its own. The controllers must have both box mappings
// before the runner starts, because the program names elements by the ids of the reading it was
// planned from.
SubtaskScriptResult runProgram(const Shared& shared, const SubtaskScriptRun& run) {
    auto controllers = makeTabControllers(shared.controlled, shared.parts.environment, run.mode,
                                          controllerHooks(shared.parts.actionManager),
                                          run.stateIsPDF ? TabContent::pdf : TabContent::page);
    // SubtaskBoxes is keyed by long long, and int64_t may be plain long, which makes the two maps
    // different types; hence the copy through iterators instead of an assignment.
    controllers.general->mapping = std::map<int64_t, BrowserBoundingBox>(run.accessibilityMapping.begin(),
                                                                         run.accessibilityMapping.end());
    controllers.general->idToBoundingBox =
        std::map<int64_t, BrowserBoundingBox>(run.visionMapping.begin(), run.visionMapping.end());
    const auto natives = nativeServices(shared, controllers);
    System2RunnerParts parts;
    parts.installJSONParse = installCustomJSONParse;
    parts.actionManager = shared.parts.actionManager;
    parts.tab = shared.scriptTab;
    parts.natives = makeNativeFunctions(natives);
    parts.memory = shared.parts.memory;
    parts.code = run.code;
    parts.step = run.step;
    parts.maxSteps = run.maxSteps;
    // Without a tree there is no snapshot at all, while a screenshot that is missing is passed on
    // as it is. The tree is read first, so the picture is never older than the text it goes with.
    parts.pageSnapshot = [tab = shared.parts.tab]() -> std::optional<System2PageSnapshot> {
        auto tree = tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on);
        if (!tree)
            return std::nullopt;
        return System2PageSnapshot{*tree, tab->pageAccess().screenshotBlocking()};
    };
    parts.pageText = [general = controllers.general] { return general->getPageContent(); };
    parts.askNative = [natives](const agent::Value& question) { return askNative(question, natives); };
    parts.chat = shared.parts.chat;
    // Holds the tab weakly and does nothing when it is gone.
    parts.goBack = [weak = std::weak_ptr<BrowserTab>(shared.parts.tab)] {
        if (auto tab = weak.lock())
            tab->goBack();
    };
    parts.token = shared.parts.token;
    parts.clock = shared.parts.clock;
    auto runner = System2Runner::create(std::move(parts));
    // No program ran, so the caller gets its own step count back unchanged along with the error
    // text.
    if (!runner)
        return {std::unexpected(runner.error()), run.step};
    auto result = (*runner)->run(run.code);
    // The step count is read only after the run has returned, so it includes the steps the program
    // itself used.
    return {std::move(result), (*runner)->step()};
}

// Runs known code in the tab's script runner, in background mode whatever mode the executor has.
// No box mappings are set on the controllers, since no page reading precedes a replay.
agent::OutcomePtr replayProgram(const Shared& shared, const std::string& code,
                                const std::string& returnType) {
    auto controllers =
        makeTabControllers(shared.controlled, shared.parts.environment, ControlMode::background,
                           controllerHooks(shared.parts.actionManager));
    auto natives = nativeServices(shared, controllers);
    // The wrapper has to replace the tab in the natives as well as in the runner's parts below:
    // either one left with the real tab could clear the agent flag when the replay ends.
    natives.tab = std::make_shared<RunFlagKeepingTab>(shared.scriptTab);
    JSAgentRunnerParts parts;
    parts.actionManager = shared.parts.actionManager;
    parts.tab = natives.tab;
    parts.natives = makeNativeFunctions(natives);
    parts.pageContent = [general = controllers.general] { return general->getPageContent(); };
    parts.ask = [natives](const agent::Value& question) { return askNative(question, natives); };
    parts.memory = shared.parts.memory;
    parts.token = shared.parts.token;
    parts.clock = shared.parts.clock;
    auto runner = JSAgentRunner::create(std::move(parts));
    // A runner that cannot be made yields a failure outcome carrying the error, not null;
    // replayKnownCode then goes on to planning.
    if (!runner)
        return agent::OutcomeV2::make(agent::OutcomeType::failure, {runner.error()}, agent::Value{}, "");
    return (*runner)->run(code, returnType);
}

// Lists the siblings first, then the children. Siblings are described without a filter, while
// children lacking description, title and value are left out because they would add no text. A box
// without an element gives an empty list.
std::vector<std::string> neighbours(const BrowserBoundingBox& box) {
    std::vector<std::string> descriptions;
    if (!box.element)
        return descriptions;
    for (const auto& sibling : agent::siblings(*box.element))
        descriptions.push_back(agent::computeElementDescription(sibling));
    for (const auto& child : box.element->children())
        if (!agent::hasNoDescTitleValue(child))
            descriptions.push_back(agent::computeElementDescription(child));
    return descriptions;
}

} // namespace

// Must be given a tab. Only the tab members and the clock are assigned, so back-end members set
// earlier stay as they are.
void attachBrowserTab(SubtaskServices& services, SubtaskBrowserTabParts parts) {
    // The system clock is a process-wide object nobody here owns, so the shared pointer gets a
    // deleter that does nothing.
    if (!parts.clock)
        parts.clock = std::shared_ptr<platform::Clock>(&platform::systemClock(), [](platform::Clock*) {});
    auto shared = std::make_shared<Shared>();
    // Both wrappers are made from parts.tab before the parts are moved away below; after the move
    // the tab must be read from shared->parts.
    shared->controlled = std::make_shared<BrowserTabControl>(parts.tab);
    shared->scriptTab = std::make_shared<BrowserScriptTab>(parts.tab);
    shared->parts = std::move(parts);
    const auto tab = shared->parts.tab;

    services.waitForPage = [shared](const platform::CancellationToken& token) {
        waitForPageLoading(shared->controlled.get(), *shared->parts.clock,
                           PageLoadWaitOptions{.maxTime = 5.0}, token);
    };
    services.readPage = [tab] {
        const auto reading = sensors::TextSensor(tab).getATreeAndMapping();
        return SubtaskPageReading{reading.atree, SubtaskBoxes(reading.mapping.begin(), reading.mapping.end()),
                                  reading.focusedElement};
    };
    // A sensor is made for each call. The returned optional is always filled: an observation
    // without text becomes an empty picture string, next to the boxes the observation lists.
    services.vision = [shared](const SubtaskBoxes& boxes, HTMLSelectionType selection,
                               double threshold) -> std::optional<SubtaskVision> {
        VisionSensor sensor(shared->parts.tab, SubtaskExecutor::imageMaxLength, shared->parts.vision);
        auto observation = sensor.getImageAugmentedObservation(NumberedBoxes(boxes.begin(), boxes.end()),
                                                               selection, threshold);
        return SubtaskVision{observation.text.value_or(""),
                             SubtaskBoxes(observation.boxes.begin(), observation.boxes.end())};
    };
    services.stateTree = [tab] {
        // An unreadable tree becomes empty text, unlike in runProgram, where it means that there
        // is no snapshot.
        return tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on).value_or("");
    };
    // The web view's own address: the tab's published one settles a second after each change.
    services.tabURL = [tab] { return platform::MainActor::run([tab] { return tab->webView().uri(); }); };
    services.tabTitle = [tab] {
        // The title is read on the main thread, and the calling worker waits for it.
        return std::optional<std::string>(platform::MainActor::run([tab] { return tab->pageTitle.get(); }));
    };
    services.agentIsRunning = [script = shared->scriptTab] { return script->agentIsRunning(); };
    services.neighbourDescriptions = neighbours;
    services.runScript = [shared](const SubtaskScriptRun& run) { return runProgram(*shared, run); };
    services.replay = [shared](const std::string& code, const std::string& returnType) {
        return replayProgram(*shared, code, returnType);
    };
    services.screenshot = [tab] { return tab->pageAccess().screenshotBlocking(); };
    // The whole page straight from the engine's snapshot to JPEG (no intermediate TIFF).
    services.fullPageJPEG = [tab]() -> std::optional<std::string> {
        using Picture = std::optional<platform::Image>;
        // The outer optional says whether an answer came back, the inner one whether there was a
        // picture; value_or folds both into one. Each branch has to end in done, which carries the
        // answer to the waiting worker, even when the tab has no engine view.
        auto picture = awaitOnMainActor<Picture>([tab](std::function<void(Picture)> done) {
                           if (WebKitWebView* view = engineWebViewOf(tab))
                               takeFullPageSnapshot(view, std::move(done));
                           else
                               done(std::nullopt);
                       }).value_or(std::nullopt);
        if (!picture)
            return std::nullopt;
        // The low quality factor of 0.3 keeps the encoded text of a long page small. A failed
        // conversion gives no value, the same as a failed snapshot.
        auto jpeg = ImageProcessing::convertImageToData(*picture, false, BitmapFileType::jpeg, 0.3);
        if (!jpeg)
            return std::nullopt;
        return platform::base64Encode(*jpeg);
    };
    // The executor gets the same clock as the runners and the page wait, so a clock supplied by a
    // test governs them all.
    services.clock = shared->parts.clock;
}

} // namespace kv::app
