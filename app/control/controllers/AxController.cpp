#include "app/control/controllers/AxController.h"

#include "agent/Core/ValueText.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "agent/Utilities/StringUtilities.h"
#include "app/control/AccessibilityTreeText.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/control/controllers/PageScripts.h"
#include "app/control/controllers/SliderNumbers.h"
#include "app/control/controllers/TypedTextCheck.h"
#include "app/services/Logger.h"
#include "app/services/RunTimer.h"
#include "platform/core/MainActor.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using agent::UIElement;

constexpr const char* pressActions[] = {"AXPress", "AXPick"};

std::vector<std::string> actionList(const UIElement& element) {
    return element.actionsAsStrings().value_or(std::vector<std::string>{});
}

std::optional<std::string> pressActionOf(const std::vector<std::string>& actions) {
    for (const char* name : pressActions)
        if (std::find(actions.begin(), actions.end(), name) != actions.end())
            return std::string(name);
    return std::nullopt;
}

bool isTextEntry(const UIElement& element) {
    const std::string role = element.role().value_or("");
    return role == "AXTextField" || role == "AXTextArea" || role == "AXSearchField" || role == "AXComboBox";
}

// A field a click means to type into rather than press: a text entry, or a segment of a date or time
// field (a stepper the page offers no press on).
bool isFocusTarget(const UIElement& element) {
    return isTextEntry(element) || element.role().value_or("") == "AXIncrementor";
}

bool isFocusablePopUp(const UIElement& element) {
    if (element.role().value_or("") != "AXPopUpButton")
        return false;
    const auto settable = element.attributeIsSettable("AXFocused");
    return settable && *settable;
}

bool hasFocus(const UIElement& element) {
    const auto focused = element.boolAttribute("AXFocused");
    return focused && *focused && **focused;
}

bool has(const std::vector<std::string>& actions, const char* name) {
    return std::find(actions.begin(), actions.end(), name) != actions.end();
}

std::string liveText(const UIElement& element, const char* attribute) {
    auto value = element.attribute(attribute);
    if (!value || !*value)
        return "";
    if (const auto* text = std::get_if<std::string>(&(*value)->v))
        return *text;
    if (const auto* number = std::get_if<double>(&(*value)->v))
        return agent::formatSwiftDouble(*number);
    if (const auto* integer = std::get_if<int64_t>(&(*value)->v))
        return std::to_string(*integer);
    return "";
}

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

bool namedExactly(const UIElement& element, const std::string& description) {
    const auto folded = [](const std::string& text) {
        return agent::unicodeLowercased(agent::trimWhitespaceAndNewlines(text));
    };
    const std::string wanted = folded(description);
    return std::ranges::any_of(std::array{element.title(), element.description()},
                               [&](const auto& name) { return name && folded(*name) == wanted; });
}

std::vector<UIElement> rankByDescription(std::vector<UIElement> candidates, const std::string& description) {
    std::vector<std::pair<agent::MatchScores, std::size_t>> scored;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        scored.emplace_back(
            agent::BoWPairedJaccard::similarity(candidates[i].overallDescription(), description), i);
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return agent::ranksBefore(a.first, b.first); });
    std::vector<UIElement> ranked;
    for (const auto& [scores, index] : scored)
        ranked.push_back(candidates[index]);
    // A control goes before a text that matches as well or better: the label "Name" beside a field
    // named "Name" means the field.
    std::stable_partition(ranked.begin(), ranked.end(), [](const UIElement& element) {
        return element.role().value_or("") != "AXStaticText";
    });
    // A pressable control named exactly so goes first: "Book visit" is the button of that name, not
    // the heading "Book a visit" whose words match as well.
    std::stable_partition(ranked.begin(), ranked.end(), [&](const UIElement& element) {
        return namedExactly(element, description) && pressActionOf(actionList(element));
    });
    return ranked;
}

} // namespace

AxController::AxController(std::shared_ptr<ControlledTab> tab,
                           std::shared_ptr<const agent::AgentEnvironment> environment,
                           AxControllerOptions options)
    : tab_(std::move(tab)), environment_(std::move(environment)), options_(options) {}

void AxController::waitForPage() {
    waitForPageLoading(tab_.get(), *environment_->clock, {options_.pageWait, ClosingLine::omit},
                       environment_->runToken());
}

void AxController::popUpCheck(const UIElement& element) {
    if (element.role().value_or("") != "AXPopUpButton")
        return;
    const bool frontmost = tab_ && tab_->isFrontmostTab();
    Logger::debug(std::string("tab is frontmost: ") + (frontmost ? "true" : "false"));
    if (!frontmost) {
        Logger::warn("encounter popup button");
        if (noteBackgroundDifference)
            noteBackgroundDifference("popup button");
    }
}

agent::OutcomePtr AxController::pressElement(const UIElement& element, const std::string& nameInMessage) {
    // A page's select that takes the focus is focused, not opened: its option is then chosen by
    // typing it, and no pop-up list is left open over the page.
    if (isFocusablePopUp(element))
        if (auto focused = focusField(element, nameInMessage); focused->result() == OutcomeType::success)
            return focused;
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto action = pressActionOf(actionList(element));
    const auto choice = choiceKind(element);
    const auto before = choice ? liveText(element, "AXValue") : std::string();
    (void)element.performAction(action.value_or("AXPress"));
    if (choice) {
        if (auto refused = confirmChoice(element, *choice, before, nameInMessage))
            return *refused;
    }
    outcome->addMessage("clicking at " + agent::quotedText(nameInMessage) + " is successful");
    if (const auto frame = element.frame()) {
        Logger::debug("refreshing browser's fake mouse location to: " + platform::toString(frame->center()));
        if (tab_)
            tab_->setFakeMouseLocation(frame->center());
    }
    outcome->setResult(OutcomeType::success);
    popUpCheck(element);
    return outcome;
}

std::optional<AxController::Choice> AxController::choiceKind(const UIElement& element) {
    const auto role = element.role().value_or("");
    if (role == "AXCheckBox")
        return Choice::toggle;
    if (role == "AXRadioButton")
        return Choice::pick;
    return std::nullopt;
}

std::optional<agent::OutcomePtr> AxController::confirmChoice(const UIElement& element, Choice choice,
                                                             const std::string& before,
                                                             const std::string& nameInMessage) {
    // A check box shows its new state, a radio button its choice, a moment after the press.
    const auto done = [&](const std::string& now) {
        return choice == Choice::pick ? now == "1" : now != before;
    };
    std::string now = liveText(element, "AXValue");
    for (int check = 0; !done(now) && check < options_.focusChecks; ++check) {
        environment_->clock->sleep(options_.settle, environment_->runToken());
        now = liveText(element, "AXValue");
    }
    if (done(now))
        return std::nullopt;
    const std::string state = now == "1" ? "checked" : "unchecked";
    return OutcomeV2::make(OutcomeType::failure,
                           {"Clicked " + agent::quotedText(nameInMessage) + ", but it stayed " + state});
}

agent::OutcomePtr AxController::focusField(const UIElement& element, const std::string& nameInMessage) {
    // The page takes the focus on its own thread; the field's state says when it has arrived.
    if (auto grabbed = element.setAttribute("AXFocused", platform::AxValue(true)); !grabbed)
        return OutcomeV2::make(OutcomeType::failure,
                               {"Cannot put the focus into " + agent::quotedText(nameInMessage) +
                                " because " + platform::toString(grabbed.error())});
    for (int check = 0; !hasFocus(element); ++check) {
        if (check == options_.focusChecks)
            return OutcomeV2::make(OutcomeType::failure, {"Clicked " + agent::quotedText(nameInMessage) +
                                                          ", but it did not take the focus"});
        environment_->clock->sleep(options_.settle, environment_->runToken());
    }
    if (const auto frame = element.frame(); frame && tab_)
        tab_->setFakeMouseLocation(frame->center());
    return OutcomeV2::make(OutcomeType::success,
                           {"clicking at " + agent::quotedText(nameInMessage) + " put the focus into it"});
}

std::shared_ptr<BrowserTab> AxController::browserTab() const {
    return tab_ ? tab_->browserTab() : nullptr;
}

agent::OutcomePtr AxController::click(const agent::Value& target) {
    if (auto resolved = clickTargetFromValue(target))
        return press(*resolved);
    return OutcomeV2::make(OutcomeType::failure, {"description input required"});
}

agent::OutcomePtr AxController::press(const ClickTarget& target) {
    if (platform::MainActor::isMainThread())
        return OutcomeV2::make(OutcomeType::failure,
                               {"accessibility actions are not run on the main thread"});
    waitForPage();
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    if (const auto* box = std::get_if<BrowserBoundingBox>(&target)) {
        switch (box->type) {
        case ElementType::HTML:
            return OutcomeV2::make(OutcomeType::incomplete, {"outsource to jsController"});
        case ElementType::OCR:
        case ElementType::Vision:
        case ElementType::Undefined:
            return outcome;
        case ElementType::UIElement:
            break;
        }
        if (!box->element) {
            Logger::warn("BrowserBoundingBox type is UIElement but element is nil.");
            outcome->addMessage("BrowserBoundingBox type is UIElement but element is nil.");
            return outcome;
        }
        const auto description = box->element->overallDescription();
        Logger::debug("BrowserBoundingBox element: " + description);
        if (!pressActionOf(actionList(*box->element))) {
            if (isFocusTarget(*box->element))
                return focusField(*box->element, description);
            const auto message = "Element {" + description + "} does not have a .press action.";
            Logger::debug(message);
            outcome->addMessage(message);
            return outcome;
        }
        return pressElement(*box->element, description);
    }
    if (const auto* element = std::get_if<UIElement>(&target)) {
        Logger::debug("Input is UIElement.");
        const auto action = pressActionOf(actionList(*element));
        if (!action && isFocusTarget(*element))
            return focusField(*element, element->overallDescription());
        if (auto pressed = element->performAction(action.value_or("AXPress")); !pressed) {
            outcome->addMessage("Cannot press element " + element->textForm() + " because " +
                                platform::toString(pressed.error()));
            return outcome;
        }
        if (const auto frame = element->frame()) {
            Logger::debug("refreshing browser's fake mouse location to: " +
                          platform::toString(frame->center()));
            if (tab_)
                tab_->setFakeMouseLocation(frame->center());
        }
        outcome->setResult(OutcomeType::success);
        return outcome;
    }
    if (const auto* description = std::get_if<std::string>(&target))
        return pressByDescription(*description);
    outcome->addMessage("description input required");
    return outcome;
}

agent::OutcomePtr AxController::pressByDescription(const std::string& description) {
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto webView = tab_ ? tab_->webViewElement() : std::nullopt;
    const auto root = webView ? webView->parent() : std::nullopt;
    if (!root) {
        outcome->addMessage("unable to get current window, aborting");
        return outcome;
    }
    agent::Kevolax::GetElementsArguments query;
    query.elemOverallDescription = description;
    query.root = *root;
    const auto found = agent::Kevolax::getElements(*environment_, query);
    const auto* elements = found ? std::get_if<std::vector<UIElement>>(&*found) : nullptr;
    if (!elements) {
        outcome->addMessage("unable to get current window, aborting");
        return outcome;
    }
    if (elements->empty()) {
        outcome->addMessage("AXController unable to find elements matching description: " + description);
        return outcome;
    }
    const auto ranked = rankByDescription(*elements, description);
    const auto& best = ranked.front();
    const auto bestFrame = best.frame();
    for (const auto& candidate : ranked) {
        const auto frame = candidate.frame();
        const auto actions = actionList(candidate);
        Logger::debug("candidate: " + candidate.overallDescription() + " " + platform::toString(frame));
        if (!bestFrame || !frame || !bestFrame->contains(frame->center()) ||
            frame->width() > 2 * bestFrame->width())
            continue;
        if (pressActionOf(actions)) {
            auto pressed = pressElement(candidate, best.overallDescription());
            return pressed;
        }
        // A click on a field that offers no press action is meant to put the focus into it.
        if (isFocusTarget(candidate)) {
            auto focused = focusField(candidate, candidate.overallDescription());
            if (focused->result() == OutcomeType::success)
                return focused;
        }
        if (frame->width() >= 1 && frame->height() >= 1 && selectorsForElement) {
            const auto selectors = selectorsForElement(candidate);
            if (!selectors.empty()) {
                outcome->update(OutcomeType::incomplete, agent::Value(agent::List::strings(selectors)),
                                "[string]");
                return outcome;
            }
        }
    }
    // Every failure says why: the caller shows the last message as the reason.
    outcome->addMessage("AXController found " + agent::quotedText(best.overallDescription()) + " for " +
                        agent::quotedText(description) +
                        ", but neither it nor an element inside it can be pressed (a label's text, "
                        "perhaps, rather than the control it names)");
    return outcome;
}

bool AxController::setValueAttempt(const UIElement& element, const std::string& newValue) {
    const auto oldValue = liveText(element, "AXValue");
    (void)element.setAttribute("AXFocused", platform::AxValue(true));
    environment_->clock->sleep(options_.settle, environment_->runToken());
    if (tab_)
        (void)tab_->callJavaScript(std::string(pagescripts::setFocusedValue), {{"value", newValue}});
    environment_->clock->sleep(options_.settle, environment_->runToken());
    const auto readBack = liveText(element, "AXValue");
    if (readBack == oldValue)
        return false;
    if (readBack == newValue) {
        Logger::debug("AXController successfully set element's value to: " + newValue);
        return true;
    }
    if (keepsTypedText(newValue, readBack)) {
        Logger::debug("the field reshaped the value to: " + readBack);
        return true;
    }
    Logger::warn("the field did not keep the value; it holds " + readBack);
    return false;
}

agent::OutcomePtr AxController::type(const agent::Value& input) {
    if (platform::MainActor::isMainThread())
        return OutcomeV2::make(OutcomeType::failure,
                               {"accessibility actions are not run on the main thread"});
    waitForPage();
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto* text = input.string();
    if (!text) {
        outcome->addMessage("input required: text");
        return outcome;
    }
    Logger::debug("text is " + *text);
    const auto webView = tab_ ? tab_->webViewElement() : std::nullopt;
    const auto webFrame = webView ? webView->frame() : std::nullopt;
    if (!webFrame) {
        Logger::error("unable to get webview, aborting");
        return outcome;
    }
    const bool foreground = tab_->isSelectedTab();
    const auto focused =
        tab_->callJavaScript(std::string(pagescripts::focusedElement), nlohmann::json::object());
    if (!focused || !focused->is_object())
        return outcome;
    const auto& field = *focused;
    for (const char* key : {"x", "y", "width", "height"})
        if (!field.contains(key) || !field[key].is_number())
            return outcome;
    if (!field.contains("prefix") || !field["prefix"].is_string() || !field.contains("postfix") ||
        !field["postfix"].is_string())
        return outcome;
    if (field.value("whole", false)) {
        // A list or a date takes its value whole, and only the page can say whether it kept it.
        outcome->addMessage("the focused field takes a whole value: set through the page");
        return outcome;
    }
    Logger::debug(std::string("is foreground: ") + (foreground ? "true" : "false"));
    const auto newValue = field["prefix"].get<std::string>() + *text + field["postfix"].get<std::string>();

    agent::Kevolax::GetElementsArguments query;
    query.elementRoles = {agent::Role::textArea, agent::Role::textField, agent::Role::comboBox,
                          agent::Role::cell};
    query.root = *webView;
    const auto found = agent::Kevolax::getElements(*environment_, query);
    const auto* candidates = found ? std::get_if<std::vector<UIElement>>(&*found) : nullptr;
    if (!candidates) {
        outcome->addMessage("unable to get current window, aborting");
        return outcome;
    }
    if (candidates->empty()) {
        Logger::debug("No candidates for AXController type action.");
        return outcome;
    }
    const double width = field["width"].get<double>(), height = field["height"].get<double>();
    std::vector<UIElement> sized;
    for (const auto& candidate : *candidates) {
        const auto frame = candidate.frame();
        Logger::debug("candidate: " + candidate.overallDescription() + " with frame " +
                      platform::toString(frame));
        if (frame && std::abs(frame->width() - width) <= 0.05 * width &&
            std::abs(frame->height() - height) <= 0.05 * height)
            sized.push_back(candidate);
    }
    if (!foreground) {
        Logger::debug("background tab, relay to js controller");
        return outcome;
    }
    // The script's centre is in viewport coordinates, which the web view's screen frame starts.
    const platform::Point focus{webFrame->minX() + field["x"].get<double>(),
                                webFrame->minY() + field["y"].get<double>()};
    Logger::debug("focus element location: " + platform::toString(focus));
    std::vector<UIElement> placed;
    for (const auto& candidate : sized)
        if (const auto frame = candidate.frame(); frame && frame->contains(focus))
            placed.push_back(candidate);
    Logger::debug("after spatial filtering, elements count: " + std::to_string(placed.size()));
    for (const auto& candidate : placed) {
        if (setValueAttempt(candidate, newValue)) {
            outcome->setResult(OutcomeType::success);
            return outcome;
        }
        Logger::debug("failed to set value.");
    }
    if (const auto fake = tab_->fakeMouseLocation()) {
        std::vector<UIElement> underPointer;
        for (const auto& candidate : *candidates)
            if (const auto frame = candidate.frame(); frame && frame->contains(*fake))
                underPointer.push_back(candidate);
        Logger::debug("fake mouse location candidates: " + std::to_string(underPointer.size()));
        for (const auto& candidate : underPointer) {
            if (setValueAttempt(candidate, newValue)) {
                outcome->setResult(OutcomeType::success);
                return outcome;
            }
            Logger::debug("failed to set value.");
        }
    }
    return outcome;
}

agent::Value AxController::pageContentUsingUIElement(const agent::Value&) {
    // Every format reads the same tree text: the whole tree, without frames.
    RunTimer timer("pageContentUsingUIElement");
    const auto webView = tab_ ? tab_->webViewElement() : std::nullopt;
    if (!webView)
        return {};
    auto text = elementTreeToXML(*webView, std::nullopt, FrameAttributes::omit);
    timer.printExecutionTime();
    Logger::debug("Tree: ", text.substr(0, 1000));
    return agent::Value(std::move(text));
}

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

bool AxController::arrowKeyStep(const UIElement& element, bool up) {
    if (!tab_)
        return false;
    const std::string key = up ? "ArrowRight" : "ArrowLeft";
    const auto id = liveText(element, "AXDOMIdentifier");
    ScriptResult sent = std::unexpected(ScriptError{ScriptErrorKind::noPage, ""});
    if (!id.empty()) {
        sent = tab_->callJavaScript(std::string(pagescripts::keyToElement), {{"id", id}, {"key", key}});
    } else {
        (void)element.setAttribute("AXFocused", platform::AxValue(true));
        sent = tab_->callJavaScript(std::string(pagescripts::keyToFocused), {{"key", key}});
    }
    return sent && *sent == true;
}

agent::OutcomePtr AxController::sliderNumericPath(const UIElement& element, const std::string& key,
                                                  double target, double current,
                                                  const std::vector<std::string>& actions) {
    Logger::debug("Current value: " + agent::formatSwiftDouble(current) +
                  ". Target value: " + agent::formatSwiftDouble(target) + ".");
    if (target == current)
        return OutcomeV2::make(OutcomeType::success, {"Current value already matches target value."});
    const bool up = target > current;
    if (up && !has(actions, "AXIncrement"))
        return OutcomeV2::make(OutcomeType::failure, {"Element value cannot be incremented."});
    if (!up && !has(actions, "AXDecrement"))
        return OutcomeV2::make(OutcomeType::failure, {"Element value cannot be decremented."});
    double number = current;
    int steps = 0;
    while (number != target) {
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
        if (!next) {
            const auto message = "Failed to get " + key + " of current element as a number.";
            Logger::warn(message);
            return OutcomeV2::make(OutcomeType::failure, {message});
        }
        number = *next;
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

agent::OutcomePtr AxController::sliderModelPath(const UIElement& element, const std::string& target) {
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto description = liveText(element, "AXValueDescription");
    const auto value = liveText(element, "AXValue");
    auto& clock = *environment_->clock;
    const auto token = environment_->runToken();
    auto readDescription = [&] {
        auto text = liveText(element, "AXValueDescription");
        return text.empty() ? description : text;
    };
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
    if (!steps)
        return outcome;
    Logger::debug("LLM says delta should be " + std::to_string(*steps));
    if (*steps == 0)
        Logger::debug("LLM says slider is already at the target value.");
    for (long long i = 0; i < std::min<long long>(std::llabs(*steps), options_.maxSliderSteps); ++i) {
        stepSlider(element, *steps > 0);
        clock.sleep(options_.modelStepPause, token);
    }
    clock.sleep(options_.afterModelSteps, token);
    const auto finalDescription = liveText(element, "AXValueDescription");
    Logger::debug("Final slider value: " + liveText(element, "AXValue"));
    Logger::debug("Final slider valueDescription: " + finalDescription);
    if (finalDescription == target) {
        outcome->setResult(OutcomeType::success);
        outcome->addMessage("Set valueDescription of {" + element.overallDescription() + "} to " + target);
    }
    return outcome;
}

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
    if (platform::MainActor::isMainThread())
        return OutcomeV2::make(OutcomeType::failure,
                               {"accessibility actions are not run on the main thread"});
    Logger::debug("Running setSlider.");
    waitForPage();
    auto outcome = OutcomeV2::make(OutcomeType::failure);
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
    if (auto number = numberArgument(arguments.find("value"))) {
        Logger::debug("Received value input: " + agent::formatSwiftDouble(*number));
        key = "value";
        targetNumber = number;
    } else if (const auto* text = arguments.find("valueDescription"); text && text->string()) {
        key = "valueDescription";
        Logger::debug("Received valueDescription input: " + *text->string());
        std::string trimmed = *text->string();
        trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
        trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
        if (currentNumber(element, key) && (targetNumber = numberFromString(trimmed, std::nullopt)))
            Logger::debug("Successfully extracted a number: " + agent::formatSwiftDouble(*targetNumber));
        else
            rawText = trimmed;
    } else {
        Logger::error("Input " + agent::description(agent::Value(arguments)) +
                      " does not have a 'value' or 'valueDescription' key.");
    }
    if (targetNumber) {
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

std::optional<long long> taggedStepCount(const std::string& reply) {
    const auto open = reply.find("<number>");
    if (open == std::string::npos)
        return std::nullopt;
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
        if (used != text.size())
            return std::nullopt;
        return number;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kv::app
