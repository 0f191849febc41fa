// One step of Orvane: observe the page (the window image, the numbered tree, the set-of-marks
// screenshot), ask the planner, show the explanation, run the planned code and record what came of it.

#include "app/agents/orvane/Orvane.h"

#include "agent/Utilities/StringUtilities.h"
#include "app/agents/orvane/OrvaneRun.h"
#include "app/agents/records/FailedStepOutcome.h"
#include "app/agents/replies/ReplyText.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"

#include <cstdio>

namespace kv::app {

namespace {

// Handed as it is to the marks callable by observeMarks.
constexpr double marksThreshold = 0.2;

// Splits on newlines and drops empty pieces; a line of spaces is kept. The loop runs while start
// is at most the size, so a last piece without a newline is still taken, and start then becomes
// size + 1 and ends the loop. For "a\n\nb" start goes 0, 2, 3, 5 and the result is "a" and "b".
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

} // namespace

// Returns the index of the next step, or nothing when the run is over. The order matters: observe
// fills the step, startStepState copies from it, the planner is asked, and executePlannedStep
// decides how to go on. The helpers that end a run take care of its messages and status; this
// method only passes on their answer.
Orvane::Next Orvane::observeAndPlanStep(Run& run, int index) {
    Logger::debug("start looping, step " + std::to_string(index));
    // Cancellation is looked at here, before the step observes anything. A cancel that arrives
    // while planned code runs lets that step finish and be recorded, and takes effect at the start
    // of the next one.
    if (parts_.token.isCancelled() || !isRunning()) {
        cancelled(run);
        return std::nullopt;
    }
    auto& services = shared_->services;
    progress("wait for page to load");
    if (services.waitForPageLoading)
        services.waitForPageLoading();
    progress("reading browser");

    // HTML perception reads the page once and ends the run without asking the planner. The result
    // of htmlSensor is dropped, so a rejected page ends the run in the same way as a parsed one.
    if (perception() == PerceptionOption::HTML) {
        htmlSensor();
        return std::nullopt;
    }

    Step step;
    observe(step);
    // Must follow observe: the state task copies the url, the tree text and the marked screenshot
    // out of the step. It is started before the planner is asked, so the snapshot is taken while
    // the request is under way.
    startStepState(step);
    Logger::debug("current page content: \n " + step.tree.pageContent.value_or(""));
    progress("gathering action plan");
    auto reply = services.callPlanner(plannerRequest(run, step));
    if (!reply) {
        // On this path recordOutcome does not collect the state, so the step waits here for the
        // task that is still reading the tab.
        step.state.wait();
        return planningFailed(run, reply.error(), index);
    }

    step.plannerReply = reply->code;
    Logger::debug("stringOutput:\n" + step.plannerReply + "\n------------");
    progress("analyzing plan...");
    // A second request, made for the chat text alone. When it fails, the text is derived from the
    // planner's reply and the step goes on; the planned code does not depend on it.
    auto explanation = services.explainPlan(explanationPrompt(step.plannerReply));
    step.explanation = explanation ? *explanation : fallbackExplanation(step.plannerReply);
    addMessage(step.explanation, DebugOutputItemKind::monologue);
    return executePlannedStep(run, step, index);
}

// Fills the step in a fixed order: the window image, the tree, then the marks, which need the
// tree's ids as their input.
void Orvane::observe(Step& step) {
    auto& services = shared_->services;
    observeWindowImage(step);
    if (services.observeTree)
        step.tree = services.observeTree();
    // step.ids starts as a copy of the tree's ids, and observeMarks then merges its boxes into the
    // copy. The code runs and is annotated with step.ids, while step.tree keeps the ids as the
    // tree gave them.
    step.ids = step.tree.ids;
    observeMarks(step);

    Logger::debug("--------- mapping ---------");
    for (const auto& [id, box] : step.ids)
        std::printf("%lld: %s\n", id, box.description.c_str());
    std::printf("--------- mapping ---------\n");
    // printf output is buffered, so the flush makes the mapping appear before the step goes on.
    std::fflush(stdout);

    // A value the controller cannot give stays out of the map instead of being stored as empty
    // text. recordOutcome saves the map as it is, and startStepState and pageState test whether
    // "url" is present.
    step.entries.erase("atree");
    step.entries.erase("url");
    if (auto text = services.controllerTabText ? services.controllerTabText() : std::nullopt) {
        if (text->atree)
            step.entries["atree"] = *text->atree;
        if (text->url)
            step.entries["url"] = *text->url;
    }
}

void Orvane::observeWindowImage(Step& step) {
    auto& services = shared_->services;
    auto window = services.windowImage ? services.windowImage() : std::nullopt;
    // An image of zero width counts as no image, so neither the conversation nor the step's
    // entries get one.
    if (!window || window->image.width() <= 0) {
        step.entries.erase("image");
        return;
    }
    // The conversation gets the image even when the JPEG conversion failed; just the "image" entry
    // depends on the base-64 text.
    if (auto manager = actionManager())
        manager->addTrajectoryStep("assistant", window->image, {});
    if (window->jpegBase64)
        step.entries["image"] = *window->jpegBase64;
    else
        step.entries.erase("image");
}

// Adds the marked screenshot and its boxes to the step. An early return leaves markedScreenshot
// empty and step.ids as the tree gave them, so the planner gets no image.
void Orvane::observeMarks(Step& step) {
    auto& services = shared_->services;
    const auto vision =
        services.userDefaultsBool ? services.userDefaultsBool("adminVisionEnabled") : std::nullopt;
    // Only an explicit false turns vision off. An unset switch, or no settings reader at all,
    // counts as on.
    if (vision && !*vision)
        return;
    const auto selection = services.htmlSelectionType
                               ? services.htmlSelectionType().value_or(HTMLSelectionType::all)
                               : HTMLSelectionType::all;
    Logger::debug("htmlSelection: " + std::string(rawValue(selection)));
    if (!services.marks)
        return;
    auto marks = services.marks(step.ids, selection, marksThreshold);
    // An absent screenshot becomes empty text, which plannerRequest reads as "no image".
    step.markedScreenshot = marks.screenshot.value_or("");
    // A box whose id is also in the tree replaces the tree's element: with id 3 in both, click(3)
    // is afterwards annotated with the marked box's text and frame.
    mergeElementIDs(step.ids, marks.boxes);
}

// Starts the task that builds the step's PartialState in the background and keeps its shared
// future in step.state. The transition recorded later therefore describes the page as it was
// around planning, not after the action.
void Orvane::startStepState(Step& step) {
    auto& services = shared_->services;
    std::optional<std::string> url;
    if (auto it = step.entries.find("url"); it != step.entries.end())
        url = it->second;
    std::string tree = step.tree.pageContent ? *step.tree.pageContent : std::string();
    // The controller's tree text is used only when the observation gave no content at all; content
    // that is present but empty is kept.
    if (!step.tree.pageContent)
        if (auto it = step.entries.find("atree"); it != step.entries.end())
            tree = it->second;
    // url, tree and screenshot are captured by value, so the task does not touch the step. The
    // services are captured by reference and must outlive the task. The future is shared because
    // the step may be waited on and read more than once.
    step.state = platform::postForResult(stepStates_, [&services, url, tree, marked = step.markedScreenshot](
                                                          const platform::CancellationToken&) {
                     PartialState state;
                     state.browserURL = url;
                     state.browserPageTitle =
                         services.controllerPageTitle ? services.controllerPageTitle() : std::nullopt;
                     state.frontmostApp = "KevoltaBrowser";
                     state.a11yTree = tree;
                     auto snapshot = services.fullPageJPEG ? services.fullPageJPEG() : std::nullopt;
                     // The full-page snapshot wins; without one the marked screenshot is used,
                     // which is itself empty when vision is off.
                     state.screenshot = snapshot ? *snapshot : marked;
                     return state;
                 }).share();
}

// Builds the request from the run so far and this observation. The history holds the earlier steps
// only, because recordHistory appends a step after its code has run.
System2PlannerRequest Orvane::plannerRequest(const Run& run, const Step& step) {
    auto& services = shared_->services;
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
    // The marked screenshot is the one image sent. The plain window image stays in the step's
    // entries and does not go to the planner.
    if (!step.markedScreenshot.empty())
        request.images.push_back(step.markedScreenshot);
    request.thinkingBudget = -1;
    return request;
}

// Logs the page's interactive elements. Without a formatter, or when the formatter rejects the
// HTML, it logs the same error and returns false. A page without HTML is still passed on as empty
// text, and the formatter decides.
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

// Runs the code of the planner's reply and picks one of the ways to go on: skip, natural stop
// before or after running, no progress, step limit, or the next step. The checks are ordered, and
// the first that applies ends the step.
Orvane::Next Orvane::executePlannedStep(Run& run, Step& step, int index) {
    auto& services = shared_->services;
    const std::size_t items = services.countItems ? services.countItems(step.tree) : step.ids.size();
    Logger::debug("current page has " + std::to_string(items) + " items");

    // The code blocks of a reply are joined into one script, so a reply with two blocks runs as
    // one piece.
    const auto lines = nonEmptyLines(agent::join(extractCodeBlocks(step.plannerReply), "\n"));
    // A reply without code is no stop. The step is skipped with nothing added to the history or
    // the trajectory, and the next request carries the same history.
    if (lines.empty())
        return nextRegularStep(run, index);
    const PlannedCode planned = plannedCode(lines, index);
    // Empty code here means that stop() stood on the first line, so there is nothing to run.
    if (planned.code.empty()) {
        naturalStopWithoutExecution(run, step);
        return std::nullopt;
    }

    // The annotated text, such as click("Go")//id: 3, frame: (1.0, 2.0, 3.0, 4.0) for click(3), is
    // for records and messages. The script runner gets planned.code with the numbers, which it
    // resolves through step.ids.
    const std::string annotated = substituteElementIDsInCode(planned.code, step.ids);
    progress("confirmed plan, executing...");
    Logger::debug("modded code: " + annotated);
    reportAction(planned.code);
    const CodeOutcome outcome = runPlannedCode(planned.code, step);
    // Comes before the stop check so that code followed by stop() still gets its own transition.
    recordOutcome(run, step, annotated, outcome);
    if (planned.stop) {
        naturalStopAfterExecution(run, step, annotated);
        return std::nullopt;
    }
    recordHistory(run, step, index, planned.code, annotated, outcome);

    const std::string failure = outcome ? std::string() : outcome.error();
    // Checked before the step limit: a repeated action at the last step ends as no progress and
    // not as a timeout. Success is passed as empty failure text.
    if (wentNowhere(run, step, annotated, failure))
        return std::nullopt;
    if (index >= Run::lastStep) {
        stepLimitReached(run, annotated, failure);
        return std::nullopt;
    }
    return nextRegularStep(run, index);
}

// Collects the lines before stop() into one script, each with a newline. For click(3), stop(),
// type(3, "x") the code is "click(3)\n" with stop set, and the type line is not reached. Code with
// stop set is still run once by executePlannedStep, unless it is empty.
Orvane::PlannedCode Orvane::plannedCode(const std::vector<std::string>& lines, int index) {
    PlannedCode planned;
    for (const auto& line : lines) {
        Logger::debug("codeblock: " + line);
        // Matches stop() anywhere in the line, and that line is left out of the script whatever
        // else it holds.
        if (line.find("stop()") != std::string::npos) {
            Logger::debug("stopping after executing code: " + planned.code);
            reportMetric("system2 outcome:natural stop");
            reportMetric("system2 planning steps:" + std::to_string(index));
            planned.stop = true;
            break;
        }
        planned.code += line + "\n";
    }
    Logger::debug("executing " + planned.code);
    // Code that does nothing for the plan, such as console.log(1), marks the step as the last one.
    // The two metrics above belong to an explicit stop() and are not sent for this case.
    if (codeLacksPlannerAction(planned.code)) {
        Logger::debug("No action in this codeblock, stopping");
        planned.stop = true;
    }
    return planned;
}

// A step that acts on the page is reported with the tab's picture.
void Orvane::reportAction(const std::string& code) {
    // reportStatus is tested before the task is started, which is why the task calls it without a
    // test. The action words are searched as plain text in the whole script.
    if (!shared_->services.reportStatus || !containsAnyOf(code, {"click(", "open(", "type(", "press("}))
        return;
    // The task gets the shared part as a parameter and captures nothing of the agent. It is
    // started before the code runs and is not waited for here.
    startTask("external message", [](const Shared& shared, const platform::CancellationToken&) {
        auto& s = shared.services;
        auto image = s.tabScreenshot ? s.tabScreenshot() : std::nullopt;
        if (image && s.sendExternalMessage)
            s.sendExternalMessage(*image);
        s.reportStatus("message", image, nlohmann::ordered_json::object());
    });
}

// The mode is decided first, even without a runner, so the decision can change the agent's mode. A
// missing runner is an ordinary failed outcome, recorded like a script error.
Orvane::CodeOutcome Orvane::runPlannedCode(const std::string& code, const Step& step) {
    auto& services = shared_->services;
    const bool background = decideBackground();
    if (!services.runCode)
        return std::unexpected("no script runner");
    return services.runCode(code, step.ids, background ? ControlMode::background : ControlMode::foreground);
}

void Orvane::recordOutcome(Run& run, const Step& step, const std::string& annotated,
                           const CodeOutcome& outcome) {
    // Blocks until the state task is done.
    const PartialState state = step.state.get();
    // Taken before the push, so the key is the position the new transition will get. With one
    // earlier transition and one failed step already in the list, a success is stored under "2".
    // Failed steps add a transition but no entry in states.
    const std::string positionKey = std::to_string(run.trajectory.size());
    if (outcome) {
        run.status = "success";
        Logger::debug("action successful, continue.");
        run.states[positionKey] = step.entries;
        run.trajectory.push_back(Transition{state, annotated, "success", step.explanation});
        ++run.successfulSteps;
        // Must come after the push, because the report is built from the last transition.
        if (shared_->services.reportStatus)
            reportWithScreenshot(
                "transition",
                {{"response", transitionDictionary(run.trajectory.back()).text("action").value_or("")}});
        return;
    }
    const std::string& message = outcome.error();
    Logger::error(message);
    // The status and the transition keep the error as it came; the wording for the model is made
    // in recordHistory.
    writeStatus("execution_error", message);
    reportMetric("sys2 execution error:" + message);
    run.trajectory.push_back(
        Transition{state, annotated, "sys2 execution error:" + message, step.explanation});
}

// The model reads this step's outcome in the next request: a failure names what failed.
void Orvane::recordHistory(Run& run, const Step& step, int index, const std::string& code,
                           const std::string& annotated, const CodeOutcome& outcome) {
    auto& services = shared_->services;
    // run.status is "success" here because recordOutcome has just set it, so recordOutcome has to
    // run first.
    const std::string status = outcome ? run.status : failedStepOutcome(outcome.error());
    // Looks for the code exactly as it was run. In a reply whose block is "click(3)\n" that text
    // is found and annotated; if joining blocks or dropping blank lines changed it, the text is
    // not found and the reply stays as written.
    const std::string action = agent::replaceAll(step.plannerReply, code, annotated);
    run.executedCode.push_back(executedCodeEntry(step.explanation, annotated, status));
    std::optional<std::string> url, title;
    if (services.hasTab && services.hasTab()) {
        url = services.tabURL ? services.tabURL() : std::nullopt;
        title = services.tabTitle ? services.tabTitle() : std::nullopt;
    }
    run.actionHistory += stepEntry(index, url.value_or("No URL"), title.value_or("No Title"), action, status);
}

// Gives the following index and notes it as the last regular step. Index 28 gives 29; the last
// step gives nothing and leaves lastRegularStep alone.
Orvane::Next Orvane::nextRegularStep(Run& run, int index) {
    if (index >= Run::lastStep)
        return std::nullopt;
    run.lastRegularStep = index + 1;
    return index + 1;
}

// Joins the address and the tree text with a newline. Without either it is just the newline, and
// the "atree" entry is not consulted.
std::string Orvane::pageState(const Step& step) {
    const auto url = step.entries.find("url");
    return (url == step.entries.end() ? std::string() : url->second) + "\n" +
           step.tree.pageContent.value_or("");
}

// Decides the mode for one script. Foreground needs the switch set to true, a mode that is still
// foreground, and a tab that is in front or no tab at all. Nothing here sets the mode back to
// foreground, so a move to background lasts for later steps and runs.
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
    // Without a tab there is nothing to move, so the mode stays foreground.
    if (!services.hasTab || !services.hasTab())
        return false;
    if (services.isFrontmostTab && services.isFrontmostTab())
        return false;
    Logger::debug("move to background");
    setMode(ControlMode::background);
    return true;
}

} // namespace kv::app
