#pragma once
// The screenshot agent loop: drives one task in a tab from screenshots alone. Each step it waits for
// the page, takes a picture of the whole page with numbered boxes over its clickable elements, sends
// it with the task and the history of earlier steps to a vision model (text only when there is no
// picture), runs the JavaScript the model answers with, and writes the step into the history. It
// ends on the model's stop(), after step 29, when the same model error has been counted three times,
// or when the user disengages (seen at the start of a step).
//
// The loop runs on a worker thread; every service that touches the tab or the chat hops to the main
// thread itself.

#include "app/agents/orvane/OrvaneErrorHandler.h"
#include "app/agents/system1/ScreenshotPrompt.h"
#include "app/browser/ControlMode.h"
#include "app/control/perception/SetOfMarks.h"
#include "app/services/server/LLMError.h"

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace kv::app {

// What the loop reads and writes of the planning agent that runs it: the run flag, the control mode
// and the model-error counter (the planning agent's record rule). The vision agent keeps them for
// its one loop; the loop needs nothing else of the planning agent.
struct ScreenshotAgentState {
    std::atomic<bool> isRunning{false};
    ControlMode mode = ControlMode::background;
    OrvaneErrorHandler errorHandler;
};

// One step's look at the page.
struct MarkedPage {
    // Base-64 text of the marked picture as a JPEG fitted to 512 x 384; empty without a picture.
    std::string imageBase64;
    NumberedBoxes boxes;
    std::string focusedElement;
};

// A report to the external command channel's client (only tabs with one send it).
struct LoopReport {
    std::string kind; // "metric" or "transition"
    std::string response;
    bool withScreenshot = false; // a fresh picture of the tab goes with it
    friend bool operator==(const LoopReport&, const LoopReport&) = default;
};

struct ScreenshotLoopServices {
    std::function<void()> waitForPageLoading;
    // Also shows the marked picture in the chat.
    std::function<MarkedPage()> markedPage;
    // Absent without a tab (or, for the address, without one).
    std::function<std::optional<std::string>()> pageURL;
    std::function<std::optional<std::string>()> pageTitle;
    // The vision model with the marked picture, and the text-only model without one.
    std::function<ServerResult<std::string>(const std::string& prompt, const std::string& imageBase64)>
        askWithImage;
    std::function<ServerResult<std::string>(const std::string& prompt)> askTextOnly;
    std::function<void(const std::string& text)> agentMessage;
    std::function<void(const LoopReport& report)> report;
    // The "message" report with a picture, for tabs that serve the external command channel.
    std::function<void()> reportExternalMessage;
    std::function<bool()> apiRequest;
    std::function<bool()> allowForegroundControl;
    std::function<bool()> isFrontmostTab;
    // Points the runner's controller at the step's boxes, then runs the code.
    std::function<void(const NumberedBoxes& boxes)> setMapping;
    std::function<std::expected<std::string, std::string>(const std::string& code)> runCode;
    // The code for display: box numbers of clicks replaced by the boxes' descriptions.
    std::function<std::string(const std::string& code, const NumberedBoxes& boxes)> substituteElementIDs;
    std::function<ScreenshotPromptContext()> promptContext;
    std::function<bool()> cancelled;
};

enum class ScreenshotLoopEnd { naturalStop, stepLimit, repeatedModelErrors, disengaged };

class ScreenshotLoop {
public:
    static constexpr int lastStep = 29;
    static constexpr int maxRepeatedErrors = 3;
    static constexpr std::string_view disengagedText = "Disengaged the agent per user request.";
    static constexpr std::string_view historyHeader = "Actions that I have taken in the past:\n";

    ScreenshotLoop(ScreenshotAgentState& agent, ScreenshotLoopServices services);

    // Worker thread. Every end clears the agent's isRunning.
    ScreenshotLoopEnd run(const std::string& task);

    // The history as it stood at the end of the last run.
    const std::string& history() const { return history_; }

private:
    ScreenshotLoopEnd end(ScreenshotLoopEnd how);
    void metric(const std::string& response);
    std::string historyEntry(int step, const std::string& shownCode, const std::string& outcome);

    ScreenshotAgentState& agent_;
    ScreenshotLoopServices services_;
    std::string history_;
};

} // namespace kv::app
