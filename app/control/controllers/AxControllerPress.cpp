// Pressing through the accessibility tree: a target's press action, a field focused when it has
// none, a check box or radio button confirmed to show its new state, and an element found by its
// description.

#include "app/control/controllers/AxController.h"

#include "agent/Core/ValueText.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "agent/Utilities/StringUtilities.h"
#include "app/control/controllers/AxControllerReads.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <algorithm>
#include <array>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using agent::UIElement;

// In order of preference: an element offering both is pressed with AXPress.
constexpr const char* pressActions[] = {"AXPress", "AXPick"};

std::optional<std::string> pressActionOf(const std::vector<std::string>& actions) {
    // The outer loop runs over our names, so the preference holds whatever order the element lists
    // its actions in.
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
    // A failed query counts as not settable, and the pop-up is then pressed like other controls.
    const auto settable = element.attributeIsSettable("AXFocused");
    return settable && *settable;
}

bool hasFocus(const UIElement& element) {
    const auto focused = element.boolAttribute("AXFocused");
    // The read can fail and the attribute can be absent; both count as not focused.
    return focused && *focused && **focused;
}

// Compares without regard to case or surrounding white space, against the title and the
// description: " Book Visit " matches "book visit", but "Book a visit" does not.
bool namedExactly(const UIElement& element, const std::string& description) {
    const auto folded = [](const std::string& text) {
        return agent::unicodeLowercased(agent::trimWhitespaceAndNewlines(text));
    };
    const std::string wanted = folded(description);
    return std::ranges::any_of(std::array{element.title(), element.description()},
                               [&](const auto& name) { return name && folded(*name) == wanted; });
}

// Sorts by word similarity, then lets two partitions override the score. Each step is stable, so
// elements that tie keep the order of the step before, and the last partition has the final say.
std::vector<UIElement> rankByDescription(std::vector<UIElement> candidates, const std::string& description) {
    std::vector<std::pair<agent::MatchScores, std::size_t>> scored;
    // Scores are paired with indexes, so sorting does not move the elements themselves.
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
        // The name is compared first, so actions are read just for the elements whose name
        // matches.
        return namedExactly(element, description) && pressActionOf(actionList(element));
    });
    return ranked;
}

} // namespace

// Leaves the outcome of the press alone: it logs and counts a pop-up button pressed while the tab
// is not frontmost. Having no tab counts as not frontmost.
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

// Presses the element and, for a check box or radio button, waits until its state confirms the
// press. A select that refuses the focus falls through to the ordinary press.
agent::OutcomePtr AxController::pressElement(const UIElement& element, const std::string& nameInMessage) {
    // A page's select that takes the focus is focused, not opened: its option is then chosen by
    // typing it, and no pop-up list is left open over the page.
    if (isFocusablePopUp(element))
        if (auto focused = focusField(element, nameInMessage); focused->result() == OutcomeType::success)
            return focused;
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto action = pressActionOf(actionList(element));
    const auto choice = choiceKind(element);
    // Must be read before the action, since a check box is confirmed by comparing its later state
    // with this one.
    const auto before = choice ? liveText(element, "AXValue") : std::string();
    (void)element.performAction(action.value_or("AXPress"));
    if (choice) {
        if (auto refused = confirmChoice(element, *choice, before, nameInMessage))
            return *refused;
    }
    outcome->addMessage("clicking at " + agent::quotedText(nameInMessage) + " is successful");
    // Reached after any confirmation, so a choice that stayed as it was leaves the fake mouse
    // location where it was.
    if (const auto frame = element.frame()) {
        Logger::debug("refreshing browser's fake mouse location to: " + platform::toString(frame->center()));
        if (tab_)
            tab_->setFakeMouseLocation(frame->center());
    }
    outcome->setResult(OutcomeType::success);
    popUpCheck(element);
    return outcome;
}

// Roles without a kind are not checked for a change of state after the press.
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
        // A radio button that was already chosen passes, because "1" is all it needs; a check box
        // has to differ from its earlier value, so "1" to "0" passes as well as "0" to "1".
        return choice == Choice::pick ? now == "1" : now != before;
    };
    // The first read comes without a pause, so a quick page costs no wait. After that there are up
    // to focusChecks pauses, each followed by a read: with the defaults 20 pauses of 30 ms, about
    // 600 ms.
    std::string now = liveText(element, "AXValue");
    for (int check = 0; !done(now) && check < options_.focusChecks; ++check) {
        environment_->clock->sleep(options_.settle, environment_->runToken());
        now = liveText(element, "AXValue");
    }
    if (done(now))
        return std::nullopt;
    // Any value other than "1" is reported as unchecked.
    const std::string state = now == "1" ? "checked" : "unchecked";
    return OutcomeV2::make(OutcomeType::failure,
                           {"Clicked " + agent::quotedText(nameInMessage) + ", but it stayed " + state});
}

// Success means the field reported the focus itself; a request that was accepted but never showed
// in the field's state is a failure.
agent::OutcomePtr AxController::focusField(const UIElement& element, const std::string& nameInMessage) {
    // The page takes the focus on its own thread; the field's state says when it has arrived.
    if (auto grabbed = element.setAttribute("AXFocused", platform::AxValue(true)); !grabbed)
        return OutcomeV2::make(OutcomeType::failure,
                               {"Cannot put the focus into " + agent::quotedText(nameInMessage) +
                                " because " + platform::toString(grabbed.error())});
    // The state is tested before the count, so the read after the last pause still counts: 20
    // checks allow 21 reads.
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

agent::OutcomePtr AxController::click(const agent::Value& target) {
    if (auto resolved = clickTargetFromValue(target))
        return press(*resolved);
    return OutcomeV2::make(OutcomeType::failure, {"description input required"});
}

// Takes a different path for each kind of target: a box by its type, an element directly, a text
// through a search of the page.
agent::OutcomePtr AxController::press(const ClickTarget& target) {
    // Comes before the page wait, which would block the main thread.
    if (platform::MainActor::isMainThread())
        return OutcomeV2::make(OutcomeType::failure,
                               {"accessibility actions are not run on the main thread"});
    waitForPage();
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    if (const auto* box = std::get_if<BrowserBoundingBox>(&target)) {
        switch (box->type) {
        case ElementType::HTML:
            // Incomplete rather than failed: the message passes the click on to the page-script
            // controller.
            return OutcomeV2::make(OutcomeType::incomplete, {"outsource to jsController"});
        case ElementType::OCR:
        case ElementType::Vision:
        case ElementType::Undefined:
            return outcome;
        case ElementType::UIElement:
            break;
        }
        // The box's type and its element are separate fields, so the type alone does not promise
        // an element to dereference.
        if (!box->element) {
            Logger::warn("BrowserBoundingBox type is UIElement but element is nil.");
            outcome->addMessage("BrowserBoundingBox type is UIElement but element is nil.");
            return outcome;
        }
        const auto description = box->element->overallDescription();
        Logger::debug("BrowserBoundingBox element: " + description);
        // Without a press action, a text entry or date segment is focused instead; other roles
        // fail with a message that names the element.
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
        // An element that has no press action and is no field is still tried with AXPress, and a
        // refusal then supplies the reason for the failure.
        const auto action = pressActionOf(actionList(*element));
        if (!action && isFocusTarget(*element))
            return focusField(*element, element->overallDescription());
        // Here the action's own result decides. Unlike pressElement, this path neither focuses a
        // select first nor confirms a check box's state.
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

// Searches from the web view's parent, ranks the matches, and tries them in that order within the
// area of the best one. The result is a press, a focused field, or page selectors handed back for
// the caller to click.
agent::OutcomePtr AxController::pressByDescription(const std::string& description) {
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto webView = tab_ ? tab_->webViewElement() : std::nullopt;
    const auto root = webView ? webView->parent() : std::nullopt;
    // A missing tab, web view or parent all end here.
    if (!root) {
        outcome->addMessage("unable to get current window, aborting");
        return outcome;
    }
    agent::Kevolax::GetElementsArguments query;
    query.elemOverallDescription = description;
    query.root = *root;
    const auto found = agent::Kevolax::getElements(*environment_, query);
    // Null both when the search gave no result and when the result holds something other than a
    // list of elements.
    const auto* elements = found ? std::get_if<std::vector<UIElement>>(&*found) : nullptr;
    if (!elements) {
        outcome->addMessage("unable to get current window, aborting");
        return outcome;
    }
    // Must precede the ranking's use, because front() needs at least one element.
    if (elements->empty()) {
        outcome->addMessage("AXController unable to find elements matching description: " + description);
        return outcome;
    }
    const auto ranked = rankByDescription(*elements, description);
    // The best match sets the area and the name used in messages; the element pressed may be
    // another match lying inside it.
    const auto& best = ranked.front();
    const auto bestFrame = best.frame();
    for (const auto& candidate : ranked) {
        const auto frame = candidate.frame();
        const auto actions = actionList(candidate);
        Logger::debug("candidate: " + candidate.overallDescription() + " " + platform::toString(frame));
        // Keeps to matches centred inside the best one and at most twice as wide: beside a best
        // match 120 wide, one of 240 is tried and one of 260 is passed over. That excludes a large
        // container whose centre happens to fall inside. If the best match has no frame, none is
        // tried and the closing message is returned.
        if (!bestFrame || !frame || !bestFrame->contains(frame->center()) ||
            frame->width() > 2 * bestFrame->width())
            continue;
        // The first pressable match ends the search even if its press is not confirmed, so no
        // second control gets pressed by the same click.
        if (pressActionOf(actions)) {
            auto pressed = pressElement(candidate, best.overallDescription());
            return pressed;
        }
        // A click on a field that offers no press action is meant to put the focus into it.
        if (isFocusTarget(candidate)) {
            auto focused = focusField(candidate, candidate.overallDescription());
            // A field that refuses the focus is not final: its selectors are tried next, then the
            // remaining matches.
            if (focused->result() == OutcomeType::success)
                return focused;
        }
        // A match smaller than one unit either way is not offered to the page script, and without
        // the callback this step is skipped.
        if (frame->width() >= 1 && frame->height() >= 1 && selectorsForElement) {
            const auto selectors = selectorsForElement(candidate);
            if (!selectors.empty()) {
                // Incomplete with a list of selectors means nothing has been clicked yet; the
                // caller carries on with them. An empty list moves on to the next match.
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

} // namespace kv::app
