// Moving a slider through the accessibility tree: step by step to a number, or by the count of steps
// the model reads from the slider's described value.

#include "app/control/controllers/AxController.h"

#include "agent/Core/ValueText.h"
#include "app/control/controllers/AxControllerReads.h"
#include "app/control/controllers/PageScripts.h"
#include "app/control/controllers/SliderNumbers.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <algorithm>
#include <cmath>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using agent::UIElement;

// The match is on the exact name, so "AXIncrement" is not found by a prefix or in another case.
bool has(const std::vector<std::string>& actions, const char* name) {
    return std::find(actions.begin(), actions.end(), name) != actions.end();
}

// Widens the three numeric kinds a value can hold to double. Text gives nullopt even when it
// spells a number: {"value": "9"} is not a number here, and setSlider then looks for a
// valueDescription instead. An int64 above 2^53 can lose its low digits in the conversion.
std::optional<double> numberArgument(const agent::Value* value) {
    if (!value)
        return std::nullopt;
    if (const auto* i = value->get<int64_t>())
        return static_cast<double>(*i);
    if (const auto* d = value->get<double>())
        return *d;
    if (const auto* f = value->get<float>())
        return *f;
    return std::nullopt;
}

} // namespace

// The key picks the attribute: "value" reads AXValue, and every other key reads
// AXValueDescription. An empty text and a text without a number both give nullopt, with different
// warnings in the log. The stepping loop calls this after each step, so it reads the element anew
// and keeps nothing between calls.
std::optional<double> AxController::currentNumber(const UIElement& element, const std::string& key) {
    const auto text = liveText(element, key == "value" ? "AXValue" : "AXValueDescription");
    if (text.empty()) {
        Logger::warn("Element {" + element.overallDescription() + "} does not have a non-empty " + key + ".");
        return std::nullopt;
    }
    Logger::debug("Current " + key + ": " + text);
    const auto description = element.overallDescription();
    auto number = numberFromString(text, description);
    if (!number)
        Logger::warn("Could not extract number from {" + text + "}.");
    return number;
}

// Tries the accessibility action first and judges it by its effect: the value and the description
// are read before and after, and a change in either counts as a move. An action that reports
// success but leaves both texts as they were goes on to the arrow key. The result of that second
// way says that the page's script took the key, not that the slider moved, so the callers here
// read the slider again.
bool AxController::stepSlider(const UIElement& element, bool up) {
    const auto before = liveText(element, "AXValue") + "\n" + liveText(element, "AXValueDescription");
    if (element.performAction(up ? "AXIncrement" : "AXDecrement")) {
        const auto after = liveText(element, "AXValue") + "\n" + liveText(element, "AXValueDescription");
        if (after != before)
            return true;
    }
    // A slider of the page's own making ignores a value set from outside (or offers no value at
    // all); it moves with the arrow keys its script listens to.
    return arrowKeyStep(element, up);
}

// Sends one key press through the page's script, which needs a tab; without one the step fails at
// once.
bool AxController::arrowKeyStep(const UIElement& element, bool up) {
    if (!tab_)
        return false;
    const std::string key = up ? "ArrowRight" : "ArrowLeft";
    const auto id = liveText(element, "AXDOMIdentifier");
    ScriptResult sent = std::unexpected(ScriptError{ScriptErrorKind::noPage, ""});
    // With a DOM id the script can address the slider itself. Without one the key goes to whatever
    // holds the focus, so the focus is put on the slider first; the result of that attempt is
    // ignored and the key is sent anyway.
    if (!id.empty()) {
        sent = tab_->callJavaScript(std::string(pagescripts::keyToElement), {{"id", id}, {"key", key}});
    } else {
        (void)element.setAttribute("AXFocused", platform::AxValue(true));
        sent = tab_->callJavaScript(std::string(pagescripts::keyToFocused), {{"key", key}});
    }
    // Two things must hold: the call went through, and the script answered with JSON true. A null
    // answer counts as not sent.
    return sent && *sent == true;
}

// Steps toward the target and reads the number again after each step, because how far one step
// moves is up to the slider. From 3 to 7 with a step of 1 it reads 4, 5, 6, 7 and stops after four
// steps. The current number comes from the caller and must have been read with the same key, or
// the two would be on different scales.
agent::OutcomePtr AxController::sliderNumericPath(const UIElement& element, const std::string& key,
                                                  double target, double current,
                                                  const std::vector<std::string>& actions) {
    Logger::debug("Current value: " + agent::formatSwiftDouble(current) +
                  ". Target value: " + agent::formatSwiftDouble(target) + ".");
    // Checked before the actions are looked at, so a slider already at the target succeeds even if
    // it cannot be moved that way.
    if (target == current)
        return OutcomeV2::make(OutcomeType::success, {"Current value already matches target value."});
    // The direction is fixed here for the whole run. Just the action for this direction has to be
    // present.
    const bool up = target > current;
    if (up && !has(actions, "AXIncrement"))
        return OutcomeV2::make(OutcomeType::failure, {"Element value cannot be incremented."});
    if (!up && !has(actions, "AXDecrement"))
        return OutcomeV2::make(OutcomeType::failure, {"Element value cannot be decremented."});
    double number = current;
    int steps = 0;
    while (number != target) {
        // The limit and the cancellation are checked before each step, so exactly maxSliderSteps
        // steps can be taken. The message gives the last number read and the steps done, which
        // tells a stuck slider from a range that is too long.
        if (steps == options_.maxSliderSteps || environment_->runToken().isCancelled()) {
            const auto message = "Could not set value of {" + element.overallDescription() + "} to " +
                                 agent::formatSwiftDouble(target) + ": it is at " +
                                 agent::formatSwiftDouble(number) + " after " + std::to_string(steps) +
                                 " steps.";
            Logger::warn(message);
            return OutcomeV2::make(OutcomeType::failure, {message});
        }
        stepSlider(element, up);
        ++steps;
        const auto next = currentNumber(element, key);
        // Without a number the loop cannot tell whether to go on, so it fails here and does not
        // step blindly.
        if (!next) {
            const auto message = "Failed to get " + key + " of current element as a number.";
            Logger::warn(message);
            return OutcomeV2::make(OutcomeType::failure, {message});
        }
        number = *next;
        // A slider whose steps are coarser than the distance can pass the target without landing
        // on it: from 3 to 6 in steps of 2 it reads 5, then 7. Stopping here keeps it from running
        // on to the end of its range, and the outcome is still a success.
        if ((up && number > target) || (!up && number < target)) {
            Logger::warn("Overshot the target value. Stop changing the value.");
            break;
        }
    }
    auto outcome = OutcomeV2::make(OutcomeType::success);
    const auto message =
        "Set value of {" + element.overallDescription() + "} to " + agent::formatSwiftDouble(target);
    Logger::debug(message);
    outcome->addMessage(message);
    return outcome;
}

// Handles a description that is not a plain number. It probes what one step does in each
// direction, gives the language model those texts and the target, takes the number of steps it
// answers with, and then checks the text the slider shows. A failure with a message is final for
// setSlider; one without a message goes through its closing step.
agent::OutcomePtr AxController::sliderModelPath(const UIElement& element, const std::string& target) {
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto description = liveText(element, "AXValueDescription");
    const auto value = liveText(element, "AXValue");
    auto& clock = *environment_->clock;
    const auto token = environment_->runToken();
    // An empty reading after a probe is replaced by the starting description, so the prompt treats
    // it as no change and leaves that line out.
    auto readDescription = [&] {
        auto text = liveText(element, "AXValueDescription");
        return text.empty() ? description : text;
    };
    // One step down, two up and one down bring the slider back to where it began: 20 goes to 19,
    // 20, 21 and 20. The count the model gives is relative to that starting point, so the four
    // steps must stay balanced. Each pause comes before the next reading or step, to give the page
    // time to update its text.
    stepSlider(element, false);
    clock.sleep(options_.probePause, token);
    const auto afterDecrement = readDescription();
    Logger::debug("valDescAfterDec: " + afterDecrement);
    stepSlider(element, true);
    clock.sleep(options_.probePause, token);
    stepSlider(element, true);
    clock.sleep(options_.probePause, token);
    const auto afterIncrement = readDescription();
    Logger::debug("valDescAfterInc: " + afterIncrement);
    stepSlider(element, false);
    clock.sleep(options_.probePause, token);
    if (description.empty()) {
        Logger::warn("Current valueDescription is empty.");
        outcome->addMessage("Current valueDescription is empty.");
        return outcome;
    }
    Logger::debug("Element's current value {" + value + "}, current valueDescription {" + description + "}");
    const auto prompt = sliderStepsPrompt(value, description, afterDecrement, afterIncrement, target);
    Logger::debug("setSlider prompt:\n" + prompt);
    // A missing callback is turned into an error reply, so it takes the same path as a failed
    // request and its reason reaches the message.
    const auto reply = askLanguageModel
                           ? askLanguageModel(prompt)
                           : std::expected<std::string, std::string>(std::unexpected("no language service"));
    if (!reply) {
        const auto message =
            "Failed to compute number of increment/decrement steps using LLM: " + reply.error();
        Logger::error(message);
        return OutcomeV2::make(OutcomeType::failure, {message});
    }
    Logger::debug("LLM output:\n" + *reply);
    const auto steps = taggedStepCount(*reply);
    // A reply without a usable count leaves the outcome a failure with no message.
    if (!steps)
        return outcome;
    Logger::debug("LLM says delta should be " + std::to_string(*steps));
    if (*steps == 0)
        Logger::debug("LLM says slider is already at the target value.");
    // The sign gives the direction and the size gives the count, so -14 means fourteen decrements.
    // The cap keeps an absurd answer from stepping without end, and 0 skips the loop.
    for (long long i = 0; i < std::min<long long>(std::llabs(*steps), options_.maxSliderSteps); ++i) {
        stepSlider(element, *steps > 0);
        clock.sleep(options_.modelStepPause, token);
    }
    clock.sleep(options_.afterModelSteps, token);
    const auto finalDescription = liveText(element, "AXValueDescription");
    Logger::debug("Final slider value: " + liveText(element, "AXValue"));
    Logger::debug("Final slider valueDescription: " + finalDescription);
    // Success depends on the text shown, not on the model's count: the description must equal the
    // target character for character. A count that is one off ends on a neighbouring text and
    // stays a failure.
    if (finalDescription == target) {
        outcome->setResult(OutcomeType::success);
        outcome->addMessage("Set valueDescription of {" + element.overallDescription() + "} to " + target);
    }
    return outcome;
}

// Finds the box in the "id" argument and hands over to the other overload. A missing id, or one
// that holds no box, passes an empty box on, and the answer to that is given there.
agent::OutcomePtr AxController::setSlider(const agent::Value& arguments) {
    const auto* dictionary = arguments.dictionary();
    if (!dictionary)
        return OutcomeV2::make(OutcomeType::failure, {"Input " + agent::description(arguments) +
                                                      " is not a [String: Any] dictionary."});
    std::optional<BrowserBoundingBox> box;
    if (const auto* id = dictionary->find("id"))
        if (const auto* held = boxIn(*id))
            box = *held;
    return setSlider(*dictionary, box);
}

agent::OutcomePtr AxController::setSlider(const agent::Dictionary& arguments,
                                          const std::optional<BrowserBoundingBox>& box) {
    // The work below waits for the page and pauses between steps, which would hold up the main
    // thread.
    if (platform::MainActor::isMainThread())
        return OutcomeV2::make(OutcomeType::failure,
                               {"accessibility actions are not run on the main thread"});
    Logger::debug("Running setSlider.");
    waitForPage();
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    // Captures the outcome by reference, so it returns whatever was assigned last, including the
    // model's. With a text "concept" the outcome goes back as it is; without one, a missing box
    // adds its message.
    auto finalStep = [&] {
        if (const auto* concept_ = arguments.find("concept"); concept_ && concept_->string())
            return outcome;
        if (!box) {
            Logger::warn("No valid element description.");
            outcome->addMessage("No valid element description.");
        }
        return outcome;
    };
    if (!box)
        return finalStep();
    // Only an accessibility element can be stepped here. An HTML box comes back as incomplete,
    // which tells the caller to use the page's script; the other kinds fail without a message.
    switch (box->type) {
    case ElementType::HTML:
        return OutcomeV2::make(OutcomeType::incomplete, {"fall back to JSController"});
    case ElementType::OCR:
    case ElementType::Vision:
    case ElementType::Undefined:
        return outcome;
    case ElementType::UIElement:
        break;
    }
    if (!box->element)
        return finalStep();
    const auto& element = *box->element;
    Logger::debug("Found element {" + element.overallDescription() + "}");
    auto actions = actionList(element);
    // The names are added to the local list alone, to get past the checks here and in
    // sliderNumericPath. The role test matters: a progress indicator without actions is still
    // refused below.
    if (!has(actions, "AXIncrement") && !has(actions, "AXDecrement") &&
        liveText(element, "AXRole") == "AXSlider") {
        // A page slider without a value interface: the arrow keys step it both ways.
        actions.push_back("AXIncrement");
        actions.push_back("AXDecrement");
    }
    if (!has(actions, "AXIncrement") && !has(actions, "AXDecrement")) {
        const std::string message = "Element does not have increment or decrement actions.";
        Logger::warn(message);
        return OutcomeV2::make(OutcomeType::failure, {message});
    }
    std::string key;
    std::optional<double> targetNumber;
    std::optional<std::string> rawText;
    // A numeric "value" wins over "valueDescription". A "value" that is text does not count and
    // falls through to the next branch.
    if (auto number = numberArgument(arguments.find("value"))) {
        Logger::debug("Received value input: " + agent::formatSwiftDouble(*number));
        key = "value";
        targetNumber = number;
    } else if (const auto* text = arguments.find("valueDescription"); text && text->string()) {
        key = "valueDescription";
        Logger::debug("Received valueDescription input: " + *text->string());
        std::string trimmed = *text->string();
        // For a text of nothing but blanks the first erase removes everything, and the second then
        // gets npos + 1, which is 0, and is harmless on the empty string.
        trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
        trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
        // The numeric path needs both sides as numbers: "$3" shown and "$5" wanted gives 5. If
        // either text is no number, the trimmed target goes to the model. The target is not parsed
        // at all when the current text fails.
        if (currentNumber(element, key) && (targetNumber = numberFromString(trimmed, std::nullopt)))
            Logger::debug("Successfully extracted a number: " + agent::formatSwiftDouble(*targetNumber));
        else
            rawText = trimmed;
    } else {
        Logger::error("Input " + agent::description(agent::Value(arguments)) +
                      " does not have a 'value' or 'valueDescription' key.");
    }
    if (targetNumber) {
        // If the element's own number cannot be read for a given "value", nothing is stepped and
        // the failure at the end answers.
        if (auto current = currentNumber(element, key))
            return sliderNumericPath(element, key, *targetNumber, *current, actions);
    }
    if (rawText) {
        auto modelOutcome = sliderModelPath(element, *rawText);
        if (modelOutcome->result() == OutcomeType::success || modelOutcome->messageCount() > 0)
            return modelOutcome;
        outcome = modelOutcome;
        return finalStep();
    }
    const std::string message = "Did not set value or valueDescription.";
    Logger::error(message);
    return OutcomeV2::make(OutcomeType::failure, {message});
}

// Builds the question from the texts the probes collected. The tags it asks for are those
// taggedStepCount looks for, so the two must change together.
std::string sliderStepsPrompt(const std::string& value, const std::string& valueDescription,
                              const std::string& afterDecrement, const std::string& afterIncrement,
                              const std::string& target) {
    std::string prompt = "You are an expert at calculating the number of times to increment or decrement a "
                         "slider to match a given "
                         "target.\n"
                         "The slider has a 'value' attribute, any non-negative integer, and a "
                         "'valueDescription' attribute that may be "
                         "a number or structured text. Examples:\n"
                         "- a flight search's departure time slider showing \"6:00 AM\";\n"
                         "- a flight search's maximum price slider showing \"$120 - $860\";\n"
                         "- a shopping site's maximum price slider showing \"$500+\";\n"
                         "- a video's time slider showing \"1:05 of 12:30\".\n\n"
                         "Here is the current slider info:\n";
    prompt += "Current value: " + value;
    prompt += "\nCurrent valueDescription: " + valueDescription;
    prompt += "\n";
    // A probe that changed nothing is left out, so the model is not told that a step has an effect
    // it did not show.
    if (afterDecrement != valueDescription)
        prompt += "One decrement changes the valueDescription to " + afterDecrement;
    prompt += "\n";
    if (afterIncrement != valueDescription)
        prompt += "One increment changes the valueDescription to " + afterIncrement;
    prompt += "\nThe target for valueDescription is: " + target;
    prompt +=
        "\n\nReason step by step. One increment raises the 'value' by 1 and one decrement lowers it by 1.\n"
        "Answer with your reasoning between <reasoning> and </reasoning>, then a single integer between "
        "<number> and "
        "</number>: positive to increment that many times, negative to decrement, 0 to do nothing.\n"
        "Example: value 20 showing \"8:00 PM\" with the target \"6:00 AM\" gives <number>-14</number>.\n"
        "Your output:";
    return prompt;
}

// Takes the first <number> and the first closing tag after it, and accepts a whole integer and
// nothing else. The caller sees one kind of failure for missing tags, empty content and bad
// numbers.
std::optional<long long> taggedStepCount(const std::string& reply) {
    const auto open = reply.find("<number>");
    if (open == std::string::npos)
        return std::nullopt;
    // 8 is the length of "<number>", so this is the first character of the content.
    const auto start = open + 8;
    const auto close = reply.find("</number>", start);
    if (close == std::string::npos)
        return std::nullopt;
    std::string text = reply.substr(start, close - start);
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    if (text.empty())
        return std::nullopt;
    std::size_t used = 0;
    try {
        const long long number = std::stoll(text, &used);
        // stoll stops at the first character it cannot use: for "3.5" it reads 3 and uses one of
        // three characters. Comparing the lengths rejects that, where a bare 3 would be a wrong
        // count.
        if (used != text.size())
            return std::nullopt;
        return number;
    } catch (const std::exception&) {
        // stoll throws when there are no digits and when the number does not fit; both count as no
        // answer.
        return std::nullopt;
    }
}

} // namespace kv::app
