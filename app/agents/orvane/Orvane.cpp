#include "app/agents/orvane/Orvane.h"

#include "app/agents/orvane/System2ResultItem.h"
#include "app/agents/records/FailedStepOutcome.h"
#include "app/agents/records/RepeatGuard.h"
#include "app/agents/replies/ReplyText.h"
#include "app/agents/system1/AgentChatItems.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"

#include <cstdio>

namespace kv::app {

using agent::OutcomeType;

namespace {

constexpr int lastStep = Orvane::maxSteps - 1;
constexpr double marksThreshold = 0.2;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    std::string::size_type at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

// What the run returns for the status it ended with: a stop or a success is a success, errors and
// the token limit a failure, the step limit a time-out, a Stop a cancellation.
OutcomeType resultOf(const std::string& status) {
    if (status == "success" || status == "natural stop")
        return OutcomeType::success;
    if (status == "timeout")
        return OutcomeType::timeout;
    if (status == "user cancel")
        return OutcomeType::canceled;
    return OutcomeType::failure;
}

nlohmann::ordered_json statesJson(const std::map<std::string, std::map<std::string, std::string>>& states) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, entries] : states) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        for (const auto& [name, value] : entries)
            entry[name] = value;
        out[key] = std::move(entry);
    }
    return out;
}

} // namespace

// What the report tasks read and write. They hold it themselves, so a task still running when the
// agent goes reads nothing the agent owned; the agent's going cancels their token, after which a task
// makes no further call.
struct Orvane::Shared {
    explicit Shared(OrvaneServices s) : services(std::move(s)) {}
    OrvaneServices services;
    platform::CancellationSource tasks;
    mutable std::mutex mutex;
    std::optional<VerificationResult> verdict; // guarded by mutex
};

struct Orvane::Run {
    std::string query;
    std::vector<Transition> trajectory;
    std::string actionHistory;
    std::vector<std::string> executedCode;
    std::string status;
    int successfulSteps = 0;
    std::map<std::string, std::map<std::string, std::string>> states;
    int lastRegularStep = 0;
    // The same action on the same page, step after step: the run goes nowhere.
    RepeatGuard repeats;
};

struct Orvane::Step {
    ElementIDMap ids;
    OrvaneTreeObservation tree;
    std::map<std::string, std::string> entries; // "image", "atree", "url"
    std::string markedScreenshot;
    std::shared_future<PartialState> state;
    std::string plannerReply;
    std::string explanation;
};

Orvane::Orvane(OrvaneParts parts)
    : System2Agent(parts.actionManager, System2AgentOption::orvane), parts_(std::move(parts)),
      shared_(std::make_shared<Shared>(std::move(parts_.services))), mode_(parts_.mode) {
    if (!parts_.reports)
        parts_.reports = &platform::backgroundTasks();
}

Orvane::~Orvane() {
    // A report task still running holds what it reads; it makes no further call once cancelled.
    shared_->tasks.cancel();
}

// ---- records

std::string Orvane::initialActionHistory(const std::vector<Transition>& transitions) {
    std::string history(historyHeader);
    for (std::size_t i = 0; i < transitions.size(); ++i) {
        const auto n = std::to_string(i);
        history += "<step " + n + ">\n<action>\n" + transitions[i].action + "\n</action>\n<outcome>\n" +
                   transitions[i].outcome + "\n</outcome>\n</step " + n + ">\n";
    }
    return history;
}

std::string Orvane::stepEntry(int step, const std::string& url, const std::string& title,
                              const std::string& action, const std::string& status) {
    const auto n = std::to_string(step);
    return "<step " + n + ">\npageURL: " + url + "\npageTitle: " + title + "\n<action>\n" + action +
           "\n</action>\n<outcome>\n" + status + "\n</outcome>\n</step " + n + ">";
}

std::string Orvane::executedCodeEntry(const std::string& explanation, const std::string& annotatedCode,
                                      const std::string& status) {
    return "// " + replaceAll(explanation, "\n", "\n//") + "\n" + annotatedCode + "\n// outcome: " + status;
}

std::string Orvane::explanationPrompt(const std::string& plan) {
    static const std::string prompt =
        "respond with the following plan but exclude \"id\" numbers, \"accessibility tree\", \"HTML\" and "
        "code. "
        "Make your response easy to understand by normal people.\n"
        "translate anything  \"function-like\" to \"action\".\n"
        "\n"
        "⸻\n"
        "\n"
        "Example Input:\n"
        "\n"
        "<plan>\n"
        "I will need to use click(34) to click on search button to search avaliable restaurants\n"
        "</plan>\n"
        "⸻\n"
        "\n"
        "Example Output:\n"
        "I will search avaliable restuarants by clicking on search button\n"
        "⸻\n"
        "⸻\n"
        "Input:\n"
        "<plan>\n";
    return prompt + plan + "\n</plan>\n⸻\nYour turn:";
}

std::string Orvane::fallbackExplanation(const std::string& plan) {
    return replaceAll(stripCodeBlocks(plan), "accessibility tree", "current page");
}

std::optional<std::string> Orvane::backgroundNotice(const std::map<std::string, std::int64_t>& seen) {
    if (seen.empty())
        return std::nullopt;
    std::vector<std::string> kinds;
    for (const auto& [kind, count] : seen)
        kinds.push_back(kind);
    return "During background execution, the agent encounter the following items:\n" + joined(kinds, "\n") +
           "\n\nNote: Agent handle them better when tab is presented in foreground.";
}

// ---- the run

agent::OutcomePtr Orvane::run(const std::string& query, const std::vector<Transition>& trajectory,
                              const nlohmann::json& /*arguments*/) {
    auto& services = shared_->services;
    if (services.clearBackgroundDifferences)
        services.clearBackgroundDifferences();
    Logger::debug("query is " + query);
    Run run;
    run.query = query;
    run.trajectory = trajectory;
    run.actionHistory = initialActionHistory(trajectory);
    setIsRunning(true);
    Logger::debug("entering system2 with " + std::to_string(trajectory.size()) + " transtions");
    if (services.memoryPageCount)
        Logger::debug("memory has " + std::to_string(services.memoryPageCount()) + " pages");
    if (auto manager = actionManager()) {
        if (!manager->lastActiveMonologueID()) {
            Logger::debug("no active monologue found, creating a new one");
            manager->startMonologue(std::string(monologueTitle));
        } else {
            Logger::debug("found active monologue, use directly");
        }
    }
    Next next = 0;
    while (next)
        next = observeAndPlanStep(run, *next);
    return finishRun(run);
}

Orvane::Next Orvane::observeAndPlanStep(Run& run, int index) {
    Logger::debug("start looping, step " + std::to_string(index));
    if (parts_.token.isCancelled() || !isRunning()) {
        cancelled(run);
        return std::nullopt;
    }
    auto& services = shared_->services;
    progress("wait for page to load");
    if (services.waitForPageLoading)
        services.waitForPageLoading();
    progress("reading browser");

    if (perception() == PerceptionOption::HTML) {
        htmlSensor();
        return std::nullopt;
    }

    Step step;
    observeWindowImage(step);
    if (services.observeTree)
        step.tree = services.observeTree();
    step.ids = step.tree.ids;
    observeMarks(step);

    Logger::debug("--------- mapping ---------");
    for (const auto& [id, box] : step.ids)
        std::printf("%lld: %s\n", id, box.description.c_str());
    std::printf("--------- mapping ---------\n");
    std::fflush(stdout);

    step.entries.erase("atree");
    step.entries.erase("url");
    if (auto text = services.controllerTabText ? services.controllerTabText() : std::nullopt) {
        if (text->atree)
            step.entries["atree"] = *text->atree;
        if (text->url)
            step.entries["url"] = *text->url;
    }

    // The step's state for the trajectory, built while the planner is asked.
    {
        std::optional<std::string> url;
        if (auto it = step.entries.find("url"); it != step.entries.end())
            url = it->second;
        std::string tree = step.tree.pageContent ? *step.tree.pageContent : std::string();
        if (!step.tree.pageContent)
            if (auto it = step.entries.find("atree"); it != step.entries.end())
                tree = it->second;
        step.state =
            platform::postForResult(stepStates_, [&services, url, tree, marked = step.markedScreenshot](
                                                     const platform::CancellationToken&) {
                PartialState state;
                state.browserURL = url;
                state.browserPageTitle =
                    services.controllerPageTitle ? services.controllerPageTitle() : std::nullopt;
                state.frontmostApp = "KevoltaBrowser";
                state.a11yTree = tree;
                auto snapshot = services.fullPageJPEG ? services.fullPageJPEG() : std::nullopt;
                state.screenshot = snapshot ? *snapshot : marked;
                return state;
            }).share();
    }

    Logger::debug("current page content: \n " + step.tree.pageContent.value_or(""));
    progress("gathering action plan");

    System2PlannerRequest request;
    request.sessionId = sessionId();
    request.agentType = AgentType::S0Worker;
    request.goal = llmGoal::orvane_system2_planner;
    request.query = run.query;
    request.actionHistory = run.actionHistory;
    request.currentPageContent = step.tree.pageContent.value_or("");
    // The page the step is planned on: the model reads its title and address as the current page.
    if (auto url = services.tabURL ? services.tabURL() : std::nullopt; url && !url->empty())
        request.extraFields = {{"url", *url},
                               {"page_title", services.tabTitle ? services.tabTitle().value_or("") : ""}};
    if (!step.markedScreenshot.empty())
        request.images.push_back(step.markedScreenshot);
    request.thinkingBudget = -1;
    auto reply = services.callPlanner(request);
    if (!reply) {
        step.state.wait();
        return planningFailed(run, reply.error(), index);
    }

    step.plannerReply = reply->code;
    Logger::debug("stringOutput:\n" + step.plannerReply + "\n------------");
    progress("analyzing plan...");
    auto explanation = services.explainPlan(explanationPrompt(step.plannerReply));
    step.explanation = explanation ? *explanation : fallbackExplanation(step.plannerReply);
    addMessage(step.explanation, DebugOutputItemKind::monologue);
    return executePlannedStep(run, step, index);
}

void Orvane::observeWindowImage(Step& step) {
    auto& services = shared_->services;
    auto window = services.windowImage ? services.windowImage() : std::nullopt;
    if (!window || window->image.width() <= 0) {
        step.entries.erase("image");
        return;
    }
    if (auto manager = actionManager())
        manager->addTrajectoryStep("assistant", window->image, {});
    if (window->jpegBase64)
        step.entries["image"] = *window->jpegBase64;
    else
        step.entries.erase("image");
}

void Orvane::observeMarks(Step& step) {
    auto& services = shared_->services;
    const auto vision =
        services.userDefaultsBool ? services.userDefaultsBool("adminVisionEnabled") : std::nullopt;
    if (vision && !*vision)
        return;
    const auto selection = services.htmlSelectionType
                               ? services.htmlSelectionType().value_or(HTMLSelectionType::all)
                               : HTMLSelectionType::all;
    Logger::debug("htmlSelection: " + std::string(rawValue(selection)));
    if (!services.marks)
        return;
    auto marks = services.marks(step.ids, selection, marksThreshold);
    step.markedScreenshot = marks.screenshot.value_or("");
    mergeElementIDs(step.ids, marks.boxes);
}

bool Orvane::htmlSensor() {
    std::printf("HTML:\n");
    std::fflush(stdout);
    auto& services = shared_->services;
    const std::string html = services.pageHTML ? services.pageHTML() : std::string();
    if (!services.formatInteractiveElements) {
        Logger::error("Failed to parse HTML.");
        return false;
    }
    auto text = services.formatInteractiveElements(html);
    if (!text) {
        Logger::error("Failed to parse HTML.");
        return false;
    }
    Logger::debug("current page content:\n" + *text);
    return true;
}

Orvane::Next Orvane::planningFailed(Run& run, const LLMError& error, int index) {
    const std::string text = error.description();
    errorHandler_.record(text);
    reportMetric("system2 chatAsync error:" + text);
    run.status = "fail";
    Logger::error("ERROR: " + text);

    switch (error.kind()) {
    case LLMError::Case::networkError:
        if (index == run.lastRegularStep + 2) {
            addMessage("cannot connect to internet, exiting", DebugOutputItemKind::regular);
            return std::nullopt;
        }
        addMessage("network is unreachable, retrying...", DebugOutputItemKind::regular);
        if (index >= lastStep)
            return std::nullopt;
        return index + 1;
    case LLMError::Case::modelFailure:
        // Asking the same model again meets the same refusal: the run ends with the cause.
        run.status = modelFailureStatus;
        if (auto manager = actionManager())
            manager->appendChatItem(modelFailureItem(error));
        return std::nullopt;
    case LLMError::Case::tokenLimit:
        run.status = "tokenLimit";
        addMessage(error.text().empty() ? text : error.text(), DebugOutputItemKind::regular);
        return std::nullopt;
    default:
        addMessage("Oops.", DebugOutputItemKind::regular);
        if (errorHandler_.count() > 2 || index >= lastStep)
            return std::nullopt;
        run.lastRegularStep = index + 1;
        return index + 1;
    }
}

Orvane::Next Orvane::executePlannedStep(Run& run, Step& step, int index) {
    auto& services = shared_->services;
    const std::size_t items = services.countItems ? services.countItems(step.tree) : step.ids.size();
    Logger::debug("current page has " + std::to_string(items) + " items");

    const auto lines = nonEmptyLines(joined(extractCodeBlocks(step.plannerReply), "\n"));
    if (lines.empty()) {
        if (index >= lastStep)
            return std::nullopt;
        run.lastRegularStep = index + 1;
        return index + 1;
    }

    std::string code;
    bool stop = false;
    for (const auto& line : lines) {
        Logger::debug("codeblock: " + line);
        if (line.find("stop()") != std::string::npos) {
            Logger::debug("stopping after executing code: " + code);
            reportMetric("system2 outcome:natural stop");
            reportMetric("system2 planning steps:" + std::to_string(index));
            stop = true;
            break;
        }
        code += line + "\n";
    }
    Logger::debug("executing " + code);
    if (codeLacksPlannerAction(code)) {
        Logger::debug("No action in this codeblock, stopping");
        stop = true;
    }
    if (code.empty()) {
        naturalStopWithoutExecution(run, step);
        return std::nullopt;
    }

    const std::string annotated = substituteElementIDsInCode(code, step.ids);
    progress("confirmed plan, executing...");
    Logger::debug("modded code: " + annotated);
    if (services.reportStatus && containsAnyOf(code, {"click(", "open(", "type(", "press("}))
        startTask("external message", [](const Shared& shared, const platform::CancellationToken&) {
            auto& s = shared.services;
            auto image = s.tabScreenshot ? s.tabScreenshot() : std::nullopt;
            if (image && s.sendExternalMessage)
                s.sendExternalMessage(*image);
            s.reportStatus("message", image, nlohmann::ordered_json::object());
        });

    const bool background = decideBackground();
    auto outcome =
        services.runCode
            ? services.runCode(code, step.ids, background ? ControlMode::background : ControlMode::foreground)
            : std::expected<agent::Value, std::string>(std::unexpected("no script runner"));
    const PartialState state = step.state.get();

    const std::string positionKey = std::to_string(run.trajectory.size());
    if (outcome) {
        run.status = "success";
        Logger::debug("action successful, continue.");
        run.states[positionKey] = step.entries;
        run.trajectory.push_back(Transition{state, annotated, "success", step.explanation});
        ++run.successfulSteps;
        if (services.reportStatus)
            reportWithScreenshot(
                "transition",
                {{"response", transitionDictionary(run.trajectory.back()).text("action").value_or("")}});
    } else {
        const std::string& message = outcome.error();
        Logger::error(message);
        writeStatus("execution_error", message);
        reportMetric("sys2 execution error:" + message);
        run.trajectory.push_back(
            Transition{state, annotated, "sys2 execution error:" + message, step.explanation});
    }

    if (stop) {
        naturalStopAfterExecution(run, step, annotated);
        return std::nullopt;
    }

    // The model reads this step's outcome in the next request: a failure names what failed.
    const std::string status = outcome ? run.status : failedStepOutcome(outcome.error());
    const std::string action = replaceAll(step.plannerReply, code, annotated);
    run.executedCode.push_back(executedCodeEntry(step.explanation, annotated, status));
    std::optional<std::string> url, title;
    if (services.hasTab && services.hasTab()) {
        url = services.tabURL ? services.tabURL() : std::nullopt;
        title = services.tabTitle ? services.tabTitle() : std::nullopt;
    }
    run.actionHistory += stepEntry(index, url.value_or("No URL"), title.value_or("No Title"), action, status);

    const std::string failure = outcome ? std::string() : outcome.error();
    if (run.repeats.record(annotated, pageState(step), failure)) {
        addMessage(run.repeats.stoppedMessage(), DebugOutputItemKind::regular);
        writeStatus("execution_outcome", "no_progress");
        reportMetric("system2 outcome:no progress");
        run.status = noProgressStatus;
        return std::nullopt;
    }
    if (index >= lastStep) {
        if (run.status == "success")
            run.status = "timeout";
        addMessage("The task stopped: it was not done after " + std::to_string(maxSteps) +
                       " steps. The last step: \"" + actionForChat(annotated) + "\"" +
                       (failure.empty() ? std::string(".") : " failed: " + failure),
                   DebugOutputItemKind::regular);
        writeStatus("execution_outcome", "timeout");
        reportMetric("system2 outcome:exhaust maxSteps");
        reportMetric("system2 planning steps:" + std::to_string(lastStep));
        return std::nullopt;
    }
    run.lastRegularStep = index + 1;
    return index + 1;
}

std::string Orvane::pageState(const Step& step) {
    const auto url = step.entries.find("url");
    return (url == step.entries.end() ? std::string() : url->second) + "\n" +
           step.tree.pageContent.value_or("");
}

void Orvane::naturalStopWithoutExecution(Run& run, Step& step) {
    setIsRunning(false);
    run.status = "natural stop";
    const PartialState state = step.state.get();
    run.states[std::to_string(run.trajectory.size())] = step.entries;
    run.trajectory.push_back(Transition{state, "", "natural stop", ""});
    writeStatus("execution_outcome", "natural_stop");
    if (shared_->services.reportStatus)
        reportWithScreenshot("transition", {{"response", "natural stop"}});
}

void Orvane::naturalStopAfterExecution(Run& run, Step& step, const std::string& annotated) {
    setIsRunning(false);
    writeStatus("execution_outcome", "natural_stop");
    if (run.status == "success")
        run.status = "natural stop";
    const PartialState state = step.state.get();
    run.states[std::to_string(run.trajectory.size())] = step.entries;
    run.trajectory.push_back(Transition{state, annotated, run.status, ""});
    reportMetric("system2:natural stop");
}

void Orvane::cancelled(Run& run) {
    addMessage("Okay, I’ll stop now.", DebugOutputItemKind::regular);
    writeStatus("execution_outcome", "user_cancel");
    run.status = "user cancel";
}

bool Orvane::decideBackground() {
    auto& services = shared_->services;
    const auto allowed =
        services.userDefaultsBool ? services.userDefaultsBool("adminAllowForegroundControl") : std::nullopt;
    if (!allowed || !*allowed) {
        setMode(ControlMode::background);
        return true;
    }
    if (mode() == ControlMode::background)
        return true;
    if (!services.hasTab || !services.hasTab())
        return false;
    if (services.isFrontmostTab && services.isFrontmostTab())
        return false;
    Logger::debug("move to background");
    setMode(ControlMode::background);
    return true;
}

agent::OutcomePtr Orvane::finishRun(Run& run) {
    auto& services = shared_->services;
    const auto seen = services.backgroundDifferences ? services.backgroundDifferences()
                                                     : std::map<std::string, std::int64_t>{};
    std::string description = "[";
    for (const auto& [kind, count] : seen)
        description += (description.size() > 1 ? ", \"" : "\"") + kind + "\": " + std::to_string(count);
    Logger::debug("actionManager's background differences: " + description + "]");
    if (auto notice = backgroundNotice(seen))
        addMessage(*notice, DebugOutputItemKind::regular);

    // Neither a model that could not be asked nor a run going round in circles gets anywhere by asking
    // the model for a report or a verdict; the chat already says why the run ended.
    if (run.status == modelFailureStatus || run.status == noProgressStatus)
        return endWithoutReport(run);
    auto manager = actionManager();
    if (run.successfulSteps > 0) {
        progress("generating report, in progress");
        const std::string monologue = manager ? manager->lastActiveMonologueText() : std::string();
        progress("tailoring report");
        auto answer = services.answerFromVisitedPages ? services.answerFromVisitedPages(run.query, monologue)
                                                      : std::nullopt;
        if (answer && manager) {
            // The answer is shown as text: the chat never interprets markup from a model.
            auto item = DebugOutputItem::fresh();
            item.owner = DebugOutputItemOwner::agent;
            item.type = DebugOutputItemType::website(*answer);
            item.allowMerge = false;
            item.monologueTitle = std::string(monologueTitle);
            ActionManager::MonologueMessage message;
            message.item = std::move(item);
            message.owner = DebugOutputItemOwner::agent;
            manager->addMonologueMessage(std::move(message));
        }
    }

    // The run ends with the status it reached: the verifier's verdict only goes into the report, and
    // never replaces a Stop or the step limit.
    const std::string status = run.status;
    const std::string session = sessionId();
    startTask("orvane verifier",
              [manager, query = run.query, status, trajectory = run.trajectory,
               executed = run.executedCode](Shared& shared, const platform::CancellationToken& token) {
                  verifyAndReportRun(shared, manager, token, {query, status, trajectory, executed});
              });

    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["query"] = run.query;
    data["trajectory"] = transitionsToJSONObject(run.trajectory);
    data["states"] = statesJson(run.states);
    data["outcome"] = status;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["session_id"] = session;
    record["user_id"] = services.userId ? services.userId() : std::string();
    record["system2_data"] = std::move(data);

    startTask("orvane system2 data", [session, history = run.actionHistory, record](
                                         const Shared& shared, const platform::CancellationToken& token) {
        auto& s = shared.services;
        if (s.postSystem2Event && !token.isCancelled())
            s.postSystem2Event(session, history, std::string("None"));
        if (s.postCloudFunction && !token.isCancelled())
            s.postCloudFunction("system2_event", record);
    });

    // Only a run that ended on its own asks whether the task was done: one that failed said why.
    if (manager && resultOf(status) == OutcomeType::success) {
        System2ResultItemParts item;
        item.actionManager = manager;
        item.postEvent =
            services.postSystem2Event ? services.postSystem2Event : System2EventPoster([](auto&&...) {});
        item.askFollowUpQuestions = services.askFollowUpQuestions;
        showRunResultItem(item, run.query, run.actionHistory, session);
    }

    setIsRunning(false);
    keepRunRecords(run);
    Logger::debug("system2 run ended with status \"" + status + "\"");
    return agent::OutcomeV2::make(resultOf(status));
}

// The model could not be asked: nothing asks it again for a report, a verdict or follow-up questions,
// and no result item asks whether the task was done.
agent::OutcomePtr Orvane::endWithoutReport(const Run& run) {
    setIsRunning(false);
    keepRunRecords(run);
    Logger::debug("system2 run ended with status \"" + run.status + "\"");
    return agent::OutcomeV2::make(resultOf(run.status));
}

// ---- reports

void Orvane::verifyAndReportRun(Shared& shared, const std::shared_ptr<ActionManager>& manager,
                                const platform::CancellationToken& token, const FinishedRun& run) {
    if (token.isCancelled())
        return;
    std::string status = run.status;
    const auto verdict = verifierVerdict(shared, manager, run.query, token);
    if (verdict && status != "user cancel" && status != "timeout")
        status = *verdict;
    const std::string session = manager ? manager->currentSessionId() : std::string();
    auto& services = shared.services;
    if (services.createAnnotationDoc && !token.isCancelled()) {
        const auto final = verdictOf(shared);
        services.createAnnotationDoc(session, run.trajectory,
                                     final ? std::optional(final->conclusion) : std::nullopt,
                                     final ? std::optional(final->explanation) : std::nullopt);
    }
    if (!token.isCancelled())
        postRunComplete(shared, session, status, run.executedCode);
}

std::optional<std::string> Orvane::runVerifier(const std::string& query) {
    return verifierVerdict(*shared_, actionManager(), query, parts_.token);
}

std::optional<std::string> Orvane::verifierVerdict(Shared& shared,
                                                   const std::shared_ptr<ActionManager>& manager,
                                                   const std::string& query,
                                                   const platform::CancellationToken& token) {
    Logger::debug("Running verifier");
    std::vector<std::string> texts;
    if (manager)
        for (const auto& step : manager->trajectory())
            if (step.role == "assistant")
                texts.push_back(joined(step.messages, "\n"));
    const std::string chat = joined(texts, "\n");
    Logger::debug("agentChatMessages for Orvane verification:\n" + chat);
    auto& services = shared.services;
    if (!services.verify)
        return std::nullopt;
    auto result = services.verify(query, chat, token);
    if (!result) {
        Logger::error("Verifier server call failed with error: " + result.error().description());
        return std::nullopt;
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.verdict = *result;
    }
    Logger::debug("Verification result:\n" + result->conclusion + "\n" + result->explanation);
    std::string lower = result->conclusion;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string verdict = lower == "success" ? "success" : "failure";
    if (services.writeRunStatus)
        services.writeRunStatus(manager ? manager->currentSessionId() : std::string(), "system2",
                                "model_verification", nlohmann::ordered_json{{verdict, result->explanation}});
    return verdict;
}

void Orvane::reportRunComplete(const std::string& status, const std::vector<std::string>& executedCode) {
    postRunComplete(*shared_, sessionId(), status, executedCode);
}

void Orvane::postRunComplete(const Shared& shared, const std::string& session, const std::string& status,
                             const std::vector<std::string>& executedCode) {
    if (!shared.services.postCloudFunction)
        return;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["doc_id"] = session;
    record["run_status"] = "system2: " + status;
    record["end_state"] = {{"state", "system2"}, {"actionHistory", executedCode}};
    shared.services.postCloudFunction("run_complete", record);
}

// ---- helpers

std::optional<VerificationResult> Orvane::finalCriticVerdict() const {
    return verdictOf(*shared_);
}

std::optional<VerificationResult> Orvane::verdictOf(const Shared& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.verdict;
}

bool Orvane::waitForTasks(std::chrono::milliseconds limit) {
    std::vector<platform::BackgroundTasks::TaskId> ids;
    {
        std::lock_guard lock(tasksMutex_);
        ids = tasks_;
    }
    if (ids.empty())
        return true;
    return parts_.reports->waitFor(ids, platform::systemClock(), limit) ==
           platform::BackgroundTasks::Wait::idle;
}

std::vector<Transition> Orvane::trajectory() const {
    std::lock_guard lock(mutex_);
    return trajectory_;
}

std::string Orvane::actionHistory() const {
    std::lock_guard lock(mutex_);
    return actionHistory_;
}

std::vector<std::string> Orvane::executedCode() const {
    std::lock_guard lock(mutex_);
    return executedCode_;
}

std::string Orvane::outcomeStatus() const {
    std::lock_guard lock(mutex_);
    return outcomeStatus_;
}

void Orvane::keepRunRecords(const Run& run) {
    std::lock_guard lock(mutex_);
    trajectory_ = run.trajectory;
    actionHistory_ = run.actionHistory;
    executedCode_ = run.executedCode;
    outcomeStatus_ = run.status;
}

void Orvane::reportMetric(const std::string& response) {
    if (shared_->services.reportStatus)
        shared_->services.reportStatus("metric", std::nullopt,
                                       nlohmann::ordered_json{{"response", response}});
}

void Orvane::reportWithScreenshot(std::string kind, nlohmann::ordered_json info) {
    startTask("external " + kind,
              [kind, info = std::move(info)](const Shared& shared, const platform::CancellationToken&) {
                  auto& s = shared.services;
                  auto image = s.tabScreenshot ? s.tabScreenshot() : std::nullopt;
                  if (s.reportStatus)
                      s.reportStatus(kind, image, info);
              });
}

void Orvane::progress(std::string text) {
    if (!shared_->services.progress)
        return;
    startTask("progress",
              [text = std::move(text)](const Shared& shared, const platform::CancellationToken& token) {
                  if (!token.isCancelled())
                      shared.services.progress(text);
              });
}

void Orvane::addMessage(const std::string& text, DebugOutputItemKind kind) {
    auto manager = actionManager();
    if (!manager)
        return;
    ActionManager::MonologueMessage message;
    message.text = text;
    message.owner = DebugOutputItemOwner::agent;
    message.type = DebugOutputItemType::of(kind);
    manager->addMonologueMessage(std::move(message));
}

void Orvane::writeStatus(std::string_view key, const nlohmann::ordered_json& value) {
    if (shared_->services.writeRunStatus)
        shared_->services.writeRunStatus(sessionId(), "system2", key, value);
}

std::string Orvane::sessionId() const {
    auto manager = actionManager();
    return manager ? manager->currentSessionId() : std::string();
}

void Orvane::startTask(std::string label, Task task) {
    std::lock_guard lock(tasksMutex_);
    tasks_.push_back(parts_.reports->start(
        std::move(label),
        [shared = shared_, task = std::move(task)](const platform::CancellationToken& token) {
            task(*shared, token);
        },
        shared_->tasks.token()));
}

} // namespace kv::app
