/*
 * Carries out agent actions on one tab by trying several controllers in order until one succeeds.
 * Numbered targets are first turned into boxes through the two maps, which must be filled before
 * an action refers to a number. Click and type go from accessibility to page script to real input,
 * while press tries real input first where it is permitted and ends with the script. The outcome
 * of one path both decides whether the next is tried and, for clicks, can supply the selectors it
 * uses.
 */
#include "app/control/controllers/GeneralController.h"

#include "agent/Core/ElementRef.h"
#include "agent/Core/ValueText.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"
#include "platform/settings/Settings.h"

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;

std::string lastMessage(const agent::OutcomeV2& outcome) {
    const auto last = outcome.lastMessages(1);
    return last.empty() ? std::string() : last.front();
}

std::string listText(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? ", " : "") + agent::quotedText(items[i]);
    return text + "]";
}

std::optional<std::vector<std::string>> textList(const agent::Value& value) {
    const auto* list = value.list();
    if (!list || !list->allStrings())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : *list)
        texts.push_back(*item.string());
    return texts;
}

} // namespace

GeneralController::GeneralController(std::shared_ptr<ControlledTab> tab, GeneralControllerPaths paths,
                                     ControlMode controlMode, TabContent content,
                                     std::shared_ptr<platform::Clock> clock,
                                     platform::CancellationToken token)
    : controlledTab(std::move(tab)), paths_(std::move(paths)), controlMode_(controlMode), content_(content),
      clock_(std::move(clock)), token_(std::move(token)) {
    // Only a default: the callable is public and can be replaced after construction. It looks the
    // setting up at each call, so a change takes effect on the next action, and a missing setting
    // counts as false.
    alwaysUseOsController = [] {
        return platform::Settings::shared().boolean("alwaysUseOsController").value_or(false);
    };
}

// An empty result means the action may go on; otherwise the caller returns the contained failure
// at once. Each action makes this check before it touches a controller, because the actions block.
std::optional<agent::OutcomePtr> GeneralController::refuseMainThread() const {
    if (!platform::MainActor::isMainThread())
        return std::nullopt;
    return OutcomeV2::make(OutcomeType::failure, {"agent actions are not run on the main thread"});
}

std::shared_ptr<BrowserTab> GeneralController::browserTab() const {
    return controlledTab ? controlledTab->browserTab() : nullptr;
}

bool GeneralController::isFrontmost() {
    // A missing tab counts as not in front, which keeps real input from being sent.
    const bool frontmost = controlledTab && controlledTab->isFrontmostTab();
    if (frontmost)
        Logger::debug("Foreground control is allowed, and current tab is frontmost, so use OSController.");
    else
        Logger::debug(
            "Foreground control is allowed, but current tab is not frontmost. Do not use OSController.");
    return frontmost;
}

agent::OutcomePtr GeneralController::getPageContent() {
    if (auto refused = refuseMainThread())
        return *refused;
    // The wait comes first so that the tree is not read while the page is still loading. Its
    // result is not looked at: the reading is taken either way.
    waitForPageLoading(controlledTab.get(), *clock_, {5.0, ClosingLine::omit}, token_);
    const auto reading = paths_.ax->pageContentUsingUIElement(agent::Value("xmlWithLinks"));
    const auto* text = reading.string();
    // Short text is taken as a sign that the tree holds too little of the page. The size is in
    // bytes: 151 are returned as they are, 150 still lead to the page script.
    if (text && text->size() > 150)
        return OutcomeV2::make(OutcomeType::success, {}, agent::Value(*text));
    return paths_.js->pageContent();
}

agent::OutcomePtr GeneralController::click(const agent::Value& target) {
    // The conversion never stops the action: a value such as 2.5 becomes the empty text and is
    // passed on as a description.
    return click(clickTargetFromValue(target).value_or(ClickTarget(std::string())));
}

agent::OutcomePtr GeneralController::click(const ClickTarget& target) {
    if (auto refused = refuseMainThread())
        return *refused;
    // A number may be in both maps, in one or in neither. Both boxes are kept because they serve
    // different steps: the accessibility path gets axBox, while selectors and real input prefer
    // somBox.
    std::optional<BrowserBoundingBox> somBox, axBox;
    const auto* number = std::get_if<int64_t>(&target);
    if (number) {
        Logger::debug("argID: " + std::to_string(*number));
        if (auto found = idToBoundingBox.find(*number); found != idToBoundingBox.end()) {
            somBox = found->second;
            Logger::debug("Found bounding box from SoM with description: " + somBox->description);
        }
        if (auto found = mapping.find(*number); found != mapping.end()) {
            axBox = found->second;
            Logger::debug("Found UIElement bbox " + axBox->description);
        }
        if (!somBox && !axBox) {
            const auto message = "Failed to find element with id " + std::to_string(*number);
            Logger::warn(message);
            return OutcomeV2::make(OutcomeType::failure, {message});
        }
    }
    // A starting failure gives the front check below an outcome to attach its message to when the
    // first two paths are skipped.
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const bool always = alwaysUseOsController();
    Logger::debug(std::string("always use os controller: ") + (always ? "true" : "false"));
    Logger::debug("control mode: " + toString(controlMode_));
    // The switch and PDF content have this effect only in foreground control; in background
    // control real input is not an option, so the normal order is kept.
    const bool straightToInput =
        (always || content_ == TabContent::pdf) && controlMode_ == ControlMode::foreground;
    if (!straightToInput) {
        if (axBox)
            outcome = paths_.ax->click(toValue(*axBox));
        else if (!number)
            outcome = paths_.ax->click(toValue(target));
        else
            outcome = OutcomeV2::make(OutcomeType::unknown);
        Logger::debug("ax controller result: " + std::string(agent::caseName(outcome->result())) +
                      ". Last message: " + lastMessage(*outcome));
        if (outcome->result() == OutcomeType::success)
            return outcome;

        // The page's selectors for the element: of its set-of-marks box, else of the numbered box when
        // that came from the page, else those the accessibility path found.
        std::optional<std::vector<std::string>> selectors;
        // A set-of-marks box wins even with an empty selector list, and the script is then called
        // with no selectors. An axBox without selectors instead leaves room for those returned
        // with an incomplete accessibility outcome.
        if (somBox)
            selectors = somBox->selectors;
        else if (axBox && !axBox->selectors.empty())
            selectors = axBox->selectors;
        else if (outcome->result() == OutcomeType::incomplete)
            selectors = textList(outcome->returnValue());
        // Without selectors the script is not called, and the accessibility outcome stands as the
        // latest one.
        if (selectors) {
            Logger::debug("Trying jsController click using selectors: " + listText(*selectors));
            outcome = paths_.js->click(agent::Value(agent::List::strings(*selectors)));
            Logger::debug("JSController result: " + std::string(agent::caseName(outcome->result())) +
                          ". Last message: " + lastMessage(*outcome));
            if (outcome->result() == OutcomeType::success)
                return outcome;
        }
        if (controlMode_ == ControlMode::background)
            return outcome;
    }
    // The message is added to the outcome of the last path tried, so that path's own result and
    // messages are kept.
    if (!isFrontmost()) {
        outcome->addMessage(notFrontmostMessage);
        return outcome;
    }
    // For a number found in both maps, the set-of-marks box is the one that is clicked. The plain
    // target is left for non-numeric targets, since an unresolved number has already returned.
    if (somBox)
        return paths_.os->click(toValue(*somBox));
    if (axBox)
        return paths_.os->click(toValue(*axBox));
    return paths_.os->click(toValue(target));
}

agent::OutcomePtr GeneralController::type(const agent::Value& input) {
    if (auto refused = refuseMainThread())
        return *refused;
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    if (!(alwaysUseOsController() && controlMode_ == ControlMode::foreground)) {
        outcome = paths_.ax->type(input);
        if (outcome->result() == OutcomeType::success)
            return outcome;
        Logger::error("ax controller failed, js controller handover for type");
        // For a PDF the script is skipped and the accessibility failure stays in place, so the
        // success test below fails and control moves on to the mode check.
        if (content_ != TabContent::pdf)
            outcome = paths_.js->type(input);
        if (outcome->result() == OutcomeType::success) {
            Logger::debug("JSController.type succeeded.");
            return outcome;
        }
        if (controlMode_ == ControlMode::background) {
            Logger::debug("Both AX and JS type failed. Returning because control mode is background.");
            return outcome;
        }
    }
    if (!isFrontmost()) {
        outcome->addMessage(notFrontmostMessage);
        return outcome;
    }
    return paths_.os->type(input);
}

agent::OutcomePtr GeneralController::press(const agent::Value& input) {
    if (auto refused = refuseMainThread())
        return *refused;
    // Either condition is enough here, whereas click and type need both to go straight to real
    // input. A tab that is not in front adds no message; the key press simply goes to the page
    // script.
    if (alwaysUseOsController() || controlMode_ == ControlMode::foreground) {
        if (isFrontmost()) {
            auto outcome = paths_.os->press(input);
            if (outcome->result() == OutcomeType::success)
                return outcome;
        }
    }
    Logger::debug("Trying JSController.");
    return paths_.js->press(input);
}

agent::OutcomePtr GeneralController::setSlider(const agent::Value& arguments) {
    if (auto refused = refuseMainThread())
        return *refused;
    const auto* dictionary = arguments.dictionary();
    if (!dictionary || dictionary->keyType() != agent::Dictionary::KeyType::string) {
        const auto message = "Input " + agent::description(arguments) + " is not a [String: Any] dictionary.";
        Logger::error(message);
        return OutcomeV2::make(OutcomeType::failure, {message});
    }
    // An id that is not an integer does not end the call: {"id": "1", "concept": "price"} goes on
    // to the concept branch below.
    if (const auto* id = dictionary->find("id"); id && id->get<int64_t>()) {
        const auto number = *id->get<int64_t>();
        std::optional<BrowserBoundingBox> box;
        // The set-of-marks map is searched first, so a number present in both maps resolves to
        // that box.
        if (auto found = idToBoundingBox.find(number); found != idToBoundingBox.end())
            box = found->second;
        else if (auto inMapping = mapping.find(number); inMapping != mapping.end())
            box = inMapping->second;
        if (!box) {
            const auto message = "Unable to find id " + std::to_string(number) + " in mappings";
            Logger::error(message);
            return OutcomeV2::make(OutcomeType::failure, {message});
        }
        // The accessibility controller gets the box in place of the number.
        auto withBox = *dictionary;
        // The change is made on a copy, so the caller's arguments keep the number, and the other
        // entries are passed on untouched.
        withBox.set("id", toValue(*box));
        return paths_.ax->setSlider(agent::Value(std::move(withBox)));
    }
    if (const auto* concept_ = dictionary->find("concept"); concept_ && concept_->string()) {
        auto withoutId = *dictionary;
        // An id that reaches this point is not an integer, so it is dropped and the concept alone
        // identifies the slider.
        withoutId.erase("id");
        return paths_.ax->setSlider(agent::Value(std::move(withoutId)));
    }
    const auto message =
        "Input " + agent::description(arguments) + " does not have either the 'id' or 'concept' key.";
    Logger::error(message);
    return OutcomeV2::make(OutcomeType::failure, {message});
}

} // namespace kv::app
