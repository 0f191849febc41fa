/*
 * Runs a task as a loop of rounds: it captures the page, asks the model, runs the code blocks of
 * the reply and adds the outcome to a history that goes into the next prompt. The page is captured
 * once a round, and its boxes serve both the readable form of the code and the mapping set before
 * the code runs. The loop ends on cancellation, on stop(), after repeated model errors or at the
 * step limit. The agent's isRunning flag is shared state: clearing it ends the loop at the top of
 * the next round.
 */
#include "app/agents/system1/ScreenshotLoop.h"

#include "app/agents/replies/ReplyText.h"
#include "app/services/Logger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace kv::app {

namespace {

std::string lowerASCII(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A plain substring test, so a longer name that ends in one of these calls, such as "dblclick(",
// counts too.
bool actsOnThePage(const std::string& code) {
    for (const char* call : {"click(", "open(", "type(", "press("})
        if (code.find(call) != std::string::npos)
            return true;
    return false;
}

} // namespace

ScreenshotLoop::ScreenshotLoop(ScreenshotAgentState& agent, ScreenshotLoopServices services)
    : agent_(agent), services_(std::move(services)) {}

// Each return in run() goes through here, so isRunning is false whichever way the loop ends.
ScreenshotLoopEnd ScreenshotLoop::end(ScreenshotLoopEnd how) {
    agent_.isRunning = false;
    return how;
}

void ScreenshotLoop::metric(const std::string& response) {
    if (services_.report)
        services_.report({"metric", response, false});
}

// Called after the code has run, so the address and title are those of the page the action led to,
// not the one the model saw.
std::string ScreenshotLoop::historyEntry(int step, const std::string& shownCode, const std::string& outcome) {
    const auto number = std::to_string(step);
    const auto url = services_.pageURL ? services_.pageURL() : std::nullopt;
    const auto title = services_.pageTitle ? services_.pageTitle() : std::nullopt;
    return "<step " + number + ">\npageURL: " + url.value_or("No URL") +
           "\npageTitle: " + title.value_or("No Title") + "\n<action>\n" + shownCode +
           "\n</action>\n<outcome>\n" + outcome + "\n</outcome>\n</step " + number + ">\n";
}

// agentMessage, askWithImage, askTextOnly and runCode are called without a test and must be set;
// the other services may be left empty.
ScreenshotLoopEnd ScreenshotLoop::run(const std::string& task) {
    agent_.isRunning = true;
    history_.clear();
    int step = 0;
    Logger::debug("start looping, step", step);
    while (true) {
        // The one place where cancellation is checked, once a round. It also catches an isRunning
        // cleared while the code of the previous round ran.
        if ((services_.cancelled && services_.cancelled()) || !agent_.isRunning) {
            services_.agentMessage(std::string(disengagedText));
            return end(ScreenshotLoopEnd::disengaged);
        }
        if (services_.waitForPageLoading)
            services_.waitForPageLoading();
        const MarkedPage page = services_.markedPage ? services_.markedPage() : MarkedPage{};
        const std::map<std::string, std::string> pageState = {
            {"focusedElement", page.focusedElement},
            {"url", services_.pageURL ? services_.pageURL().value_or("") : ""},
            {"pageTitle", services_.pageTitle ? services_.pageTitle().value_or("") : ""}};
        const bool historyWasEmpty = history_.empty();
        const auto prompt = buildScreenshotPrompt(task, history_, pageState,
                                                  services_.promptContext ? services_.promptContext()
                                                                          : ScreenshotPromptContext{});
        ServerResult<std::string> reply;
        if (!page.imageBase64.empty()) {
            Logger::debug("include image");
            reply = services_.askWithImage(prompt, page.imageBase64);
        } else {
            Logger::debug("do not include image");
            reply = services_.askTextOnly(prompt);
        }
        if (!reply) {
            const auto error = reply.error().description();
            std::cout << error << std::endl;
            // Recorded before the count is read, so the present failure is included. A failed
            // request uses up a step but leaves nothing in the history.
            agent_.errorHandler.record(error);
            metric("system2 chatAsync error:" + error);
            services_.agentMessage("Something went wrong.");
            if (agent_.errorHandler.count() >= maxRepeatedErrors)
                return end(ScreenshotLoopEnd::repeatedModelErrors);
            if (step == lastStep)
                return end(ScreenshotLoopEnd::stepLimit);
            Logger::debug("start looping, step", ++step);
            continue;
        }
        std::cout << "stringOutput:\n" << *reply << "\n------------" << std::endl;
        services_.agentMessage(*reply);

        const auto blocks = extractCodeBlocks(*reply);
        // A reply without code is shown to the user but not added to the history, and the round
        // still counts towards the limit.
        if (blocks.empty()) {
            if (step == lastStep)
                return end(ScreenshotLoopEnd::stepLimit);
            Logger::debug("start looping, step", ++step);
            continue;
        }
        std::string code;
        bool stop = false;
        for (const auto& block : blocks) {
            Logger::debug("codeblock:", block);
            // The block with stop() and those after it are dropped, but earlier ones still run:
            // "click(3)" followed by "stop()" leaves "click(3)\n" to execute before the loop ends.
            if (block.find("stop()") != std::string::npos) {
                Logger::debug("stopping after executing code:", code);
                metric("system2 outcome:natural stop");
                metric("system2 planning steps:" + std::to_string(step));
                stop = true;
                break;
            }
            code += block + "\n";
        }
        Logger::debug("executing", code);
        // Empty only when the first block held stop(), since each block taken adds at least a line
        // break.
        if (code.empty()) {
            agent_.isRunning = false;
            if (services_.report)
                services_.report({"transition", "natural stop", true});
            return end(ScreenshotLoopEnd::naturalStop);
        }
        // This form is for the history and the report. The code that runs below is the original
        // with its ids.
        const auto shown =
            services_.substituteElementIDs ? services_.substituteElementIDs(code, page.boxes) : code;
        Logger::debug("modded code:", shown);
        if (actsOnThePage(code) && services_.apiRequest && services_.apiRequest() &&
            services_.reportExternalMessage)
            services_.reportExternalMessage();
        if (historyWasEmpty)
            history_ = std::string(historyHeader);

        // Once in the background, the agent stays there for the rest of the loop.
        if (!(services_.allowForegroundControl && services_.allowForegroundControl())) {
            // A missing allowForegroundControl function counts as not allowed.
            agent_.mode = ControlMode::background;
        } else if (agent_.mode == ControlMode::foreground && services_.isFrontmostTab &&
                   !services_.isFrontmostTab()) {
            Logger::debug("move to background");
            agent_.mode = ControlMode::background;
        }

        // Must come before runCode, so that the ids in the code are looked up among the boxes of
        // the page the model was shown.
        if (services_.setMapping)
            services_.setMapping(page.boxes);
        const auto ran = services_.runCode(code);
        std::string outcome;
        if (!ran) {
            Logger::debug("sys2 execution error:" + ran.error());
            metric("sys2 execution error:" + ran.error());
            const auto lower = lowerASCII(ran.error());
            if (lower.find("cancel") != std::string::npos || lower.find("disengage") != std::string::npos) {
                // Does not return here: the outcome still goes into the history, and the test at
                // the top of the next round ends the loop, unless stop() or the step limit does so
                // first.
                agent_.isRunning = false;
                outcome = "user cancel";
            } else {
                outcome = "failure(" + nlohmann::json(ran.error()).dump() + ")";
            }
        } else {
            if (services_.report)
                services_.report({"transition", shown, true});
            outcome = "success";
        }
        // Checked after the code has run, so the loop ends here even if that code failed.
        if (stop) {
            agent_.isRunning = false;
            metric("system2:natural stop");
            return end(ScreenshotLoopEnd::naturalStop);
        }
        history_ += historyEntry(step, shown, outcome);
        // lastStep is itself a valid step: counting from 0, the loop makes at most lastStep + 1
        // rounds.
        if (step == lastStep) {
            metric("system2 outcome:exhaust maxSteps");
            metric("system2 planning steps:" + std::to_string(lastStep));
            return end(ScreenshotLoopEnd::stepLimit);
        }
        Logger::debug("start looping, step", ++step);
    }
}

} // namespace kv::app
