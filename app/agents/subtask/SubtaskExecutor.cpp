#include "app/agents/subtask/SubtaskExecutor.h"

#include "agent/Core/ValueText.h"
#include "app/agents/records/FailedStepOutcome.h"
#include "app/agents/records/RepeatGuard.h"
#include "app/agents/records/SubtaskOutcome.h"
#include "app/agents/records/VerificationAnnotationUpload.h"
#include "app/agents/replies/ReplyText.h"
#include "app/agents/runners/ScriptValueBridge.h"
#include "app/agents/system1/AgentChatItems.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/services/Logger.h"
#include "app/services/RawValue.h"
#include "app/services/auth/AdminSettingReaders.h"
#include "app/services/images/ImageProcessing.h"
#include "platform/core/Base64.h"

#include <future>
#include <random>
#include <set>

namespace kv::app {

using agent::OutcomeType;

namespace {

std::string randomUUIDText() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<int> digit(0, 15);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out += '-';
        int value = digit(engine);
        if (i == 12)
            value = 4;
        else if (i == 16)
            value = 8 + (value & 3);
        out += hex[value];
    }
    return out;
}

bool containsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return text.find(part) != std::string::npos; });
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string listText(const std::vector<std::string>& items) {
    return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

agent::Value subtaskOutcomeValue(const SubtaskOutcome& outcome) {
    agent::Dictionary dictionary;
    const auto json = outcome.toJson();
    for (const auto& [key, value] : json.items())
        dictionary.set(agent::Dictionary::Key(key), agent::Value(value.get<std::string>()));
    return agent::Value(std::move(dictionary));
}

std::optional<bool> adminBool(const SubtaskServices& services, std::string_view key) {
    return services.adminBool ? services.adminBool(key) : std::nullopt;
}

std::optional<std::int64_t> adminInt(const SubtaskServices& services, std::string_view key) {
    return services.adminInt ? services.adminInt(key) : std::nullopt;
}

VerifierReturnValue verifierValue(const agent::Value& value) {
    if (value.isNil())
        return std::monostate{};
    return scriptValueOf(value);
}

} // namespace

// What one call of the loop keeps.
struct SubtaskExecutor::Run {
    SubtaskLoopRequest request;
    std::string key;
    std::string sessionId;
    std::vector<Transition> trajectory;
    std::string note;
    nlohmann::ordered_json states = nlohmann::ordered_json::object();
    agent::OutcomePtr outcome = agent::OutcomeV2::make(OutcomeType::unknown);
    std::string actionHistory;
    std::string verifierHistory;
    std::optional<VerificationResult> lastVerdict;
    int count = 0;

    // The iteration's planner output, ready to run.
    std::string code;
    std::string resolvedCode;
    std::string annotatedReply;
    std::optional<std::string> explanation;
    SubtaskBoxes accessibility;
    SubtaskBoxes vision;
    std::future<PartialState> stepState;
    // What the iteration saw of the page: its address and its tree.
    std::string page;
    // The same action on the same page, iteration after iteration: the loop goes nowhere.
    RepeatGuard repeats;
};

SubtaskServices SubtaskServices::of(const KevoltaServer& server) {
    SubtaskServices services;
    services.callPlanner = [&server](const System2PlannerRequest& request) {
        return server.callSystem2Planner(request);
    };
    services.writeRunStatus = System1Services::of(server).writeRunStatus;
    services.upload = [&server](const std::string& sessionId, const std::vector<Transition>& trajectory,
                                const std::optional<VerificationResult>& verdict,
                                const platform::CancellationToken& token) {
        createVerificationAnnotationDoc(sessionId, trajectory, verdict, AnnotationUploadServices::of(server),
                                        token);
    };
    services.sendEvent = [&server](const nlohmann::ordered_json& event,
                                   const platform::CancellationToken& token) {
        if (token.isCancelled())
            return;
        if (auto reply = server.updateCloudFunctions(std::nullopt, SubtaskExecutor::eventName, event); !reply)
            Logger::error("system2_subtask_event failed: " + reply.error().description());
    };
    services.errorMessage = [&server](const LLMError& error) {
        return error.message(server.context().configuration);
    };
    services.skipEventWrite = [&server] {
        const auto value = server.context().userDefault
                               ? server.context().userDefault("skipFirebaseWriteForLLM")
                               : std::nullopt;
        return value && value->is_boolean() && value->get<bool>();
    };
    services.user = [&server]() -> std::optional<SubtaskUser> {
        const auto& context = server.context();
        auto identity = context.signedInUser ? context.signedInUser() : std::nullopt;
        if (!identity)
            return std::nullopt;
        return SubtaskUser{identity->id, context.isInternalUser && context.isInternalUser(*identity)};
    };
    services.adminBool = [](std::string_view key) { return userDefaultsBool(key); };
    services.adminInt = [](std::string_view key) { return userDefaultsInt(key); };
    services.htmlSelection = [] { return userDefaultsHTMLSelectionType("adminHTMLSelectionType"); };
    services.plannerModel = [] { return userDefaultsPlannerModel("adminPlannerModel"); };
    return services;
}

SubtaskExecutorParts SubtaskExecutorParts::forCreator(SubtaskCreator creator,
                                                      const SubtaskCreatorState& state) {
    SubtaskExecutorParts parts;
    parts.tolerance = 1;
    switch (creator) {
    case SubtaskCreator::sessionBackgroundOrvane:
    case SubtaskCreator::sessionS1Worker:
        parts.mode =
            creator == SubtaskCreator::sessionBackgroundOrvane ? ControlMode::background : state.mode;
        parts.agentType = AgentType::S0Worker;
        parts.step = 0;
        parts.maxSteps = state.sessionMaxSteps;
        break;
    case SubtaskCreator::planSubtask:
        parts.mode = state.mode;
        parts.agentType = AgentType::S1Worker;
        parts.step = state.runnerStep;
        parts.maxSteps = state.runnerMaxSteps;
        parts.maxSubtaskPlanningIterations = state.runnerMaxSubtaskPlanningIterations;
        break;
    case SubtaskCreator::planAsyncSubtask:
        parts.mode = ControlMode::background;
        parts.agentType = AgentType::S1Worker;
        parts.step = 0;
        parts.maxSteps = 30;
        parts.isAsyncSubtask = true;
        break;
    }
    return parts;
}

SubtaskExecutor::SubtaskExecutor(SubtaskExecutorParts parts)
    : System2Agent(parts.actionManager, System2AgentOption::orvane), parts_(std::move(parts)),
      mode_(parts_.mode), step_(parts_.step) {
    if (!parts_.reports)
        parts_.reports = &platform::backgroundTasks();
    errorHandler_.tolerance = parts_.tolerance;
    if (!parts_.services.clock)
        parts_.services.clock = std::shared_ptr<platform::Clock>(&platform::systemClock(), [](auto*) {});
    if (!parts_.services.uuid)
        parts_.services.uuid = randomUUIDText;
}

SubtaskExecutor::~SubtaskExecutor() = default;

SubtaskErrorHandler SubtaskExecutor::errorHandler() const {
    std::lock_guard lock(mutex_);
    return errorHandler_;
}

std::vector<platform::Image> SubtaskExecutor::screenshots() const {
    std::lock_guard lock(mutex_);
    return screenshots_;
}

bool SubtaskExecutor::waitForTasks(std::chrono::milliseconds limit) {
    std::vector<platform::BackgroundTasks::TaskId> ids;
    {
        std::lock_guard lock(mutex_);
        ids = tasks_;
    }
    return ids.empty() || parts_.reports->waitFor(ids, platform::systemClock(), limit) ==
                              platform::BackgroundTasks::Wait::idle;
}

void SubtaskExecutor::startTask(std::string label,
                                std::function<void(const platform::CancellationToken&)> task,
                                const platform::CancellationToken& token) {
    const auto id = parts_.reports->start(std::move(label), std::move(task), token);
    std::lock_guard lock(mutex_);
    tasks_.push_back(id);
}

bool SubtaskExecutor::stopRequested() const {
    return parts_.token.isCancelled() || !isRunning();
}

bool SubtaskExecutor::tabAgentStopped() const {
    if (!parts_.hasTab)
        return false;
    if (parts_.token.isCancelled())
        return true;
    return parts_.services.agentIsRunning && !parts_.services.agentIsRunning();
}

void SubtaskExecutor::writeStatus(const Run& run, const nlohmann::ordered_json& value) const {
    if (parts_.services.writeRunStatus)
        parts_.services.writeRunStatus(run.sessionId, runStatusType, run.key, value);
}

void SubtaskExecutor::post(const std::string& text, bool repeatInParent) const {
    auto manager = actionManager();
    if (!manager)
        return;
    ActionManager::MonologueMessage message;
    message.text = text;
    message.owner = DebugOutputItemOwner::agent;
    message.repeatInParent = repeatInParent;
    manager->addMonologueMessage(std::move(message));
}

std::optional<platform::Image> SubtaskExecutor::conversationScreenshot() const {
    if (parts_.services.screenshot)
        return parts_.services.screenshot();
    auto manager = actionManager();
    auto tab = manager ? manager->browserTab() : nullptr;
    return tab ? tab->screenshot() : std::nullopt;
}

std::optional<std::string> SubtaskExecutor::conversationPageTitle() const {
    auto manager = actionManager();
    auto tab = manager ? manager->browserTab() : nullptr;
    if (tab)
        return tab->pageTitle();
    return parts_.services.tabTitle ? parts_.services.tabTitle() : std::nullopt;
}

agent::OutcomePtr SubtaskExecutor::run(const std::string& query, const std::vector<Transition>&,
                                       const nlohmann::json& arguments) {
    Logger::debug("Calling subtask loop directly");
    Run run;
    run.key = runStatusKey(query);
    if (auto manager = actionManager())
        run.sessionId = manager->currentSessionId();
    const auto text = [&](const char* key) -> const std::string* {
        if (!arguments.is_object())
            return nullptr;
        const auto found = arguments.find(key);
        return found != arguments.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                              : nullptr;
    };
    const auto* returnType = text("returnType");
    if (!returnType) {
        Logger::error("No return Type.");
        writeStatus(run, {{"steps", "code_gen_error: no return type"}});
        return agent::OutcomeV2::make(OutcomeType::failure);
    }
    const auto* plannerCode = text("plannerCode");
    if (!plannerCode) {
        Logger::error("No planner code.");
        writeStatus(run, {{"steps", "code_gen_error: no planner code"}});
        return agent::OutcomeV2::make(OutcomeType::failure);
    }
    SubtaskLoopRequest request;
    request.query = query;
    request.returnType = *returnType;
    request.plannerCode = *plannerCode;
    request.maxSubtaskAttempts = parts_.maxSteps;
    return loop(request);
}

agent::OutcomePtr SubtaskExecutor::loop(const SubtaskLoopRequest& request) {
    Logger::info("Calling subtask executor");
    Logger::info("Query: " + request.query);
    Logger::info("returnType: " + request.returnType);
    Run run;
    run.request = request;
    run.key = runStatusKey(request.query);
    if (auto manager = actionManager())
        run.sessionId = manager->currentSessionId();
    setIsRunning(true);
    {
        std::lock_guard lock(mutex_);
        errorHandler_ = SubtaskErrorHandler{std::nullopt, 0, request.maxSubtaskAttempts};
    }

    if (!request.subTaskCodeMapping.empty()) {
        if (const auto found = request.subTaskCodeMapping.find(request.query);
            found != request.subTaskCodeMapping.end()) {
            Logger::warn("executing replay code: " + found->second);
            auto replayed = parts_.services.replay ? parts_.services.replay(found->second, request.returnType)
                                                   : agent::OutcomeV2::make(OutcomeType::failure);
            Logger::warn("result from replay code: " +
                         (replayed ? agent::description(agent::Value(replayed)) : std::string("nil")));
            if (replayed && replayed->result() == OutcomeType::success) {
                setIsRunning(false);
                return replayed;
            }
        }
    }

    run.count = iterationCount(parts_.maxSubtaskPlanningIterations, step_.load(), parts_.maxSteps);
    Logger::debug("maxSubtaskPlanningIterations: " + std::to_string(run.count));
    for (int i = 0; i < run.count; ++i) {
        if (stopRequested()) {
            Logger::debug("User disengaged.");
            disengage(run);
            break;
        }
        if (parts_.services.waitForPage)
            parts_.services.waitForPage(parts_.token);
        if (!plan(run, i))
            break;
        Next next = runStep(run, i);
        if (next == Next::verify)
            next = verifyStep(run);
        if (next == Next::finish)
            break;
    }
    return finishLoop(run);
}

void SubtaskExecutor::disengage(Run& run) {
    post(std::string(disengagedMessage), parts_.isAsyncSubtask);
    if (parts_.services.writeRunStatus)
        parts_.services.writeRunStatus(run.sessionId, runStatusType, "steps",
                                       nlohmann::ordered_json{{run.key, "canceled"}});
    run.note = "user cancel";
    run.outcome->setResult(OutcomeType::canceled);
    run.outcome->addMessage("user cancel");
}

bool SubtaskExecutor::plan(Run& run, int iteration) {
    auto& services = parts_.services;
    const auto& request = run.request;

    // Observation.
    SubtaskPageReading reading = services.readPage ? services.readPage() : SubtaskPageReading{};
    std::string imageText;
    SubtaskBoxes visionMapping;
    if (adminBool(services, "adminVisionEnabled").value_or(true) && services.vision) {
        const auto selection = services.htmlSelection
                                   ? services.htmlSelection().value_or(HTMLSelectionType::all)
                                   : HTMLSelectionType::all;
        Logger::debug("htmlSelection: " + std::string(rawValue(selection)));
        if (auto vision = services.vision(reading.mapping, selection, visionThreshold)) {
            imageText = std::move(vision->imageBase64);
            visionMapping = std::move(vision->mapping);
        }
    }
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    std::optional<std::string> url;
    if (parts_.hasTab) {
        state["atree"] = services.stateTree ? services.stateTree() : std::string();
        url = services.tabURL ? services.tabURL() : std::nullopt;
        if (url)
            state["url"] = *url;
    } else {
        state["atree"] = "";
    }
    auto manager = actionManager();
    if (auto shot = conversationScreenshot(); shot && shot->width() > 0) {
        Logger::debug("Added image with size: (" + std::to_string(shot->width()) + ", " +
                      std::to_string(shot->height()) + ")");
        if (manager) {
            // The page as this step found it, shown now: the step's plan and what it did follow it in
            // the chat (a picture shown later lands after them, or after the run's end).
            manager->addImageMessage(*shot);
            manager->addTrajectoryStep("assistant", *shot, {});
        }
        if (auto data = ImageProcessing::convertImageToData(*shot, true, BitmapFileType::jpeg, 1.0))
            state["image"] = platform::base64Encode(*data);
    }
    run.states[std::to_string(iteration)] = state;
    run.page = url.value_or("") + "\n" + reading.atree;
    const auto model = services.plannerModel ? services.plannerModel().value_or(PlannerModel::claude35Sonnet)
                                             : PlannerModel::claude35Sonnet;
    Logger::info("plannerModel: " + std::string(rawValue(model)));
    Logger::info("focusedElementXML: " + reading.focusedElementXML);

    // Request.
    const bool separate = adminBool(services, "adminSeparatePlanningFromGrounding").value_or(false);
    const llmGoal goal = separate ? llmGoal::orvane1p5_subtask_plan : llmGoal::orvane1_subtask_plan;
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    extra["mode"] = mode_.load() == ControlMode::background ? "background" : "foreground";
    extra["atree"] = reading.atree;
    extra["url"] = url.value_or("");
    extra["page_title"] = conversationPageTitle().value_or("");
    extra["focused_element_XML"] = reading.focusedElementXML;
    extra["image_base64"] = imageText;
    extra["return_type"] = request.returnType;
    extra["planner_code"] = request.plannerCode;
    extra["enable_knowledge_retrieval"] =
        adminBool(services, "adminKnowledgeRetrievalEnabled").value_or(true);

    {
        std::optional<std::string> stateURL = url;
        std::optional<std::string> title =
            parts_.hasTab && services.tabTitle ? services.tabTitle() : std::optional<std::string>();
        auto fullPage = services.fullPageJPEG;
        run.stepState =
            platform::postForResult(stepStates_, [stateURL, title, fullPage, atree = reading.atree,
                                                  imageText](const platform::CancellationToken&) {
                PartialState step;
                step.browserURL = stateURL;
                step.browserPageTitle = title;
                step.frontmostApp = "KevoltaBrowser";
                step.a11yTree = atree;
                auto jpeg = fullPage ? fullPage() : std::nullopt;
                step.screenshot = jpeg ? std::move(*jpeg) : imageText;
                return step;
            });
    }

    ServerResult<PlanningOutput> reply = PlanningOutput{};
    if (!request.debugCode.empty()) {
        reply = PlanningOutput{"", request.debugCode, std::nullopt, std::nullopt};
    } else {
        System2PlannerRequest plannerRequest;
        plannerRequest.sessionId = run.sessionId;
        plannerRequest.agentType = AgentType::S1Worker;
        plannerRequest.goal = goal;
        plannerRequest.query = request.query;
        plannerRequest.actionHistory = run.actionHistory;
        plannerRequest.currentPageContent = reading.atree;
        plannerRequest.images = {imageText};
        plannerRequest.thinkingBudget =
            static_cast<int>(adminInt(services, "adminThinkingBudget").value_or(-1));
        plannerRequest.extraFields = std::move(extra);
        reply = services.callPlanner ? services.callPlanner(plannerRequest)
                                     : ServerResult<PlanningOutput>(std::unexpected(LLMError::noResponse()));
    }
    Logger::info("callSubtaskPlanner output: " +
                 (reply ? "success(" + reply->code + ")" : "failure(" + reply.error().description() + ")"));

    if (tabAgentStopped()) {
        Logger::debug("User disengaged.");
        disengage(run);
        return false;
    }

    if (!reply) {
        Logger::error(reply.error().description());
        run.note = "server error";
        const std::string text =
            (services.errorMessage ? services.errorMessage(reply.error()) : reply.error().text()) + " " +
            reply.error().description();
        if (reply.error().kind() == LLMError::Case::tokenLimit ||
            text.find("token limit") != std::string::npos) {
            tokenLimitReached(run);
        } else if (text.find("cancelled") != std::string::npos) {
            run.outcome->setResult(OutcomeType::canceled);
            run.outcome->addMessage("Subtask execution was canceled by user.");
            writeStatus(run, {{"error", "canceled"}});
        } else if (reply.error().kind() == LLMError::Case::modelFailure) {
            modelFailed(run, reply.error());
        } else {
            run.outcome->setResult(OutcomeType::failure);
            run.outcome->addMessage("Sorry I cannot complete this task. Please try again later.");
            writeStatus(run, {{"failure", services.errorMessage ? services.errorMessage(reply.error())
                                                                : reply.error().description()}});
        }
        return false;
    }

    std::string replyText = reply->code;
    Logger::info("Subtask output:\n" + replyText);
    const auto ids = pivotalIds(replyText);
    Logger::debug("pivotalIds:" + listText(ids));
    auto conversationTab = manager ? manager->browserTab() : nullptr;
    if (conversationTab && conversationTab->apiRequest()) {
        const auto knowledge = reply->retrievedKnowledge.value_or(std::vector<std::string>{});
        nlohmann::ordered_json report{{"knowledge", knowledge}};
        if (auto communicator = conversationTab->sdkCommunicator())
            communicator->reportStatus("message", std::nullopt, report);
        Logger::info("Retrieved subtask knowledge sent to tab: " + listText(knowledge));
    }
    replyText = withoutPivotalIds(replyText);

    std::vector<std::string> pivotalElements;
    std::set<std::string> seen;
    const auto addElement = [&](const std::string& description) {
        if (!description.empty() && seen.insert(description).second)
            pivotalElements.push_back(description);
    };
    Logger::debug("Pivotal elements:");
    for (const auto& idText : ids) {
        long long id = 0;
        auto [ptr, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        if (idText.empty() || error != std::errc() || ptr != idText.data() + idText.size())
            continue;
        if (id < 0 || id >= static_cast<long long>(reading.mapping.size()))
            continue;
        const auto found = reading.mapping.find(id);
        if (found == reading.mapping.end())
            continue;
        Logger::debug(found->second.description);
        addElement(found->second.description);
        if (found->second.element && services.neighbourDescriptions)
            for (const auto& description : services.neighbourDescriptions(found->second))
                addElement(description);
    }

    run.explanation = extractExplanation(replyText);
    const auto blocks = extractCodeBlocks(replyText);
    if (blocks.empty()) {
        Logger::info("Code is empty.");
        setIsRunning(false);
        run.note = "natural stop";
        writeStatus(run, {{"steps", "natural_stop"}});
        if (!run.trajectory.empty())
            run.trajectory.back().outcome = "natural stop";
        return false;
    }
    std::string code;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        code += (i ? "\n" : "") + blocks[i];
    run.code = code;
    run.accessibility = std::move(reading.mapping);
    run.vision = std::move(visionMapping);
    run.resolvedCode = substituteElementIDsInCode(code, run.accessibility, run.vision);

    if (run.explanation && !run.explanation->empty() && manager) {
        ActionManager::FeedbackInfo feedback;
        feedback.sessionId = run.sessionId;
        feedback.query = request.query;
        feedback.agentType = "S1_worker";
        feedback.state = nlohmann::json{{"page_title", conversationPageTitle().value_or("")},
                                        {"url", url.value_or("")},
                                        {"pivotal_elements", pivotalElements}};
        feedback.action = run.resolvedCode;
        ActionManager::MonologueMessage message;
        message.text = *run.explanation;
        message.owner = DebugOutputItemOwner::agent;
        message.repeatInParent = parts_.isAsyncSubtask;
        message.feedbackInfo = std::move(feedback);
        manager->addMonologueMessage(std::move(message));
    }
    Logger::info("executing code:\n" + code);
    if (run.actionHistory.empty()) {
        run.actionHistory = std::string(historyStart);
        run.verifierHistory = std::string(historyStart);
    }
    auto second = conversationScreenshot();
    if (second && second->width() > 0 &&
        containsAny(code, {"click(", "open(", "type(", "press(", "setSlider("}) && conversationTab &&
        conversationTab->apiRequest()) {
        Logger::info("Saved image during subtask execution.");
        std::lock_guard lock(mutex_);
        screenshots_.push_back(*second);
    }
    run.annotatedReply =
        replacedAll(replyText, code, annotateElementIDsInCode(code, run.accessibility, run.vision));
    return true;
}

SubtaskExecutor::Next SubtaskExecutor::runStep(Run& run, int iteration) {
    auto& services = parts_.services;
    const auto url = parts_.hasTab && services.tabURL ? services.tabURL() : std::nullopt;
    const bool pdf = url && url->ends_with(".pdf");
    SubtaskScriptRun scriptRun;
    scriptRun.code = run.code;
    scriptRun.accessibilityMapping = run.accessibility;
    scriptRun.visionMapping = run.vision;
    scriptRun.mode = pdf ? ControlMode::foreground : mode_.load();
    scriptRun.stateIsPDF = pdf;
    scriptRun.step = step_.load();
    scriptRun.maxSteps = parts_.maxSteps;
    SubtaskScriptResult result =
        services.runScript
            ? services.runScript(scriptRun)
            : SubtaskScriptResult{std::unexpected(std::string("no script runner")), scriptRun.step};
    step_.store(result.step);

    if (tabAgentStopped()) {
        Logger::debug("User disengaged.");
        disengage(run);
        return Next::finish;
    }

    const auto pause = actionPause(adminInt(services, "adminActionWaitMicroseconds"));
    if (pause.count() > 0) {
        services.clock->sleep(pause, parts_.token);
        Logger::debug("Waited for " + std::to_string(pause.count()) + " after action.");
    }

    agent::Value value;
    // What the model reads back about the step; a failure names what failed.
    std::optional<std::string> failure;
    if (result.result) {
        run.outcome->setResult(OutcomeType::success);
        run.note = "success";
        Logger::info("action successful, continue.");
        value = *result.result;
        if (!value.isNil())
            Logger::info("Subtask code return value: " + agent::description(value));
    } else {
        const std::string& message = result.result.error();
        switch (classifyFailure(message)) {
        case ScriptFailureKind::userCancel:
            setIsRunning(false);
            run.note = "user cancel";
            run.outcome->setResult(OutcomeType::canceled);
            run.outcome->addMessage("user cancel");
            writeStatus(run, {{"steps", "canceled"}});
            break;
        case ScriptFailureKind::frameMismatch:
            Logger::info("Detected wrong AX element frame, switching to background mode to retry");
            post("Retrying...", parts_.isAsyncSubtask);
            writeStatus(run, {{"steps", "element_mismatch"}});
            mode_.store(ControlMode::background);
            return Next::iterate;
        case ScriptFailureKind::stepLimit:
            Logger::info("Reached max number of steps.");
            run.note = "timeout";
            writeStatus(run, {{"steps", "timeout"}});
            post("Reached max number of steps.", parts_.isAsyncSubtask);
            run.outcome->setResult(OutcomeType::timeout);
            run.outcome->addMessage("timeout");
            return Next::finish;
        case ScriptFailureKind::other:
            run.note = "fail";
            failure = failedStepOutcome(message);
            writeStatus(run, {{"steps", message}});
            run.outcome->setResult(OutcomeType::failure);
            run.outcome->addMessage(message);
            break;
        }
    }

    Transition transition;
    transition.state = run.stepState.valid() ? run.stepState.get() : PartialState{};
    transition.action = run.resolvedCode;
    transition.outcome = run.note;
    transition.explanation = run.explanation.value_or("");
    run.trajectory.push_back(std::move(transition));
    if (result.result) {
        run.outcome->update(OutcomeType::unknown, value, "Any");
        writeStatus(run, {{"steps", "success"}});
    }
    const std::string& told = failure ? *failure : run.note;
    run.actionHistory += actionHistoryBlock(iteration, run.annotatedReply, told);
    run.verifierHistory += verifierHistoryBlock(iteration, run.annotatedReply, told, run.outcome->result());
    Logger::info("actionHistory:\n" + run.actionHistory);

    // A returning program is judged by the verifier, whose retries have their own bound.
    if (!hasReturnStatement(run.code) &&
        run.repeats.record(run.resolvedCode, run.page,
                           result.result ? std::string() : result.result.error())) {
        noProgress(run);
        return Next::finish;
    }
    if (hasReturnStatement(run.code)) {
        Logger::info("Code has return.");
        return Next::verify;
    }
    return Next::iterate;
}

void SubtaskExecutor::naturalStop(Run& run) {
    setIsRunning(false);
    run.note = "natural stop";
    if (!run.trajectory.empty())
        run.trajectory.back().outcome = "natural stop";
}

SubtaskExecutor::Next SubtaskExecutor::verifyStep(Run& run) {
    auto& services = parts_.services;
    if (const auto enabled = adminBool(services, "adminVerifierEnabled"); enabled && !*enabled) {
        Logger::debug("Verifier disabled.");
        writeStatus(run, {{"error", "Verifier disabled."}});
        naturalStop(run);
        return Next::finish;
    }
    VerificationRequest request;
    request.verificationType = VerificationType::verify_subtask;
    request.query = run.request.query;
    request.returnType = run.request.returnType;
    request.plannerCode = run.request.plannerCode;
    request.returnValue = verifierValue(run.outcome->returnValue());
    request.actionHistory = run.verifierHistory;
    request.goal = llmGoal::orvane1_subtask_verification;
    request.cancellation = parts_.token;
    const auto verdict = services.verify
                             ? services.verify(request)
                             : ServerResult<VerificationResult>(std::unexpected(LLMError::noResponse()));
    if (!verdict && verdict.error().kind() == LLMError::Case::modelFailure) {
        // The step ran, but the model that would judge it could not be asked: the run cannot go on.
        run.note = modelFailureStatus;
        modelFailed(run, verdict.error());
        return Next::finish;
    }
    if (!verdict) {
        Logger::info("Subtask verifier server call failed with error: " + verdict.error().description() +
                     " " + "Continuing with plan.");
        writeStatus(run, {{"error", services.errorMessage ? services.errorMessage(verdict.error())
                                                          : verdict.error().description()}});
        naturalStop(run);
        return Next::finish;
    }
    if (verdict->conclusion == "success") {
        writeStatus(run, {{"success", verdict->explanation}});
        run.lastVerdict = *verdict;
        naturalStop(run);
        return Next::finish;
    }
    writeStatus(run, "failure: " + verdict->explanation);
    bool retry = false;
    {
        std::lock_guard lock(mutex_);
        errorHandler_.record("verification failure");
        retry = errorHandler_.withinTolerance();
    }
    run.actionHistory +=
        "<verification>\nThe action sequence above failed.\nExplanation: " + verdict->explanation +
        "\n</verification>";
    run.lastVerdict = *verdict;
    if (retry) {
        Logger::info("Subtask code has return statement, but verifier says failure. Retrying the subtask.");
        if (const auto user = services.user ? services.user() : std::nullopt; user && user->internal)
            post("Subtask replanning...", false);
        return Next::iterate;
    }
    Logger::info("Verifier says subtask {" + run.request.query + "} failed too many times. " +
                 "Returning to planner for replanning.");
    run.note = "failure";
    if (!run.trajectory.empty())
        run.trajectory.back().outcome = "failure";
    SubtaskOutcome outcome{run.request.query, run.verifierHistory, "failure", verdict->conclusion,
                           verdict->explanation};
    run.outcome->update(OutcomeType::failure, subtaskOutcomeValue(outcome), "SubtaskOutcome");
    return Next::finish;
}

void SubtaskExecutor::tokenLimitReached(Run& run) {
    post(std::string(tokenLimitMessage), parts_.isAsyncSubtask);
    run.outcome->setResult(OutcomeType::failure);
    run.outcome->addMessage(std::string(tokenLimitMessage));
    writeStatus(run, {{"error", "token_limit_reached"}});
}

void SubtaskExecutor::noProgress(Run& run) {
    // Another try of the same action on the same page meets the same page: the chat says what failed,
    // and the outcome carries it to whoever asked for the subtask.
    const std::string message = run.repeats.stoppedMessage();
    post(message, parts_.isAsyncSubtask);
    run.note = std::string(noProgressNote);
    if (!run.trajectory.empty())
        run.trajectory.back().outcome = run.note;
    run.outcome->setResult(OutcomeType::failure);
    run.outcome->addMessage(message);
    writeStatus(run, {{"steps", "no_progress"}});
}

void SubtaskExecutor::modelFailed(Run& run, const LLMError& error) {
    // Asking the same model again meets the same refusal: the chat says why, with the way to the
    // model's settings, and the outcome tells the plan that no replanning helps.
    if (auto manager = actionManager())
        manager->appendChatItem(modelFailureItem(error));
    run.outcome->setResult(OutcomeType::failure);
    run.outcome->addMessage(std::string(modelFailureStatus));
    writeStatus(run, {{"failure", parts_.services.errorMessage ? parts_.services.errorMessage(error)
                                                               : error.description()}});
}

agent::OutcomePtr SubtaskExecutor::finishLoop(Run& run) {
    auto& services = parts_.services;
    const std::string suffix = services.uuid().substr(0, 6);
    const std::string subtaskSessionId = run.sessionId + "_subtask_" + suffix;
    Logger::debug("subtask session id: " + subtaskSessionId);
    const auto user = services.user ? services.user() : std::nullopt;

    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["query"] = run.request.query;
    data["trajectory"] = transitionsToJSONObject(run.trajectory);
    data["states"] = run.states;
    data["outcome"] = run.note;
    nlohmann::ordered_json event = nlohmann::ordered_json::object();
    event["session_id"] = run.sessionId;
    event["subtask_session_id"] = suffix;
    event["user_id"] = user ? user->id : std::string();
    event["system2_data"] = std::move(data);

    if (services.upload)
        startTask(
            "annotation",
            [upload = services.upload, subtaskSessionId, trajectory = run.trajectory,
             verdict = run.lastVerdict](const platform::CancellationToken& token) {
                upload(subtaskSessionId, trajectory, verdict, token);
            },
            parts_.token);
    const bool skip = services.skipEventWrite && services.skipEventWrite();
    if (!skip && services.sendEvent)
        startTask(
            "event",
            [send = services.sendEvent, event = std::move(event)](const platform::CancellationToken& token) {
                send(event, token);
            },
            parts_.token);
    setIsRunning(false);
    return run.outcome;
}

} // namespace kv::app
