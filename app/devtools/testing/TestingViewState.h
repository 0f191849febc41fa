#pragma once
// The developer testing panel's state: what its rows read and write, with the initial values every
// new panel starts from, and the small types the rows share (the model list of the model chat, its
// feature flags and their support per model).
//
// The panel owns one state for as long as it shows; tasks that outlive a button press hold it
// weakly (`weak()`) and write into it only on the main thread, after checking it is still there.
// Only "skipFirebaseWriteForLLM" outlives the panel: it lives in the settings file (see
// ScriptRunGuard), not here. Main thread only.
#include "agent/Core/OutcomeType.h"
#include "app/control/controllers/DeveloperToolUtilities.h"
#include "app/services/HTMLSelectionType.h"
#include "app/services/RawValue.h"
#include "app/services/server/llmGoal.h"
#include "platform/core/Image.h"
#include "platform/core/Published.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// The models of the model chat test; each case's raw value is its model id, both the picker's
// label and the "model" value sent.
enum class chatCompletionModel {
    GPT4o,
    OpenAICUA,
    GroqDeepSeekR1Distilled,
    Gemini2FlashExp,
    Gemini2FlashThinkingExp0121,
    HuggingFaceUITARs,
    ParasailDeepSeekR1,
    BedrockClaudeSonnetv37,
};

template <> struct RawValues<chatCompletionModel> {
    static constexpr std::array<std::pair<chatCompletionModel, std::string_view>, 8> rows{{
        {chatCompletionModel::GPT4o, "gpt-4o"},
        {chatCompletionModel::OpenAICUA, "OpenAI CUA"},
        {chatCompletionModel::GroqDeepSeekR1Distilled, "groq/deepseek-r1-distill-llama-70b"},
        {chatCompletionModel::Gemini2FlashExp, "gemini/gemini-2.0-flash-exp"},
        {chatCompletionModel::Gemini2FlashThinkingExp0121, "gemini/gemini-2.0-flash-thinking-exp-01-21"},
        {chatCompletionModel::HuggingFaceUITARs, "huggingface/bytedance-research/UI-TARS-7B-DPO"},
        {chatCompletionModel::ParasailDeepSeekR1, "parasail-deepseek-r1"},
        {chatCompletionModel::BedrockClaudeSonnetv37, "bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0"},
    }};
};

inline std::string_view modelId(chatCompletionModel model) {
    return rawValue(model);
}

// The optional features of a model chat request (LLMFeatureSupport), in menu order.
inline constexpr std::array<LLMFeatureSupport, 2> allLLMFeatures{LLMFeatureSupport::vision,
                                                                 LLMFeatureSupport::stream};

// yes: the feature may be switched on or off; no: the model cannot use it; required: it always does.
enum class supportType { yes, no, required };
// The case name: "yes", "no" or "required".
std::string_view caseName(supportType support);

// The fixed support table of the model chat.
supportType support(chatCompletionModel model, LLMFeatureSupport feature);

class TestingViewState : public std::enable_shared_from_this<TestingViewState> {
public:
    static std::shared_ptr<TestingViewState> create() {
        return std::shared_ptr<TestingViewState>(new TestingViewState);
    }
    TestingViewState(const TestingViewState&) = delete;
    TestingViewState& operator=(const TestingViewState&) = delete;
    // For tasks: lock it on the main thread before touching the state; empty once the panel went.
    std::weak_ptr<TestingViewState> weak() { return weak_from_this(); }

    // The script editor's text: scripts run from it, model and planner replies are written into it.
    platform::Published<std::string> testingCode;

    // Accessibility and page-script click tests.
    platform::Published<std::string> AXClickConcept;
    platform::Published<std::string> JSClickIdf;
    platform::Published<bool> ranAXClick{false};
    platform::Published<agent::OutcomeType> axClickOutcome{agent::OutcomeType::unknown};
    platform::Published<std::vector<std::string>> axClickLog;

    // The image popover (anchored to the screenshot row): its image and whether it shows.
    platform::Published<std::shared_ptr<const platform::Image>> displayedImage{nullptr,
                                                                               platform::Announce::always};
    platform::Published<bool> isImageShown{false, platform::Announce::always};
    // Sets the image (none: the popover says so), then presents the popover. Main thread.
    void presentImage(std::shared_ptr<const platform::Image> image);

    // Model chat and planner goal tests.
    platform::Published<std::string> testQuery;
    platform::Published<llmGoal> selectedLLMGoal{llmGoal::orvane_system1_planner};
    platform::Published<chatCompletionModel> selectedModel{chatCompletionModel::GroqDeepSeekR1Distilled};
    FeatureSupportState featureSupportState;

    // Set-of-marks row.
    platform::Published<HTMLSelectionType> htmlSelection{HTMLSelectionType::all};
    platform::Published<std::string> threshold{"0.2"};

    // The inspect popover (anchored to "Inspect Webview"): its lines and whether it shows.
    platform::Published<std::vector<std::string>> webViewInspectStatus;
    platform::Published<bool> showWebViewInspectResult{false, platform::Announce::always};
    // Sets the lines, then presents the popover. Main thread.
    void presentInspectResult(std::vector<std::string> lines);

    // Sub-tab timing test.
    platform::Published<std::string> numSubtabs{"3"};
    platform::Published<std::string> microsecondsWaitAfterSubtabCreation{"4000000"};
    platform::Published<bool> saveSubtabScreenshots{false};

    // Desktop task: the instruction, the loop that runs it, and the last outcome shown.
    platform::Published<std::string> desktopInstruction;
    platform::Published<std::string> desktopAgentType{"Orvane0"};
    platform::Published<std::string> desktopOutcome;

private:
    TestingViewState() = default;
};

// The popover's text when a test presented no image.
inline constexpr std::string_view noImageText = "displayedImage is nil. Try clicking again.";
// An inspect line as the popover shows it: its first 30 user-perceived characters.
std::string inspectLineShown(std::string_view line);

} // namespace kv::app
