// Typing through the accessibility tree: the page's focused field found among the tree's text fields
// by its size and place, its value set through the page and read back.

#include "app/control/controllers/AxController.h"

#include "agent/Control/TypedTextCheck.h"
#include "agent/Kevolax/GetElements.h"
#include "app/control/controllers/AxControllerReads.h"
#include "app/control/controllers/PageScripts.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <cmath>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using agent::UIElement;

} // namespace

// The element is used to take the focus and to read the text back, while the write itself goes
// through a page script that is given only the value and acts on whatever the page has focused.
// The attempt succeeds when the text read back differs from the earlier text and either equals
// newValue or is accepted by keepsTypedText. Callers go on to their next candidate on false.
bool AxController::setValueAttempt(const UIElement& element, const std::string& newValue) {
    const auto oldValue = liveText(element, "AXValue");
    (void)element.setAttribute("AXFocused", platform::AxValue(true));
    // The focus request needs time to reach the page before the script runs, or the value could go
    // to the field focused earlier. The wait is tied to the run token.
    environment_->clock->sleep(options_.settle, environment_->runToken());
    if (tab_)
        (void)tab_->callJavaScript(std::string(pagescripts::setFocusedValue), {{"value", newValue}});
    // The page gets a second pause to handle the new value, so that the read-back doesn't pick up
    // the text from before the write.
    environment_->clock->sleep(options_.settle, environment_->runToken());
    const auto readBack = liveText(element, "AXValue");
    // Unchanged text is ruled out before any comparison with newValue, so success always means
    // this element's own text moved.
    if (readBack == oldValue)
        return false;
    if (readBack == newValue) {
        Logger::debug("AXController successfully set element's value to: " + newValue);
        return true;
    }
    if (agent::keepsTypedText(newValue, readBack)) {
        Logger::debug("the field reshaped the value to: " + readBack);
        return true;
    }
    Logger::warn("the field did not keep the value; it holds " + readBack);
    return false;
}

// Has to run off the main thread, because it sleeps and waits for page scripts. Candidates are
// narrowed first by size and then by position, and each one left is tried with setValueAttempt
// until one holds the text.
agent::OutcomePtr AxController::type(const agent::Value& input) {
    if (platform::MainActor::isMainThread())
        return OutcomeV2::make(OutcomeType::failure,
                               {"accessibility actions are not run on the main thread"});
    waitForPage();
    // The outcome starts as a failure and is changed only after a successful attempt, so each
    // early return below reports failure, with or without a message.
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto* text = input.string();
    if (!text) {
        outcome->addMessage("input required: text");
        return outcome;
    }
    Logger::debug("text is " + *text);
    const auto webView = tab_ ? tab_->webViewElement() : std::nullopt;
    const auto webFrame = webView ? webView->frame() : std::nullopt;
    // A frame exists only if there was a web view, and a web view only if there was a tab, so tab_
    // and webView can be dereferenced without further checks after this point.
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
    // The field is a const JSON object, where indexing a missing key is undefined and reading a
    // number from another type throws, so presence and type are both checked before the values are
    // used.
    for (const char* key : {"x", "y", "width", "height"})
        if (!field.contains(key) || !field[key].is_number())
            return outcome;
    if (!field.contains("prefix") || !field["prefix"].is_string() || !field.contains("postfix") ||
        !field["postfix"].is_string())
        return outcome;
    // A reply without this key counts as false and goes on to the accessibility search.
    if (field.value("whole", false)) {
        // A list or a date takes its value whole, and only the page can say whether it kept it.
        outcome->addMessage("the focused field takes a whole value: set through the page");
        return outcome;
    }
    Logger::debug(std::string("is foreground: ") + (foreground ? "true" : "false"));
    // The whole value is rebuilt rather than inserted at the caret: prefix "ab", text "X" and
    // postfix "cd" give "abXcd".
    const auto newValue = field["prefix"].get<std::string>() + *text + field["postfix"].get<std::string>();

    agent::Kevolax::GetElementsArguments query;
    query.elementRoles = {agent::Role::textArea, agent::Role::textField, agent::Role::comboBox,
                          agent::Role::cell};
    query.root = *webView;
    const auto found = agent::Kevolax::getElements(*environment_, query);
    // Null covers both a search without a result and a result of another kind than a list of
    // elements. An empty list is handled separately below.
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
        // The tolerance is 5% of the page's own measure, taken per side: a field of 200 by 40
        // accepts widths from 190 to 210 and heights from 38 to 42. Candidates without a frame are
        // dropped.
        if (frame && std::abs(frame->width() - width) <= 0.05 * width &&
            std::abs(frame->height() - height) <= 0.05 * height)
            sized.push_back(candidate);
    }
    // A tab that was not selected when the page was asked stops here, before any focus is moved or
    // value set.
    if (!foreground) {
        Logger::debug("background tab, relay to js controller");
        return outcome;
    }
    // The script's centre is in viewport coordinates, which the web view's screen frame starts.
    const platform::Point focus{webFrame->minX() + field["x"].get<double>(),
                                webFrame->minY() + field["y"].get<double>()};
    Logger::debug("focus element location: " + platform::toString(focus));
    // Fields of equal size are told apart by which one contains the centre. With the web view at
    // (0, 100), a page centre of (140, 215) becomes (140, 315) on the screen.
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
    // When no placed candidate took the text, the tab's fake pointer position serves as a second
    // clue. This pass starts from the full candidate list, so elements rejected for their size are
    // considered again. The point is compared with the frames without any shift, so it has to be
    // in screen coordinates already.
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

} // namespace kv::app
