#pragma once
// Acting on a tab through the accessibility tree, without the real pointer or keyboard, so it works
// on background tabs: pressing elements with their press action, putting text into fields, moving
// sliders, and reading the page as text. Page fields offer no editable-text interface here, so a
// value is set by focusing the field, setting it through the page's JavaScript (the native value
// setter with input and change events) and reading it back through the accessibility tree.
//
// Operations block their caller and refuse the main thread.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/control/BaseController.h"
#include "app/control/ClickTarget.h"
#include "app/control/controllers/ControlledTab.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct AxControllerOptions {
    double pageWait = 5.0;
    std::chrono::milliseconds settle{30}; // after focusing and after setting a value
    int focusChecks = 20; // reads of a clicked field's focus or a choice's state, settle apart
    std::chrono::milliseconds probePause{250};       // between the probe's slider steps
    std::chrono::milliseconds modelStepPause{1};     // between the steps the model asked for
    std::chrono::milliseconds afterModelSteps{1000}; // before the final value is read
    int maxSliderSteps = 1000;
};

class AxController final : public BaseController {
public:
    AxController(std::shared_ptr<ControlledTab> tab,
                 std::shared_ptr<const agent::AgentEnvironment> environment,
                 AxControllerOptions options = {});

    // The page's CSS selectors for an element found by its description, for the page-script path
    // to click (none by default).
    std::function<std::vector<std::string>(const agent::UIElement&)> selectorsForElement;
    // Asks the language service the prompt as one user message; the reply's text.
    std::function<std::expected<std::string, std::string>(const std::string& prompt)> askLanguageModel;
    // Counts events that behave differently on a background tab ("popup button").
    std::function<void(const std::string& kind)> noteBackgroundDifference;

    std::shared_ptr<BrowserTab> browserTab() const override;
    // Presses the target with its accessibility press action, or focuses a field that has none (a
    // text entry, a date segment); a target that is no number, text, box or element fails.
    agent::OutcomePtr click(const agent::Value& target) override;
    agent::OutcomePtr press(const ClickTarget& target);
    agent::OutcomePtr type(const agent::Value& input) override;
    // The arguments' "id" may hold the slider's box (the dispatcher resolves numbers to boxes).
    agent::OutcomePtr setSlider(const agent::Value& arguments) override;
    agent::OutcomePtr setSlider(const agent::Dictionary& arguments,
                                const std::optional<BrowserBoundingBox>& box);
    // The page's tree text (the same for every format); nil when the page root cannot be read.
    agent::Value pageContentUsingUIElement(const agent::Value& format) override;

    // Tries one field: focus, set through the page, read back; true when the value changed to the
    // new value, an in-place edit of it, or a reshaping that keeps its letters (keepsTypedText).
    bool setValueAttempt(const agent::UIElement& element, const std::string& newValue);

private:
    void waitForPage();
    agent::OutcomePtr pressElement(const agent::UIElement& element, const std::string& nameInMessage);
    // A check box must change its state when pressed, a radio button end up chosen.
    enum class Choice { toggle, pick };
    static std::optional<Choice> choiceKind(const agent::UIElement& element);
    // Nothing when the pressed choice shows the state it should; else the failure that says so.
    std::optional<agent::OutcomePtr> confirmChoice(const agent::UIElement& element, Choice choice,
                                                   const std::string& before,
                                                   const std::string& nameInMessage);
    // A click on a field that has no press action: the focus (and with it the caret) goes into it,
    // and the field's state confirms it arrived.
    agent::OutcomePtr focusField(const agent::UIElement& element, const std::string& nameInMessage);
    agent::OutcomePtr pressByDescription(const std::string& description);
    void popUpCheck(const agent::UIElement& element);
    agent::OutcomePtr sliderNumericPath(const agent::UIElement& element, const std::string& key,
                                        double target, double current,
                                        const std::vector<std::string>& actions);
    agent::OutcomePtr sliderModelPath(const agent::UIElement& element, const std::string& target);
    std::optional<double> currentNumber(const agent::UIElement& element, const std::string& key);
    bool stepSlider(const agent::UIElement& element, bool up);
    bool arrowKeyStep(const agent::UIElement& element, bool up);

    std::shared_ptr<ControlledTab> tab_;
    std::shared_ptr<const agent::AgentEnvironment> environment_;
    AxControllerOptions options_;
};

// The prompt that asks the model how many slider steps reach the target.
std::string sliderStepsPrompt(const std::string& value, const std::string& valueDescription,
                              const std::string& afterDecrement, const std::string& afterIncrement,
                              const std::string& target);
// The whole number between the "number" tags of a reply.
std::optional<long long> taggedStepCount(const std::string& reply);

} // namespace kv::app
