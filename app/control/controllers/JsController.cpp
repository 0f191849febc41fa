/*
 * Acts on one tab's page by running fixed scripts from PageScripts, with the caller's values
 * passed as JSON arguments, and turns what each script returns into an outcome. Reading, typing
 * and pressing wait for the page first and then use run. Clicks use runWhenIdle, which carries the
 * idle check and the script in one call and falls back to waiting and running, and they end in
 * pauseAfterClick, which reads the load state left by the last script. Scrolling runs no script
 * and does not wait.
 */
#include "app/control/controllers/JsController.h"

#include "agent/Control/TypedTextCheck.h"
#include "agent/Core/ValueText.h"
#include "app/browser/PlainTextFromHTML.h"
#include "app/control/controllers/ControllerKeys.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/control/controllers/PageScripts.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <algorithm>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;

// Entries must be lower case, because among lowers only the name it looks up. Aliases are not
// listed: a name such as "cmd" that reached this table unchanged would count as a normal key.
constexpr std::string_view pageModifierNames[] = {"shift", "fn", "control", "alt", "command"};
constexpr std::string_view pageSpecialKeys[] = {"arrowup",   "arrowdown", "arrowleft", "arrowright",
                                                "backspace", "delete",    "end",       "enter",
                                                "escape",    "home",      "space",     "tab"};

// Taking the array by reference lets N follow the table, so entries can be added without touching
// a length. Only whole names match.
template <std::size_t N> bool among(const std::string_view (&names)[N], const std::string& name) {
    const auto lower = asciiLower(name);
    return std::find(std::begin(names), std::end(names), lower) != std::end(names);
}

std::string errorText(const ScriptError& error) {
    return error.message;
}

} // namespace

// Sorts names into three groups, keeping their order, their spelling and any duplicates: {"Shift",
// "tab", "a"} gives modifiers {"Shift"}, special keys {"tab"} and normal keys {"a"}. A name in
// neither table is not refused here but becomes a normal key, so the press script has to deal with
// it.
PageKeyGroups groupPageKeys(const std::vector<std::string>& names) {
    PageKeyGroups groups;
    for (const auto& name : names) {
        if (among(pageModifierNames, name))
            groups.modifiers.push_back(name);
        else if (among(pageSpecialKeys, name))
            groups.specialKeys.push_back(name);
        else
            groups.normalKeys.push_back(name);
    }
    return groups;
}

// The tab may be null, which run and runWhenIdle report as a noPage error. The clock is
// dereferenced without a check and must not be null.
JsController::JsController(std::shared_ptr<ControlledTab> tab, std::shared_ptr<platform::Clock> clock,
                           JsControllerOptions options, platform::CancellationToken token)
    : tab_(std::move(tab)), clock_(std::move(clock)), options_(options), token_(std::move(token)) {}

// Gives no result back, so callers go on to their script whether or not the page finished loading
// within pageWait.
void JsController::waitForPage() {
    waitForPageLoading(tab_.get(), *clock_, {options_.pageWait, ClosingLine::omit}, token_);
}

// With a positive pause the state is ignored: the sleep gives the click time to start a
// navigation, and the wait then covers the load.
void JsController::pauseAfterClick(const std::optional<TabLoadState>& stateAfterClick) {
    if (options_.pauseAfterClick.count() > 0) {
        clock_->sleep(options_.pauseAfterClick, token_);
        waitForPage();
        return;
    }
    // An absent state is treated like a busy page. It is absent when there was no tab or when
    // runWhenIdle took its fallback, so only a state known to be idle skips the wait.
    if (!stateAfterClick || pageIsBusy(stateAfterClick))
        waitForPage();
}

ScriptResult JsController::runWhenIdle(std::string_view body, const nlohmann::json& arguments,
                                       std::optional<TabLoadState>& stateAfter) {
    // clickSelectors reuses one variable for all its selectors. Without the reset, an early return
    // or the fallback would leave the previous selector's state in place.
    stateAfter.reset();
    if (!tab_)
        return std::unexpected(ScriptError{ScriptErrorKind::noPage, "no tab"});
    auto idle = tab_->callJavaScriptWhenIdle(std::string(body), arguments);
    // The outer result tells whether the call produced an answer at all, and the inner one may
    // itself be a script error. Such an error is returned as it is, without a second run that
    // could repeat a click.
    if (idle.result) {
        stateAfter = idle.state;
        return *idle.result;
    }
    waitForPage();
    return run(body, arguments);
}

// Runs at once, without waiting for the page; callers that need a settled page call waitForPage
// first.
ScriptResult JsController::run(std::string_view body, const nlohmann::json& arguments) {
    if (!tab_)
        return std::unexpected(ScriptError{ScriptErrorKind::noPage, "no tab"});
    return tab_->callJavaScript(std::string(body), arguments);
}

// A script error, a value that is not a string and an empty string all become nullopt, so the
// reason is lost to the caller. It does not wait for the page, which pageContent does beforehand.
std::optional<std::string> JsController::parseHTML() {
    auto result = run(pagescripts::outerHTML, nlohmann::json::object());
    if (!result || !result->is_string() || result->get_ref<const std::string&>().empty())
        return std::nullopt;
    return result->get<std::string>();
}

agent::OutcomePtr JsController::pageContent() {
    waitForPage();
    const auto html = parseHTML();
    if (!html)
        return OutcomeV2::make(OutcomeType::failure);
    const auto text = plainTextFromHTML(*html);
    // A page that has HTML but yields no text is a failure too, so a success carries text that is
    // not empty.
    if (!text || text->empty())
        return OutcomeV2::make(OutcomeType::failure);
    return OutcomeV2::make(OutcomeType::success, {}, agent::Value(*text));
}

agent::OutcomePtr JsController::clickSelector(const std::string& selector) {
    auto outcome = OutcomeV2::make(OutcomeType::unknown);
    std::optional<TabLoadState> stateAfter;
    const auto result = runWhenIdle(pagescripts::click, {{"selector", selector}}, stateAfter);
    // The comparison is with the JSON value true, so null, false or a number falls into the next
    // branch and counts as no match.
    if (result && *result == true) {
        Logger::debug("output: " + result->dump());
        outcome->setResult(OutcomeType::success);
    } else if (result) {
        // Nothing matched: a failure, so that the caller's fallback gets its turn.
        Logger::debug("output: " + result->dump());
        outcome->setResult(OutcomeType::failure);
        outcome->addMessage("no element matches the selector " + selector);
    } else {
        Logger::debug("error: " + errorText(result.error()));
        outcome->setResult(OutcomeType::failure);
        outcome->addMessage(errorText(result.error()));
    }
    // Runs after a failure as well, so with the default options a selector that matches nothing
    // still costs the one-second pause.
    pauseAfterClick(stateAfter);
    return outcome;
}

std::shared_ptr<BrowserTab> JsController::browserTab() const {
    return tab_ ? tab_->browserTab() : nullptr;
}

agent::OutcomePtr JsController::click(const agent::Value& target) {
    if (const auto* selector = target.string())
        return clickSelectors({*selector});
    // Every item is checked before the loop dereferences item.string(), so a mixed list is refused
    // as a whole and no selector in it is clicked.
    if (const auto* list = target.list(); list && list->allStrings()) {
        std::vector<std::string> selectors;
        for (const auto& item : *list)
            selectors.push_back(*item.string());
        return clickSelectors(selectors);
    }
    return OutcomeV2::make(OutcomeType::failure, {"a selector or a list of selectors is needed"});
}

// The result stays unknown only for an empty list. Otherwise each miss sets failure and a later
// hit overwrites it with success, while the messages of the earlier misses stay in the outcome.
agent::OutcomePtr JsController::clickSelectors(const std::vector<std::string>& selectors) {
    if (platform::MainActor::isMainThread())
        return OutcomeV2::make(OutcomeType::failure, {"page clicks are not awaited on the main thread"});
    auto outcome = OutcomeV2::make(OutcomeType::unknown);
    std::optional<TabLoadState> stateAfter;
    if (selectors.empty())
        waitForPage();
    for (const auto& selector : selectors) {
        const auto result = runWhenIdle(pagescripts::click, {{"selector", selector}}, stateAfter);
        if (result && *result == true) {
            Logger::debug("output: " + result->dump());
            outcome->setResult(OutcomeType::success);
            Logger::debug("JS click using selector " + selector + " succeeded.");
            // Stopping here keeps later selectors from clicking a second element, and leaves
            // stateAfter describing the page after this click.
            break;
        }
        outcome->setResult(OutcomeType::failure);
        if (result) {
            // Nothing matched: a failure, so that the next selector and the next path get their turn.
            Logger::debug("output: " + result->dump());
            outcome->addMessage("no element matches the selector " + selector);
        } else {
            Logger::debug("error: " + errorText(result.error()));
            outcome->addMessage(errorText(result.error()));
        }
    }
    pauseAfterClick(stateAfter);
    return outcome;
}

// Success needs two things: the script must report that it typed, and the field, where it can be
// read back, must still hold the text.
agent::OutcomePtr JsController::type(const agent::Value& input) {
    waitForPage();
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto* text = input.string();
    if (!text) {
        outcome->addMessage("input required: text");
        return outcome;
    }
    const auto result = run(pagescripts::type, {{"text", *text}});
    if (!result) {
        Logger::info("JsController type action error: " + errorText(result.error()));
        outcome->addMessage(errorText(result.error()));
        return outcome;
    }
    Logger::info("JsController type action output: " + result->dump());
    // The object check has to come first, because value() throws on JSON that is not an object.
    if (!result->is_object() || !result->value("typed", false)) {
        // A field that did not take the text says why; otherwise nothing had the focus.
        const auto reason = result->is_object() ? result->value("reason", std::string()) : std::string();
        outcome->addMessage(reason.empty() ? "active element does not exist" : reason);
        return outcome;
    }
    // A field the page took away as it reacted (a search that moves on), and a field without a value
    // (an editable region), give nothing to read back.
    const auto held = result->find("held");
    const auto meant = result->find("meant");
    // The field's content is compared with the script's "meant", not with the input, since a field
    // may store another form of the text. If either value is absent or not a string, the check is
    // skipped and the typing counts as a success.
    if (held != result->end() && held->is_string() && meant != result->end() && meant->is_string() &&
        !agent::keepsTypedText(meant->get<std::string>(), held->get<std::string>())) {
        const auto field = result->value("field", result->value("target", std::string()));
        outcome->addMessage(agent::typedTextRefusal(*text, field, held->get<std::string>()));
        return outcome;
    }
    outcome->setResult(OutcomeType::success);
    return outcome;
}

agent::OutcomePtr JsController::press(const agent::Value& input) {
    waitForPage();
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto* text = input.string();
    if (!text) {
        outcome->addMessage("No input found");
        return outcome;
    }
    // The key groups go to the script as one dumped JSON string, not as a nested object. Names
    // "alt" and "a" arrive as {"modifiers":["alt"],"normalKeys":["a"],"specialKeys":[]}.
    const auto groups = groupPageKeys(parseKeyCombination(*text));
    const nlohmann::json keyGroups = {{"modifiers", groups.modifiers},
                                      {"specialKeys", groups.specialKeys},
                                      {"normalKeys", groups.normalKeys}};
    const auto result = run(pagescripts::press, {{"keyGroups", keyGroups.dump()}});
    if (!result) {
        Logger::debug("press raw error:\n" + errorText(result.error()));
        // An exception's message is passed on without a prefix, while other kinds of error are
        // marked as a press return error.
        if (result.error().kind == ScriptErrorKind::exception) {
            Logger::debug("press exception message:\n" + result.error().message);
            outcome->addMessage(result.error().message);
        } else {
            outcome->addMessage("press return error: " + errorText(result.error()));
        }
        return outcome;
    }
    if (!result->is_string()) {
        outcome->addMessage("unusual result from press: " + result->dump());
        return outcome;
    }
    const auto output = result->get<std::string>();
    Logger::debug("Output of press: " + output);
    // This one string leaves the outcome a failure, without a message; every other string the
    // script returns counts as a success.
    if (output != "unnamed element")
        outcome->setResult(OutcomeType::success);
    return outcome;
}

agent::OutcomePtr JsController::scroll(const agent::Value& input) {
    const auto* arguments = input.dictionary();
    if (!arguments || arguments->keyType() != agent::Dictionary::KeyType::string) {
        const auto message = "Input " + agent::description(input) + " is not a [String: Any] dictionary.";
        Logger::error(message);
        return OutcomeV2::make(OutcomeType::failure, {message});
    }
    // Accepts an integer, a double or a float under the key. A missing key and a value of another
    // type, such as the text "10", both give nullopt.
    auto number = [&](const char* key) -> std::optional<double> {
        const auto* value = arguments->find(key);
        if (!value)
            return std::nullopt;
        if (const auto* i = value->get<int64_t>())
            return static_cast<double>(*i);
        if (const auto* d = value->get<double>())
            return *d;
        if (const auto* f = value->get<float>())
            return *f;
        return std::nullopt;
    };
    const auto deltaX = number("deltaX");
    const auto deltaY = number("deltaY");
    // Both deltas are required, so a purely vertical scroll has to pass deltaX as 0.
    if (!deltaX || !deltaY)
        return OutcomeV2::make(OutcomeType::failure);
    if (tab_ && !tab_->scrollBy(*deltaX, *deltaY))
        return OutcomeV2::make(OutcomeType::failure, {"the tab is gone"});
    return OutcomeV2::make(OutcomeType::success);
}

} // namespace kv::app
