// One planning iteration of the subtask loop: observe the tab (its text reading, the marked picture,
// the state for the run records), ask the subtask planner for a program, and take its reply apart
// (the pivotal elements, the explanation shown with them, the code with its element ids resolved).

#include "app/agents/subtask/SubtaskExecutor.h"

#include "agent/Utilities/StringUtilities.h"
#include "app/agents/replies/ReplyText.h"
#include "app/agents/subtask/SubtaskExecutorRun.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/services/Logger.h"
#include "app/services/RawValue.h"
#include "app/services/images/ImageProcessing.h"
#include "platform/core/Base64.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace kv::app {

namespace {

// Turns one look at the page into a program that is ready to run. The control path is plan():
// observe fills an Observation, plannerFields, startStepState and askPlanner read it, and
// acceptPlan moves its box mappings into the Run next to the extracted code, where the script step
// finds them. Code that needs the Observation's mappings therefore has to run before that move.
// When no program results, the ending is handled before plan() returns false.
bool containsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return text.find(part) != std::string::npos; });
}

// Renders the texts as one compact JSON array for the log, so two ids give ["1","2"] and none give
// []. The replace handler matters because page text can hold invalid UTF-8, on which a default
// dump would throw.
std::string listText(const std::vector<std::string>& items) {
    return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

// Returns true only when the run holds a program to execute. On false, one of disengage,
// planFailed or naturalStop has already been called, so the caller must not end the run a second
// time.
bool SubtaskExecutor::plan(Run& run, int iteration) {
    Observation seen = observe(run, iteration);
    auto fields = plannerFields(seen);
    // Has to come before the request: the full-page picture is then taken while the planner is
    // working, and recordStep collects it later.
    startStepState(run, seen);
    const auto reply = askPlanner(run, seen, std::move(fields));
    Logger::info("callSubtaskPlanner output: " +
                 (reply ? "success(" + reply->code + ")" : "failure(" + reply.error().description() + ")"));

    // Checked before the reply is looked at, so a stop during the request ends as the user's stop
    // even if the request also came back with an error.
    if (tabAgentStopped()) {
        Logger::debug("User disengaged.");
        disengage(run);
        return false;
    }
    if (!reply) {
        planFailed(run, reply.error());
        return false;
    }
    return acceptPlan(run, seen, *reply);
}

// Reads the page through optional services. One that is not set leaves its part empty or at a
// default instead of failing the step.
SubtaskExecutor::Observation SubtaskExecutor::observe(Run& run, int iteration) {
    auto& services = parts_.services;
    Observation seen;
    seen.reading = services.readPage ? services.readPage() : SubtaskPageReading{};
    // An unset switch counts as on. With vision off, or with no picture returned, imageText stays
    // empty and no vision boxes are kept, yet the planner is still asked.
    if (adminBool("adminVisionEnabled").value_or(true) && services.vision) {
        const auto selection = services.htmlSelection
                                   ? services.htmlSelection().value_or(HTMLSelectionType::all)
                                   : HTMLSelectionType::all;
        Logger::debug("htmlSelection: " + std::string(rawValue(selection)));
        if (auto vision = services.vision(seen.reading.mapping, selection, visionThreshold)) {
            seen.imageText = std::move(vision->imageBase64);
            seen.visionMapping = std::move(vision->mapping);
        }
    }
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    if (parts_.hasTab) {
        // This tree goes into the run's records and comes from a different service than the
        // reading the planner gets. The "atree" key is written with or without a tab, whereas
        // "url" appears only when the tab has an address.
        state["atree"] = services.stateTree ? services.stateTree() : std::string();
        seen.url = services.tabURL ? services.tabURL() : std::nullopt;
        if (seen.url)
            state["url"] = *seen.url;
    } else {
        state["atree"] = "";
    }
    // A picture of zero width counts as none: nothing is shown, and the state gets no "image" key.
    if (auto shot = conversationScreenshot(); shot && shot->width() > 0) {
        Logger::debug("Added image with size: (" + std::to_string(shot->width()) + ", " +
                      std::to_string(shot->height()) + ")");
        if (auto manager = actionManager()) {
            // The page as this step found it, shown now: the step's plan and what it did follow it in
            // the chat (a picture shown later lands after them, or after the run's end).
            manager->addImageMessage(*shot);
            manager->addTrajectoryStep("assistant", *shot, {});
        }
        if (auto data = ImageProcessing::convertImageToData(*shot, true, BitmapFileType::jpeg, 1.0))
            state["image"] = platform::base64Encode(*data);
    }
    // Keyed by the iteration number as text, so the first iteration's state is found under "0".
    run.states[std::to_string(iteration)] = state;
    // Address and tree together are what runStep hands to the repeat guard to tell whether the
    // page has changed. A missing address leaves an empty first line.
    run.page = seen.url.value_or("") + "\n" + seen.reading.atree;
    const auto model = services.plannerModel ? services.plannerModel().value_or(PlannerModel::claude35Sonnet)
                                             : PlannerModel::claude35Sonnet;
    Logger::info("plannerModel: " + std::string(rawValue(model)));
    Logger::info("focusedElementXML: " + seen.reading.focusedElementXML);
    return seen;
}

// The request's fields beyond the query, the history and the page.
nlohmann::ordered_json SubtaskExecutor::plannerFields(const Observation& seen) const {
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    // Read at each iteration, because the mode can change during a run. Any mode other than
    // background is sent as "foreground".
    extra["mode"] = mode_.load() == ControlMode::background ? "background" : "foreground";
    extra["atree"] = seen.reading.atree;
    extra["url"] = seen.url.value_or("");
    extra["page_title"] = conversationPageTitle().value_or("");
    extra["focused_element_XML"] = seen.reading.focusedElementXML;
    extra["image_base64"] = seen.imageText;
    // The ordered object keeps these six fields in the order they were added, and askPlanner
    // appends three more after them.
    return extra;
}

// The step's state for the trajectory, built while the planner is asked.
void SubtaskExecutor::startStepState(Run& run, const Observation& seen) {
    auto& services = parts_.services;
    // The title is read here, at the time of the observation, and not in the posted task, which
    // may run after the page has moved on.
    std::optional<std::string> title =
        parts_.hasTab && services.tabTitle ? services.tabTitle() : std::optional<std::string>();
    // The task gets its own copies of the address, tree and picture, since acceptPlan moves parts
    // out of the Observation while the task may still be running.
    run.stepState = platform::postForResult(stepStates_,
                                            [stateURL = seen.url, title, fullPage = services.fullPageJPEG,
                                             atree = seen.reading.atree,
                                             imageText = seen.imageText](const platform::CancellationToken&) {
                                                PartialState step;
                                                step.browserURL = stateURL;
                                                step.browserPageTitle = title;
                                                step.frontmostApp = "KevoltaBrowser";
                                                step.a11yTree = atree;
                                                auto jpeg = fullPage ? fullPage() : std::nullopt;
                                                // Without a full-page picture the step keeps the
                                                // marked one the planner saw, which may itself be
                                                // empty.
                                                step.screenshot = jpeg ? std::move(*jpeg) : imageText;
                                                return step;
                                            });
}

ServerResult<PlanningOutput> SubtaskExecutor::askPlanner(const Run& run, const Observation& seen,
                                                         nlohmann::ordered_json fields) {
    const auto& request = run.request;
    // Debug code takes the place of the planner's reply and no request is sent. It still passes
    // through acceptPlan, so it needs the same fenced blocks as a real reply.
    if (!request.debugCode.empty())
        return PlanningOutput{"", request.debugCode, std::nullopt, std::nullopt};
    auto& services = parts_.services;
    const bool separate = adminBool("adminSeparatePlanningFromGrounding").value_or(false);
    fields["return_type"] = request.returnType;
    fields["planner_code"] = request.plannerCode;
    fields["enable_knowledge_retrieval"] = adminBool("adminKnowledgeRetrievalEnabled").value_or(true);
    System2PlannerRequest plannerRequest;
    plannerRequest.sessionId = run.sessionId;
    plannerRequest.agentType = AgentType::S1Worker;
    plannerRequest.goal = separate ? llmGoal::orvane1p5_subtask_plan : llmGoal::orvane1_subtask_plan;
    plannerRequest.query = request.query;
    plannerRequest.actionHistory = run.actionHistory;
    plannerRequest.currentPageContent = seen.reading.atree;
    // The list has exactly one entry even without a picture, in which case that entry is an empty
    // text.
    plannerRequest.images = {seen.imageText};
    plannerRequest.thinkingBudget = static_cast<int>(adminInt("adminThinkingBudget").value_or(-1));
    plannerRequest.extraFields = std::move(fields);
    // A missing planner service is reported as an error reply, so plan() ends the run through
    // planFailed as for a failed request.
    return services.callPlanner ? services.callPlanner(plannerRequest)
                                : ServerResult<PlanningOutput>(std::unexpected(LLMError::noResponse()));
}

// Stores the program and its derived texts in the run and returns true, or stops the run and
// returns false if the reply has no code block.
bool SubtaskExecutor::acceptPlan(Run& run, Observation& seen, const PlanningOutput& reply) {
    std::string replyText = reply.code;
    Logger::info("Subtask output:\n" + replyText);
    // The ids must be taken out before withoutPivotalIds removes their line from the text below.
    const auto ids = pivotalIds(replyText);
    Logger::debug("pivotalIds:" + listText(ids));
    auto manager = actionManager();
    auto conversationTab = manager ? manager->browserTab() : nullptr;
    if (conversationTab && conversationTab->apiRequest()) {
        // Absent knowledge is reported as an empty list, so a tab serving an external request
        // hears from each accepted reply, even one made from debug code.
        const auto knowledge = reply.retrievedKnowledge.value_or(std::vector<std::string>{});
        nlohmann::ordered_json report{{"knowledge", knowledge}};
        if (auto communicator = conversationTab->sdkCommunicator())
            communicator->reportStatus("message", std::nullopt, report);
        Logger::info("Retrieved subtask knowledge sent to tab: " + listText(knowledge));
    }
    replyText = withoutPivotalIds(replyText);
    // Looks the ids up in the Observation's mapping, which is moved away further down.
    const auto elements = pivotalElements(ids, seen.reading.mapping);

    run.explanation = extractExplanation(replyText);
    const auto blocks = extractCodeBlocks(replyText);
    // A reply without code means the planner sees nothing left to do. Its explanation is kept in
    // the run but not posted, because showExplanation comes after this return.
    if (blocks.empty()) {
        Logger::info("Code is empty.");
        writeStatus(run, {{"steps", "natural_stop"}});
        naturalStop(run);
        return false;
    }
    // Several blocks run as one program: a(); and b(); in separate blocks become two lines of one
    // script.
    const std::string code = agent::join(blocks, "\n");
    run.code = code;
    run.accessibility = std::move(seen.reading.mapping);
    run.vision = std::move(seen.visionMapping);
    // Gives the readable form: click(1); becomes click("box 1"); followed by a comment with the id
    // and frame. The records, the feedback and the repeat guard use it, while the script runner
    // gets run.code with the ids intact.
    run.resolvedCode = substituteElementIDsInCode(code, run.accessibility, run.vision);
    showExplanation(run, seen, elements);
    Logger::info("executing code:\n" + code);
    // Both histories get their heading once, before their first block. The first planner request
    // is already out by then and carries an empty history.
    if (run.actionHistory.empty()) {
        run.actionHistory = std::string(historyStart);
        run.verifierHistory = std::string(historyStart);
    }
    keepScreenshot(code);
    // The histories show the reply with its code annotated, for example click(1); // element
    // description: box 1, so that an id still means something after the page has been renumbered.
    run.annotatedReply =
        agent::replaceAll(replyText, code, annotateElementIDsInCode(code, run.accessibility, run.vision));
    return true;
}

// The descriptions of the elements the reply names as pivotal, with their neighbours', each once.
std::vector<std::string> SubtaskExecutor::pivotalElements(const std::vector<std::string>& ids,
                                                          const SubtaskBoxes& mapping) const {
    std::vector<std::string> elements;
    // Remembers the descriptions already taken, so a neighbour shared by two pivotal elements is
    // listed once. The vector beside it keeps the order of first appearance.
    std::set<std::string> seen;
    const auto addElement = [&](const std::string& description) {
        if (!description.empty() && seen.insert(description).second)
            elements.push_back(description);
    };
    Logger::debug("Pivotal elements:");
    for (const auto& idText : ids) {
        long long id = 0;
        auto [ptr, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        // The whole text must be a number: "12a", an empty text and a value too large for long
        // long are each skipped without ending the loop.
        if (idText.empty() || error != std::errc() || ptr != idText.data() + idText.size())
            continue;
        // Ids are expected to run from 0 to size - 1, so with three boxes an id of 3 is dropped
        // here.
        if (id < 0 || id >= static_cast<long long>(mapping.size()))
            continue;
        const auto found = mapping.find(id);
        if (found == mapping.end())
            continue;
        Logger::debug(found->second.description);
        addElement(found->second.description);
        if (found->second.element && parts_.services.neighbourDescriptions)
            for (const auto& description : parts_.services.neighbourDescriptions(found->second))
                addElement(description);
    }
    return elements;
}

// The explanation goes to the chat with what the user's feedback on it refers to.
void SubtaskExecutor::showExplanation(const Run& run, const Observation& seen,
                                      const std::vector<std::string>& pivotalElements) const {
    auto manager = actionManager();
    // Nothing is posted without a text to show or a chat to show it in. The feedback below uses
    // run.resolvedCode, so acceptPlan has to set that first.
    if (!run.explanation || run.explanation->empty() || !manager)
        return;
    ActionManager::FeedbackInfo feedback;
    feedback.sessionId = run.sessionId;
    feedback.query = run.request.query;
    feedback.agentType = "S1_worker";
    feedback.state = nlohmann::json{{"page_title", conversationPageTitle().value_or("")},
                                    {"url", seen.url.value_or("")},
                                    {"pivotal_elements", pivotalElements}};
    feedback.action = run.resolvedCode;
    ActionManager::MonologueMessage message;
    message.text = *run.explanation;
    message.owner = DebugOutputItemOwner::agent;
    message.repeatInParent = parts_.isAsyncSubtask;
    message.feedbackInfo = std::move(feedback);
    manager->addMonologueMessage(std::move(message));
}

// A tab that serves an external request keeps a picture of the page before each action.
void SubtaskExecutor::keepScreenshot(const std::string& code) {
    auto second = conversationScreenshot();
    auto manager = actionManager();
    auto conversationTab = manager ? manager->browserTab() : nullptr;
    // The code is searched as plain text, so an action name inside a string or at the end of a
    // longer name counts too. A program such as console.log(1); keeps no picture.
    if (second && second->width() > 0 &&
        containsAny(code, {"click(", "open(", "type(", "press(", "setSlider("}) && conversationTab &&
        conversationTab->apiRequest()) {
        Logger::info("Saved image during subtask execution.");
        // Takes the same mutex that guards the error handler in verificationFailed.
        std::lock_guard lock(mutex_);
        screenshots_.push_back(*second);
    }
}

} // namespace kv::app
