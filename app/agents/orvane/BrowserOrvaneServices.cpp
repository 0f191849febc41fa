/*
 * Fills the table of functions through which the Orvane loop sees and acts on a browser tab, and
 * reaches the server, critic, page memory and conversation. The helpers at the top read the tab
 * and run one step of script code; browserOrvaneServices first completes the given parts with
 * defaults, then captures them in the functions. Most functions check for their part when called
 * and answer with none, an empty value or an error when it is absent. Values the tab publishes,
 * such as its address and title, are read on the main actor.
 */
#include "app/agents/orvane/BrowserOrvaneServices.h"

#include "agent/Core/AgentEnvironment.h"
#include "app/agents/records/VerificationAnnotationUpload.h"
#include "app/agents/runners/BrowserScriptTab.h"
#include "app/agents/runners/CustomJsonParse.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/runners/TabPageMemory.h"
#include "app/agents/sensors/HTMLContentExtractor.h"
#include "app/agents/sensors/Memory.h"
#include "app/agents/system2/System2Runner.h"
#include "app/agents/verifier/Critic.h"
#include "app/browser/BrowserTab.h"
#include "app/control/AccessibilityTreeText.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/ControllerFactory.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/control/perception/VisionSensor.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationControllerHooks.h"
#include "app/conversation/ExternalResponse.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/services/LanguageServer.h"
#include "app/services/Logger.h"
#include "app/services/auth/AdminSettingReaders.h"
#include "app/services/images/ImageCompression.h"
#include "app/services/images/ImageProcessing.h"
#include "platform/core/Base64.h"
#include "platform/core/MainActor.h"
#include "platform/core/Utf8.h"

#include <climits>

namespace kv::app {
namespace {

// The longest page load wait, used both before a step's page snapshot and by the loop's own wait.
constexpr double pageLoadLimit = 5.0;

// The root of the accessibility walk: the web view's parent, or the web view itself when the parent
// cannot be read; none without a web view element or parent.
std::optional<agent::UIElement> walkRoot(const std::shared_ptr<BrowserTab>& tab) {
    auto element = tab->webViewElement();
    if (!element)
        return std::nullopt;
    auto parent = element->parent();
    if (!parent)
        return std::nullopt;
    // A parent without a frame cannot bound the walk, so the web view stands in for it. A missing
    // parent is a different case and gives no root at all.
    if (!parent->frame()) {
        Logger::warn("webview parent is invalid, try webview directly");
        return element;
    }
    return parent;
}

// The ids are the numbers given to elements while the page text was made, so text and boxes must
// come from the same walk. Without a tab or a root both stay empty.
OrvaneTreeObservation observeTree(const std::shared_ptr<BrowserTab>& tab) {
    OrvaneTreeObservation observation;
    if (!tab)
        return observation;
    auto root = walkRoot(tab);
    if (!root)
        return observation;
    AccessibilityNumbering numbering;
    const auto frame = root->frame();
    // This call fills the numbering as it writes the text, so the boxes can be collected only
    // afterwards.
    observation.pageContent = accessibilityTreeToHTML(*root, numbering, frame, frame);
    for (auto& [id, box] : numbering.idToBoundingBox)
        observation.ids.insert_or_assign(id, std::move(box));
    return observation;
}

// Gives the JPEG as base64 text, or none when the image cannot be encoded.
std::optional<std::string> windowJPEG(const platform::Image& image) {
    auto data = ImageProcessing::convertImageToData(image, true, BitmapFileType::jpeg, 1.0);
    if (!data)
        return std::nullopt;
    return platform::base64Encode(*data);
}

// Makes the callback read of the page's HTML a blocking one. The wait can lack a result and the
// page can lack HTML; both are flattened to the same none.
std::optional<std::string> awaitHTML(const std::shared_ptr<BrowserTab>& tab) {
    using HTML = std::optional<std::string>;
    auto html = awaitOnMainActor<HTML>(
        [tab](std::function<void(HTML)> done) { tab->pageAccess().getOuterHTML(std::move(done)); });
    return html.value_or(std::nullopt);
}

// The sensor's pauses go on the agent's clock.
VisionServices visionServices(const std::shared_ptr<platform::Clock>& clock) {
    VisionServices services;
    // This is a plain pointer, so whoever holds the shared clock must keep it for as long as the
    // sensor lives. The service lambdas do so through their captures.
    if (clock)
        services.clock = clock.get();
    return services;
}

// Runs the function on the main actor and returns its result to the caller, which waits for it.
template <class F> auto onMain(F&& fn) {
    return platform::MainActor::run(std::forward<F>(fn));
}

// A fresh script runner over the tab for one step: its own controllers in the step's control mode
// with the step's numbered elements, the shared natives and the page memory.
std::expected<agent::Value, std::string> runStep(const BrowserOrvaneParts& parts, const std::string& code,
                                                 const ElementIDMap& ids, ControlMode mode) {
    System2RunnerParts runner;
    runner.installJSONParse = installCustomJSONParse;
    runner.actionManager = parts.actionManager;
    runner.token = parts.token;
    runner.clock = parts.clock;
    runner.code = code;
    runner.step = 0;
    // The runner lives for one step only, so it starts at step 0 with a limit that will not be
    // reached.
    runner.maxSteps = INT_MAX;
    // Page memory needs both a store and a tab to attach pages to; lacking either, the script gets
    // an inactive one.
    runner.memory = parts.memory && parts.tab ? tabPageMemory(parts.memory, parts.tab)
                                              : std::make_shared<InactivePageMemory>();
    std::shared_ptr<GeneralController> general;
    NativeServices natives;
    // Without a tab or an environment there are no controllers, and the native functions, page
    // text and page questions further down are left unset. The code is still run.
    if (parts.tab && parts.environment) {
        auto controllers = makeTabControllers(std::make_shared<BrowserTabControl>(parts.tab),
                                              parts.environment, mode, controllerHooks(parts.actionManager));
        general = controllers.general;
        // The script names elements by the numbers of the observation it was written from, so
        // these boxes must be in the mapping before the code runs. A number already present is
        // replaced.
        for (const auto& [id, box] : ids)
            general->mapping.insert_or_assign(static_cast<int64_t>(id), box);
        natives.controller = general;
        // The lambda holds the script controller itself, which keeps it alive after the local set
        // of controllers is gone.
        natives.scroll = [js = controllers.js](const agent::Value& value) { return js->scroll(value); };
        natives.tab = std::make_shared<BrowserScriptTab>(parts.tab);
        runner.tab = natives.tab;
    }
    natives.actionManager = parts.actionManager;
    natives.modelKey = conversationModelKey(parts.actionManager);
    natives.clock = parts.clock;
    natives.token = parts.token;
    // The natives must be complete by this point: makeNativeFunctions reads them now and askNative
    // captures a copy, so a field set later would not reach that copy.
    if (general) {
        runner.natives = makeNativeFunctions(natives);
        runner.pageText = [general] { return general->getPageContent(); };
        // The page question's answer shows once, in the row summarize gives it.
        runner.askNative = [natives](const agent::Value& question) {
            return askNative(question, natives, ChatDisplay::none);
        };
    }
    // The load wait comes first so that the tree and the screenshot are taken from a settled page.
    // Without controllers the wait is skipped, and without a tree there is no snapshot.
    runner.pageSnapshot = [tab = parts.tab, clock = parts.clock,
                           controlled = general ? general->controlledTab
                                                : nullptr]() -> std::optional<System2PageSnapshot> {
        if (!tab)
            return std::nullopt;
        if (controlled)
            waitForPageLoading(controlled.get(), *clock, PageLoadWaitOptions{.maxTime = pageLoadLimit});
        auto tree = tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on);
        if (!tree)
            return std::nullopt;
        return System2PageSnapshot{*tree, tab->pageAccess().screenshotBlocking()};
    };
    if (parts.languageServer)
        runner.chat = [language = parts.languageServer](const std::vector<llm::openai::ChatMessage>& messages,
                                                        const platform::CancellationToken& token) {
            return language->languageServerChat(llmGoal::controller_ask, messages, 0,
                                                PlannerModel::gemini2flash, token);
        };
    // The tab is held weakly here, so going back does nothing once the tab is gone.
    if (parts.tab)
        runner.goBack = [weak = std::weak_ptr<BrowserTab>(parts.tab)] {
            if (auto tab = weak.lock())
                tab->goBack();
        };
    // Creating the runner can fail, and its error text then becomes the step's error, in the same
    // form as a failure of the code itself.
    auto made = System2Runner::create(std::move(runner));
    if (!made)
        return std::unexpected(made.error());
    return (*made)->run(code);
}

} // namespace

// Writes one line per element, numbered from 0 in the extractor's order. Two elements "OK" at
// "#ok" and "Help" at "#help" give "id: 0 text: OK selector: #ok" and "id: 1 text: Help selector:
// #help", with no line break after the last. Text that is not valid UTF-8 gives none, whereas a
// page without interactive elements gives an empty string.
std::optional<std::string> formatInteractiveElements(const std::string& html) {
    if (!platform::utf8::isValid(html))
        return std::nullopt;
    HTMLContentExtractor extractor(html);
    std::string text;
    std::size_t index = 0;
    for (const auto& element : extractor.extractInteractiveElements()) {
        if (index > 0)
            text += "\n";
        text +=
            "id: " + std::to_string(index++) + " text: " + element.text + " selector: " + element.selector;
    }
    return text;
}

OrvaneServices browserOrvaneServices(BrowserOrvaneParts parts) {
    // The defaults must be set before any lambda below is made, because the lambdas copy the
    // parts. The environment's clock is preferred, so that the services and the controllers share
    // one time.
    if (!parts.clock)
        parts.clock = parts.environment ? parts.environment->clock : agent::systemClockPointer();
    if (!parts.userDefaultsBool)
        parts.userDefaultsBool = [](std::string_view key) { return userDefaultsBool(key); };
    if (!parts.htmlSelectionType)
        parts.htmlSelectionType = [] { return userDefaultsHTMLSelectionType("adminHTMLSelectionType"); };
    const auto tab = parts.tab;
    OrvaneServices s;

    // One controlled tab is made here and shared by every wait; without a tab the wait returns at
    // once.
    std::shared_ptr<ControlledTab> controlled = tab ? std::make_shared<BrowserTabControl>(tab) : nullptr;
    s.waitForPageLoading = [controlled, clock = parts.clock] {
        if (controlled)
            waitForPageLoading(controlled.get(), *clock, PageLoadWaitOptions{.maxTime = pageLoadLimit});
    };
    s.windowImage = [tab, clock = parts.clock]() -> std::optional<OrvaneWindowImage> {
        if (!tab)
            return std::nullopt;
        VisionSensor sensor(tab, VisionSensor::defaultImageMaxLength, visionServices(clock));
        auto image = sensor.captureWebViewWindow(WithCursor::no);
        // An image without width counts as no image, so callers need not test its size.
        if (!image || image->width() <= 0)
            return std::nullopt;
        // The JPEG is made before the next line moves the image away. If encoding fails, the image
        // is still returned, with no JPEG beside it.
        auto jpeg = windowJPEG(*image);
        return OrvaneWindowImage{std::move(*image), std::move(jpeg)};
    };
    s.observeTree = [tab] { return observeTree(tab); };
    // The given boxes are copied for the sensor, and the boxes returned are those the sensor
    // reports with its screenshot. A caller should use these together with that picture. Without a
    // tab the marks are empty.
    s.marks = [tab, clock = parts.clock](const ElementIDMap& ids, HTMLSelectionType selection,
                                         double threshold) {
        OrvaneMarks marks;
        if (!tab)
            return marks;
        VisionSensor sensor(tab, VisionSensor::defaultImageMaxLength, visionServices(clock));
        auto observation =
            sensor.getImageAugmentedObservation(NumberedBoxes(ids.begin(), ids.end()), selection, threshold);
        marks.screenshot = observation.text;
        for (auto& [id, box] : observation.boxes)
            marks.boxes.insert_or_assign(id, std::move(box));
        return marks;
    };
    s.controllerTabText = [tab]() -> std::optional<OrvaneTabText> {
        if (!tab)
            return std::nullopt;
        OrvaneTabText text;
        // A tree that cannot be read does not end the call: the address is still given.
        text.atree = tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on);
        text.url = onMain([tab] { return tab->url.get(); });
        return text;
    };
    s.controllerPageTitle = [tab]() -> std::optional<std::string> {
        if (!tab)
            return std::nullopt;
        return onMain([tab] { return tab->pageTitle.get(); });
    };
    s.fullPageJPEG = [tab, clock = parts.clock]() -> std::optional<std::string> {
        if (!tab)
            return std::nullopt;
        VisionSensor sensor(tab, VisionSensor::defaultImageMaxLength, visionServices(clock));
        auto data = sensor.fullScreenshot();
        if (!data)
            return std::nullopt;
        return convertToJPEG(*data, 0.3);
    };
    // No tab, a failed read and a page without HTML all give an empty string, so the caller cannot
    // tell them apart.
    s.pageHTML = [tab]() -> std::string {
        if (!tab)
            return {};
        auto html = awaitHTML(tab);
        return html.value_or("");
    };
    s.formatInteractiveElements = formatInteractiveElements;
    s.tabURL = [tab]() -> std::optional<std::string> {
        if (!tab)
            return std::nullopt;
        return onMain([tab] { return tab->url.get(); });
    };
    s.tabTitle = [tab]() -> std::optional<std::string> {
        if (!tab)
            return std::nullopt;
        return onMain([tab] { return tab->pageTitle.get(); });
    };
    // Tells whether a tab was given when the services were made, not whether it is still open: the
    // capture keeps the tab object alive.
    s.hasTab = [tab] { return tab != nullptr; };
    // The null test comes first, so without a tab the main actor is not involved.
    s.isFrontmostTab = [tab] { return tab && onMain([tab] { return tab->isFrontmostTab(); }); };
    s.userDefaultsBool = [read = parts.userDefaultsBool](std::string_view key) {
        // Capturing by reference works only because onMain returns after the function has run; the
        // key is a view that need not outlive this call.
        return onMain([&] { return read(key); });
    };
    s.htmlSelectionType = [read = parts.htmlSelectionType] { return onMain([&] { return read(); }); };
    // Each call builds a new runner from the captured parts, so controllers and element numbers do
    // not carry over from one step to the next.
    s.runCode = [parts](const std::string& code, const ElementIDMap& ids, ControlMode mode) {
        return runStep(parts, code, ids, mode);
    };

    // A plain pointer that the lambdas below keep without owning, so the server must outlive the
    // returned services. Each lambda tests it for null before use.
    const KevoltaServer* server = parts.server;
    s.callPlanner = [server](const System2PlannerRequest& request) -> ServerResult<PlanningOutput> {
        if (!server)
            return std::unexpected(LLMError::modelNotReady());
        return server->callSystem2Planner(request);
    };
    s.explainPlan = [language =
                         parts.languageServer](const std::string& prompt) -> ServerResult<std::string> {
        if (!language)
            return std::unexpected(LLMError::modelNotReady());
        return language->languageServerChat(llmGoal::rephrase_plan, {llm::openai::ChatMessage::user(prompt)},
                                            0, PlannerModel::vertexGemini2Flash);
    };
    s.writeRunStatus = parts.writeRunStatus;
    // The result is dropped on purpose: a post that fails is not reported to the loop.
    s.postCloudFunction = [server](std::string_view path, const nlohmann::ordered_json& body) {
        if (server)
            (void)server->updateCloudFunctions(std::nullopt, path, body);
    };
    s.postSystem2Event = [server](const std::string& session, const std::string& data,
                                  const std::optional<std::string>& feedback) {
        if (server)
            server->postHumanFeedback(session, data, feedback);
    };
    // A missing critic is reported as no response, which the caller handles like any other failed
    // verification. The cancellation goes into the request, so a stopped run can also stop its
    // verification.
    s.verify = [critic = parts.critic](
                   const std::string& query, const std::string& chat,
                   const platform::CancellationToken& cancellation) -> ServerResult<VerificationResult> {
        if (!critic)
            return std::unexpected(LLMError::noResponse());
        VerificationRequest request;
        request.verificationType = VerificationType::verify_task;
        request.query = query;
        request.returnType = "undefined";
        request.agentChatMessages = chat;
        request.goal = llmGoal::orvane_task_verification;
        request.cancellation = cancellation;
        return critic->verify(request);
    };
    s.createAnnotationDoc = [server](const std::string& session, const std::vector<Transition>& trajectory,
                                     const std::optional<std::string>& conclusion,
                                     const std::optional<std::string>& explanation) {
        if (!server)
            return;
        std::optional<VerificationResult> verdict;
        // Either half is enough for a verdict, and the missing half becomes empty text: a
        // conclusion "done" without an explanation gives {"done", ""}. With neither, the document
        // is made without a verdict.
        if (conclusion || explanation)
            verdict = VerificationResult{conclusion.value_or(""), explanation.value_or("")};
        createVerificationAnnotationDoc(session, trajectory, verdict, AnnotationUploadServices::of(*server));
    };
    s.userId = parts.userId;
    // Without a memory the count is 0, the same as for a memory that holds no pages.
    s.memoryPageCount = [memory = parts.memory] { return memory ? memory->pageCount() : std::size_t(0); };
    s.answerFromVisitedPages =
        [memory = parts.memory](const std::string& query,
                                const std::string& monologue) -> std::optional<std::string> {
        if (!memory)
            return std::nullopt;
        return memory->answerFromVisitedPagesAsPersona(query, monologue);
    };
    // The conversation functions below lock this pointer on each call, so they do not themselves
    // keep the manager alive. Once it is gone they do nothing, or return an empty map.
    std::weak_ptr<ActionManager> weakManager = parts.actionManager;
    s.progress = [weakManager](const std::string& text) {
        if (auto manager = weakManager.lock())
            manager->addActionToMonologue(text, std::nullopt, true);
    };
    s.askFollowUpQuestions = [weakManager] {
        if (auto manager = weakManager.lock())
            manager->fetchRecommendations("Follow up questions:", true);
    };
    s.backgroundDifferences = [weakManager] {
        auto manager = weakManager.lock();
        return manager ? manager->backgroundDifferences() : std::map<std::string, std::int64_t>{};
    };
    s.clearBackgroundDifferences = [weakManager] {
        if (auto manager = weakManager.lock())
            manager->clearBackgroundDifferences();
    };

    // Only a tab that carries an API request gets these three functions; for other tabs they keep
    // whatever OrvaneServices starts with.
    if (tab && tab->apiRequest) {
        // The communicator is looked up anew on each call, through the manager to the
        // conversation's tab. If any link is missing the result is null and the report or message
        // is skipped.
        auto sdk = [weakManager]() -> std::shared_ptr<SDKCommunicator> {
            auto manager = weakManager.lock();
            auto conversationTab = manager ? manager->browserTab() : nullptr;
            return conversationTab ? conversationTab->sdkCommunicator() : nullptr;
        };
        s.reportStatus = [sdk](std::string_view kind, const std::optional<platform::Image>& image,
                               const nlohmann::ordered_json& info) {
            if (auto communicator = sdk())
                communicator->reportStatus(kind, image, info);
        };
        // This uses the captured tab directly, so it works even when no communicator can be found.
        s.tabScreenshot = [tab] { return tab->pageAccess().screenshotBlocking(); };
        s.sendExternalMessage = [sdk](const platform::Image& image) {
            if (auto communicator = sdk())
                sendExternalResponse(communicator->route(), "", "message", image,
                                     nlohmann::ordered_json::object());
        };
    }
    return s;
}

} // namespace kv::app
