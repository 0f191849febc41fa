/*
 * Runs one task on a browser tab by joining a JavaScript runner to the screenshot loop. create()
 * builds the runner and its native functions over the tab's controllers; run() then marks the tab
 * as running, waits for the page, drives the loop and clears the mark. The loop reaches the page,
 * the models and the conversation only through the callbacks of loopServices(), some of which use
 * the agent itself, so the agent must outlive the loop. The loop works on a worker thread, so the
 * callbacks read the tab's properties on the main thread.
 */
#include "app/agents/system1/VisionAgent.h"

#include "app/agents/orvane/ElementIDMap.h"
#include "app/agents/runners/JSAgentRunner.h"
#include "app/agents/runners/TabPageMemory.h"
#include "app/agents/runners/TabRunKit.h"
#include "app/agents/sensors/Memory.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/TabState.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/GeneralController.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/control/perception/VisionSensor.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/conversation/ExternalResponse.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/services/LanguageServer.h"
#include "app/services/Logger.h"
#include "app/services/images/ImageProcessing.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/Base64.h"
#include "platform/core/MainActor.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>

namespace kv::app {

namespace {

std::string_view connectionName(NetworkMonitor::ConnectionType type) {
    switch (type) {
    case NetworkMonitor::ConnectionType::wifi:
        return "wifi";
    case NetworkMonitor::ConnectionType::cellular:
        return "cellular";
    case NetworkMonitor::ConnectionType::unknown:
        return "unknown";
    case NetworkMonitor::ConnectionType::none:
        return "none";
    }
    // Reached only by a value outside the cases above, which then reads as no connection. Without
    // a default label the compiler can warn when a new type is not handled.
    return "none";
}

void agentMessage(ActionManager& manager, const std::string& text) {
    ActionManager::MonologueMessage message;
    message.text = text;
    message.owner = DebugOutputItemOwner::agent;
    message.type = DebugOutputItemType::regular();
    manager.addMonologueMessage(std::move(message));
}

} // namespace

std::string plainDecimal(double value) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    std::string out(text, written.ptr);
    if (out.find_first_of(".eEn") == std::string::npos)
        out += ".0";
    return out;
}

std::string networkStatusLine(const NetworkReading& reading) {
    return "Network status: " + std::string(connectionName(reading.connectionType)) +
           " latency: " + plainDecimal(reading.latency) + "ms speed: " + plainDecimal(reading.speedMbps) +
           "Mbps";
}

VisionAgent::VisionAgent(VisionAgentParts parts) : parts_(std::move(parts)) {
    orvane_.mode = parts_.controlMode;
}

// Defined here because the header only forward-declares JSAgentRunner, and destroying the
// unique_ptr needs the complete type.
VisionAgent::~VisionAgent() = default;

std::expected<std::unique_ptr<VisionAgent>, std::string> VisionAgent::create(VisionAgentParts parts) {
    // The constructor is private, so make_unique cannot be used. From here on the parts are read
    // through the agent, as the parameter has been moved from.
    std::unique_ptr<VisionAgent> agent(new VisionAgent(std::move(parts)));
    auto& p = agent->parts_;
    if (!p.tab || !p.manager)
        return std::unexpected(std::string("the vision agent needs a tab and its conversation"));
    auto environment = p.tab->environment().agentEnvironment;
    if (!environment)
        return std::unexpected(std::string("the vision agent has no desktop to act on"));
    auto [controllers, natives] = makeTabRunKit(
        {.tab = p.tab, .environment = std::move(environment), .conversation = p.manager, .token = p.token});
    // Kept for setMapping in loopServices(), so that the boxes of a screenshot reach the same
    // controller through which the runner reads the page.
    agent->controller_ = controllers.general;
    const auto scriptTab = natives.tab;
    JSAgentRunnerParts runnerParts;
    runnerParts.actionManager = p.manager;
    runnerParts.tab = scriptTab;
    // Assigns the whole table, so the functions added below must come after it or they would be
    // lost.
    runnerParts.natives = makeNativeFunctions(natives);
    // Must be set before workingMemory is defined below, which captures this pointer: the runner
    // and the script function then share one memory. Without a memory in the parts, an inactive
    // one is used.
    runnerParts.memory = p.memory ? tabPageMemory(p.memory, p.tab) : std::make_shared<InactivePageMemory>();
    // The prompt offers both: the runner defines them instead of failing every use.
    runnerParts.natives["workingMemory"] = [memory = runnerParts.memory](const agent::Value&) {
        return agent::OutcomeV2::make(agent::OutcomeType::success, {},
                                      agent::Value(memory->describeRememberedPages()), "string");
    };
    // The weak pointer keeps this function from holding the tab alive. The outcome is success
    // whether or not the tab still exists, so it does not tell the script that the page changed.
    runnerParts.natives["goback"] = [weak = std::weak_ptr<BrowserTab>(p.tab)](const agent::Value&) {
        platform::MainActor::run([weak] {
            if (auto tab = weak.lock())
                tab->goBack();
        });
        return agent::OutcomeV2::make(agent::OutcomeType::success);
    };
    runnerParts.pageContent = [general = controllers.general] { return general->getPageContent(); };
    // The lambda takes its own copy of natives, because the local one ends with create().
    runnerParts.ask = [natives](const agent::Value& question) { return askNative(question, natives); };
    runnerParts.token = p.token;
    auto runner = JSAgentRunner::create(std::move(runnerParts));
    if (!runner)
        return std::unexpected(runner.error());
    agent->runner_ = std::move(*runner);
    return agent;
}

// Also sets the tab's run flag, in the same main-thread step that takes the reading, so run() must
// call this before its other steps. Without a measuring function the default reading is printed:
// "Network status: none latency: 0.0ms speed: 0.0Mbps".
void VisionAgent::logNetworkStatus() {
    auto tab = parts_.tab;
    auto measure = parts_.measureNetwork;
    const auto reading = platform::MainActor::run([tab, measure] {
        tab->setAgentIsRunning(true);
        return measure ? measure() : NetworkReading{};
    });
    std::cout << networkStatusLine(reading) << std::endl;
}

void VisionAgent::prepareTab() {
    // Waits for the page's snapshot and tree, so the run starts on a page that has been read.
    auto state = getTabState(parts_.tab);
    Logger::debug("vision agent starts on " + state["url"] + " (" + state["page_title"] + ")");
}

// Blocks until the loop has ended. The run flag is set before the wait for the page, so the tab
// already counts as running during that wait, and it is cleared on both paths, with or without a
// loop.
void VisionAgent::run(const std::string& task) {
    task_ = task;
    logNetworkStatus();
    prepareTab();
    if (!parts_.useOrvane1) {
        ScreenshotLoop loop(orvane_, loopServices());
        loop.run(task);
    }
    // The run is over: the tab takes new tasks again.
    auto tab = parts_.tab;
    platform::MainActor::run([tab] { tab->setAgentIsRunning(false); });
}

// Sends a loop report to the SDK side of the conversation; without a conversation tab or a
// communicator it is dropped silently.
void VisionAgent::report(const LoopReport& report) {
    const auto conversationTab = parts_.manager->browserTab();
    const auto communicator = conversationTab ? conversationTab->sdkCommunicator() : nullptr;
    if (!communicator)
        return;
    nlohmann::ordered_json info = {{"response", report.response}};
    if (!report.withScreenshot) {
        communicator->reportStatus(report.kind, std::nullopt, std::move(info));
        return;
    }
    // The screenshot is taken inside the background job, so it shows the tab at that moment and
    // not when the loop made the report. The job holds copies of the report and its info, since
    // the reference may end before it runs.
    parts_.manager->runInBackground([conversationTab, communicator, report, info] {
        communicator->reportStatus(report.kind, conversationTab->screenshot(), info);
    });
}

// Callbacks that need only the tab or the conversation hold their own shared pointers; those that
// capture this are valid only while the agent lives.
ScreenshotLoopServices VisionAgent::loopServices() {
    ScreenshotLoopServices services;
    auto tab = parts_.tab;
    auto manager = parts_.manager;
    services.waitForPageLoading = [this] {
        BrowserTabControl control(parts_.tab);
        waitForPageLoading(&control, platform::systemClock(), {}, parts_.token);
    };
    // Without a screenshot, or with one that cannot be decoded, the result is an empty page. If
    // only the JPEG conversion fails, the boxes and the focused element are still returned,
    // without an image. The conversation and the model get the same marked picture.
    services.markedPage = [tab, manager] {
        MarkedPage page;
        VisionSensor sensor(tab, VisionSensor::defaultImageMaxLength, VisionServices{});
        const auto data = sensor.fullScreenshot();
        if (!data)
            return page;
        auto image = platform::Image::decode(*data);
        if (!image)
            return page;
        auto marked = sensor.boxesToHighlight(*image);
        manager->addImageMessage(marked.image);
        page.boxes = std::move(marked.boxes);
        page.focusedElement = std::move(marked.focusedElement);
        if (auto jpeg = ImageProcessing::convertImageToData(marked.image, true, BitmapFileType::jpeg, 1.0)) {
            Logger::debug("image size:", marked.image.width(), "x", marked.image.height());
            page.imageBase64 = platform::base64Encode(*jpeg);
        }
        return page;
    };
    services.pageURL = [tab] { return platform::MainActor::run([tab] { return tab->url.get(); }); };
    services.pageTitle = [tab] {
        return std::optional<std::string>(platform::MainActor::run([tab] { return tab->pageTitle.get(); }));
    };
    // Expects bare Base64, to which it adds the data URL prefix. The prefix names JPEG, so it must
    // change together with the format chosen in markedPage. Without a language server the loop
    // gets an error result.
    services.askWithImage = [this](const std::string& prompt, const std::string& image) {
        std::vector<llm::openai::ChatMessage> messages = {llm::openai::ChatMessage::user(
            {llm::openai::ContentPart::makeText(prompt),
             llm::openai::ContentPart::makeImage("data:image/jpeg;base64," + image)})};
        const auto key = parts_.geminiKey ? parts_.geminiKey() : std::string();
        if (!parts_.languageServer)
            return ServerResult<std::string>(std::unexpected(LLMError::failure()));
        return parts_.languageServer->chatViaCF(llmGoal::orvane_system2_planner, std::string(visionModel),
                                                key, messages);
    };
    // Text-only prompts go through the back-end client instead of the language server, so neither
    // visionModel nor the Gemini key plays a part.
    services.askTextOnly = [this](const std::string& prompt) {
        if (!parts_.server)
            return ServerResult<std::string>(std::unexpected(LLMError::failure()));
        return parts_.server->chatCompletion(llmGoal::orvane_system2_planner,
                                             {llm::openai::ChatMessage::user(prompt)}, "S0_worker");
    };
    services.agentMessage = [manager](const std::string& text) { agentMessage(*manager, text); };
    services.report = [this](const LoopReport& loopReport) { report(loopReport); };
    // One screenshot serves both messages, so the external response and the status report show the
    // same state of the tab.
    services.reportExternalMessage = [manager] {
        const auto conversationTab = manager->browserTab();
        const auto communicator = conversationTab ? conversationTab->sdkCommunicator() : nullptr;
        if (!communicator)
            return;
        manager->runInBackground([conversationTab, communicator] {
            const auto shot = conversationTab->screenshot();
            sendExternalResponse(communicator->route(), "", "message", shot,
                                 nlohmann::ordered_json::object());
            communicator->reportStatus("message", shot, nlohmann::ordered_json::object());
        });
    };
    services.apiRequest = [tab] { return platform::MainActor::run([tab] { return tab->apiRequest; }); };
    services.allowForegroundControl = parts_.allowForegroundControl;
    services.isFrontmostTab = [tab] {
        return platform::MainActor::run([tab] { return tab->isFrontmostTab(); });
    };
    // Replaces the whole map, so element numbers from an earlier screenshot do not linger beside
    // the new ones.
    services.setMapping = [this](const NumberedBoxes& boxes) {
        controller_->mapping = std::map<int64_t, BrowserBoundingBox>(boxes.begin(), boxes.end());
    };
    services.runCode = [this](const std::string& code) { return runner_->run(code); };
    services.substituteElementIDs = substituteElementIDsInCode;
    // Evaluated at each call, so a long run gets the current time and the user's present system
    // prompt.
    services.promptContext = [this] {
        return ScreenshotPromptContext{screenshotPromptTime(std::chrono::system_clock::now()),
                                       parts_.userSystemPrompt ? parts_.userSystemPrompt() : std::nullopt};
    };
    services.cancelled = [token = parts_.token] { return token.isCancelled(); };
    return services;
}

} // namespace kv::app
