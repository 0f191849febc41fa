#include "agent/Control/Typing.h"

#include "agent/Control/DatePickerPopup.h"
#include "agent/Control/Keyboard.h"
#include "agent/Control/SegmentedField.h"
#include "agent/Control/TypedTextCheck.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ValueText.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Perception/Grounding/ControlGrounding.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/element/ApplicationEvents.h"
#include "llm/Log.h"
#include "platform/input/TextTyper.h"

#include <algorithm>
#include <chrono>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using llm::printLine;

const std::vector<std::string> kTypingRoles = {"AXTextField", "AXComboBox", "AXTextArea", "AXCell", "AXList"};
const std::vector<std::string> kValueRoles = {"AXTextField", "AXComboBox", "AXTextArea"};
constexpr auto kKeysHandledDeadline = 3s;

std::shared_ptr<OutcomeV2> typingFailure(std::string message) {
    return OutcomeV2::make(OutcomeType::failure, {std::move(message)});
}
std::shared_ptr<OutcomeV2> failureWithoutMessage() {
    return OutcomeV2::make(OutcomeType::failure);
}

struct Target {
    UIElement element;
    std::string summary;
    bool secure = false;
    // The parts of a date or time field, when the focus stands in one of them.
    std::optional<SegmentedField> parts;
};

// Whether other roles may take the text: key events reach any focused element, a value write does
// not.
enum class OtherRoles { keysIntoCustomWidgets, refused };

// A widget that draws its own contents (a spreadsheet grid, a terminal canvas) takes keys while it
// holds the focus and offers neither a value nor a text to write: it can take the focus and has no
// AXValue and no AXNumberOfCharacters.
bool takesKeysWithoutText(const UIElement& element) {
    const auto focusable = element.attributeIsSettable(Attribute::focused);
    if (!focusable || !*focusable)
        return false;
    const auto names = element.attributesAsStrings();
    if (!names)
        return false;
    return std::none_of(names->begin(), names->end(), [](const std::string& name) {
        return name == toAX(Attribute::value) || name == toAX(Attribute::numberOfCharacters);
    });
}

// The focus moves asynchronously after a click in a web page: for a moment no element may hold it.
// The focused element is read every 30 ms until one is found, for up to about 450 ms.
std::optional<UIElement> settledFocusedElement(const AgentEnvironment& environment,
                                               const platform::CancellationToken& token) {
    constexpr int kReads = 16;
    for (int read = 1;; ++read) {
        auto element = controlGrounding(environment)->getFocusedUIElement(environment);
        if (element || read == kReads || !environment.clock->sleep(30ms, token))
            return element;
    }
}

// The focused element, once a date picker's pop-up that holds the focus was closed.
std::optional<UIElement> focusedElement(const AgentEnvironment& environment,
                                        const platform::CancellationToken& token) {
    auto element = settledFocusedElement(environment, token);
    if (!element || !isDatePickerPopup(*element))
        return element;
    return closeDatePickerPopup(environment, token);
}

// The focused element when it accepts text, else the failure to report.
std::variant<Target, std::shared_ptr<OutcomeV2>> focusedTarget(const AgentEnvironment& environment,
                                                               const std::vector<std::string>& roles,
                                                               OtherRoles otherRoles,
                                                               const platform::CancellationToken& token) {
    auto element = focusedElement(environment, token);
    if (!element)
        return typingFailure("Unable to get focused UI element");
    if (isDatePickerPopup(*element))
        return typingFailure("The focus stays in a date picker's pop-up, which does not take typed text");
    auto role = element->role();
    if (!role)
        return typingFailure("Unable to get the role of the focused UI element");
    const std::string summary = Kevolax::inlineElementDescription(*element);
    if (std::find(roles.begin(), roles.end(), *role) == roles.end()) {
        if (otherRoles == OtherRoles::keysIntoCustomWidgets && takesKeysWithoutText(*element)) {
            printLine("The focused UI element {" + summary + "} with role {" + *role +
                      "} draws its own contents; typing into it with key events");
            return Target{*element, summary, false, std::nullopt};
        }
        if (otherRoles == OtherRoles::keysIntoCustomWidgets)
            if (auto parts = segmentedFieldAround(*element)) {
                printLine("The focused UI element {" + summary + "} is a part of a date or time field");
                return Target{*element, summary, false, std::move(parts)};
            }
        printLine("The role {" + *role + "} of the focused UI element {" + summary + "} " +
                  "is not valid. Valid roles are: " + quotedList(roles));
        return typingFailure("The focused UI element does not allow typing");
    }
    const bool secure = isSecureTextField(*element);
    return Target{*element, summary, secure, std::nullopt};
}

// Text as log lines may show it: never the contents of a secure field.
std::string shown(std::string_view text, bool secure) {
    return secure ? "<redacted>" : std::string(text);
}

bool sleepNanos(const AgentEnvironment& environment, Nanoseconds nanos,
                const platform::CancellationToken& token) {
    return environment.clock->sleep(std::chrono::nanoseconds(nanos), token);
}

// A line break is pasted; the clipboard gets its earlier contents back once the paste was taken.
platform::InputResult<> pasteLineFeed(const AgentEnvironment& services) {
    if (!services.clipboard || !services.input)
        return platform::inputFailure(platform::InputError::cannotType, "line feed (no clipboard)");
    platform::ScopedClipboardRestore restore(*services.clipboard);
    services.clipboard->clear();
    if (!services.clipboard->setText("\n"))
        return platform::inputFailure(platform::InputError::cannotType, "line feed");
    auto pressed =
        platform::pressChord(*services.input, platform::KeyChord{'v', {services.modifiers.command}});
    if (!pressed)
        return pressed;
    services.clipboard->waitUntilRead(1000ms);
    return {};
}

platform::InputResult<> typeGrapheme(const AgentEnvironment& services, const std::string& grapheme) {
    if (grapheme == "\n" || grapheme == "\r\n")
        return pasteLineFeed(services);
    if (!services.input)
        return platform::inputFailure(platform::InputError::noDisplay, "no input device");
    platform::TypingOptions options;
    options.modifiers = services.modifiers;
    platform::TextTyper typer(*services.input, services.clipboard.get(), options);
    return typer.type(grapheme);
}

void pressKeypadEnter(const AgentEnvironment& environment) {
    tapKey(environment, Keycode::enter, KeyFlags::nonCoalesced, KeyFlags::nonCoalesced);
}

std::optional<std::string> readValue(const UIElement& element, bool& readFailed) {
    auto value = element.stringAttribute(Attribute::value);
    readFailed = !value.has_value();
    if (!value)
        return std::nullopt;
    return *value;
}

// The value of a text field, combo box or text area that typing should change; absent for other
// targets and when it cannot be read.
std::optional<std::string> fieldValue(const UIElement& element) {
    auto role = element.role();
    if (!role || std::find(kValueRoles.begin(), kValueRoles.end(), *role) == kValueRoles.end())
        return std::nullopt;
    bool readFailed = false;
    return readValue(element, readFailed);
}

// Whether a field that held `before` and holds `now` kept the typed text (TypedTextCheck.h). Without
// the caret, the text alone is what it should hold. A value that did not change kept it only when it
// holds the text as typed (typed over a selection of the same text).
bool keptTypedText(const std::string& before, const std::string& now, std::string_view text) {
    if (now == before)
        return now.find(text) != std::string::npos;
    return keepsTypedText(std::string(text), now);
}

// Whether the field's value took the typed text (or can no longer be read). The value follows the
// keys once the application handled them, which it tells by an event (the text changed, the focus
// moved); without a watch on those events it is read for up to half a second.
bool valueTookText(const AgentEnvironment& environment, const Target& target, const std::string& before,
                   std::string_view text, const ApplicationEvents& events,
                   const platform::CancellationToken& token) {
    auto took = [&] {
        auto now = fieldValue(target.element);
        return !now || keptTypedText(before, *now, text);
    };
    if (events.isOpen()) {
        // Keys a pop-up took send no event from the field: a guard against waiting for ever.
        const auto until = std::chrono::steady_clock::now() + kKeysHandledDeadline;
        for (;;) {
            const uint64_t seen = events.count();
            if (took())
                return true;
            if (!events.waitBeyond(seen, until, token))
                return took() || token.isCancelled();
        }
    }
    for (int i = 0; i < 10; ++i) {
        if (took())
            return true;
        if (!environment.clock->sleep(50ms, token))
            return true;
    }
    return false;
}

// Keys sent to a field: the field focused when they were sent and its value before them (absent
// when it cannot be read or must not be: a secure field).
struct SentKeys {
    Target target;
    std::optional<std::string> before;
};

// One attempt: its outcome, and the keys it sent if it sent any.
struct Tried {
    std::shared_ptr<OutcomeV2> outcome;
    std::optional<SentKeys> sent;
};

// Keys may reach a field late or partly: they are typed again only when the field shows that none
// of them arrived, its value being still the one it had before them.
bool nothingArrived(const SentKeys& sent) {
    if (!sent.before)
        return false;
    auto now = fieldValue(sent.target.element);
    return now && *now == *sent.before;
}

// The focus read just before the keys may be a field the click was still taking it from: the web
// process moves the focus asynchronously, after the backend answered. The keys then went to the
// element that holds the focus now; it took them when its value holds the text.
bool focusTookText(const AgentEnvironment& environment, const Target& target, std::string_view text,
                   const platform::CancellationToken& token) {
    auto now = settledFocusedElement(environment, token);
    if (!now || *now == target.element || isSecureTextField(*now))
        return false;
    auto value = fieldValue(*now);
    if (!value || value->find(text) == std::string::npos)
        return false;
    printLine("The focus moved from {" + target.summary + "} to {" + Kevolax::inlineElementDescription(*now) +
              "} while the keys were typed; that element took them");
    return true;
}

// The field as a person names it: its title, description or placeholder, else what describes it.
std::string fieldName(const UIElement& field) {
    for (const auto& name : {field.title(), field.description(), field.placeholderValue()})
        if (name && !name->empty())
            return *name;
    return computeElementDescription(field, {Attribute::value});
}

// The failure of keys the field did not keep: none reached it, or it holds something other than
// the text. Only fields that are not secure are read back.
std::string typedTextMissing(const Target& field, const std::string& before, std::string_view text) {
    const auto now = fieldValue(field.element);
    if (!now || *now == before)
        return "The typed text did not reach " + field.summary + ": its value is still \"" + before +
               "\". Something else took the keys (an open pop-up, such as a date picker, or a field "
               "that refuses them).";
    return typedTextRefusal(std::string(text), fieldName(field.element), *now);
}

Tried typeKeysOnce(const AgentEnvironment& environment, std::string_view text, Nanoseconds delay,
                   bool withReturn, const platform::CancellationToken& token) {
    auto checked = focusedTarget(environment, kTypingRoles, OtherRoles::keysIntoCustomWidgets, token);
    if (auto* fail = std::get_if<std::shared_ptr<OutcomeV2>>(&checked))
        return {*fail, std::nullopt};
    Target& target = std::get<Target>(checked);
    if (target.parts) {
        const KeySender send = [&](const std::string& digits) {
            for (const std::string& grapheme : graphemeClusters(digits))
                if (!typeGrapheme(environment, grapheme) || !sleepNanos(environment, delay, token))
                    return false;
            return true;
        };
        auto typed = typeIntoSegments(environment, *target.parts, text, send, token);
        if (typed->result() == OutcomeType::success && withReturn)
            pressKeypadEnter(environment);
        return {typed, std::nullopt};
    }
    // A secure field may show nothing of what it holds: only other fields are checked.
    const std::optional<std::string> before = target.secure ? std::nullopt : fieldValue(target.element);
    SentKeys sent{std::move(target), before};
    const Target& field = sent.target;
    const ApplicationEvents events(field.element);
    for (const std::string& grapheme : graphemeClusters(text)) {
        if (auto typed = typeGrapheme(environment, grapheme); !typed) {
            const std::string name = shown(grapheme, field.secure);
            printLine("Could not get key and flag for char: " + name);
            return {typingFailure("Unable to type character " + name + " (" +
                                  platform::toString(typed.error()) + ")"),
                    std::move(sent)};
        }
        if (!sleepNanos(environment, delay, token)) {
            printLine("Error with Task.sleep: cancelled");
            return {failureWithoutMessage(), std::move(sent)};
        }
        if (environment.runToken().isCancelled())
            return {OutcomeV2::make(OutcomeType::canceled), std::move(sent)};
    }
    if (before && !text.empty() && !valueTookText(environment, field, *before, text, events, token) &&
        !focusTookText(environment, field, text, token)) {
        const std::string message = typedTextMissing(field, *before, text);
        printLine(message);
        return {typingFailure(message), std::move(sent)};
    }
    if (withReturn) {
        environment.clock->sleep(60ms);
        pressKeypadEnter(environment);
    }
    environment.clock->sleep(60ms);
    return {OutcomeV2::make(OutcomeType::success), std::move(sent)};
}

// Attempts until one does not fail, waiting 2, 4, 8... times the first wait between them. An
// attempt that sent keys is repeated only when none of them arrived.
template <typename Attempt>
std::shared_ptr<OutcomeV2> withRetries(const AgentEnvironment& environment, Attempt attempt, int numRetries,
                                       Nanoseconds retrySleepTimeNano,
                                       const platform::CancellationToken& token) {
    numRetries = std::max(numRetries, 1);
    Nanoseconds wait = retrySleepTimeNano;
    for (int iteration = 1;; ++iteration) {
        printLine("Retry iteration " + std::to_string(iteration));
        Tried tried = attempt();
        if (tried.outcome->result() != OutcomeType::failure)
            return tried.outcome;
        printLine("Setting sleep time to: " + std::to_string(2 * wait / 1000000) + "ms");
        if (iteration >= numRetries)
            return tried.outcome;
        wait *= 2;
        if (!sleepNanos(environment, wait, token))
            return typingFailure("Wait during retry failed");
        if (tried.sent && !nothingArrived(*tried.sent)) {
            printLine("Not typing again: " + tried.sent->target.summary +
                      " may hold some of the text already");
            return tried.outcome;
        }
    }
}

} // namespace

std::shared_ptr<OutcomeV2> typeTextWithKeys(const AgentEnvironment& environment, std::string_view text,
                                            Nanoseconds delay, bool withReturn,
                                            const platform::CancellationToken& token) {
    return typeKeysOnce(environment, text, delay, withReturn, token).outcome;
}

std::shared_ptr<OutcomeV2> setTextValueOnce(const AgentEnvironment& environment, std::string_view value,
                                            Nanoseconds delay, bool withReturn,
                                            const platform::CancellationToken& token) {
    auto checked = focusedTarget(environment, kValueRoles, OtherRoles::refused, token);
    if (auto* fail = std::get_if<std::shared_ptr<OutcomeV2>>(&checked))
        return *fail;
    const Target& target = std::get<Target>(checked);
    const std::string text(value);
    const auto characters = graphemeClusters(text);
    auto write = [&](const std::string& prefix) -> bool {
        auto written = target.element.setAttribute(Attribute::value, platform::AxValue(prefix));
        if (!written)
            printLine("Setting value of element {" + target.summary + "} to string {" +
                      shown(prefix, target.secure) + "} caused error " + platform::toString(written.error()));
        return written.has_value();
    };
    // An empty text clears the field with one write of "" (then the check below).
    if (characters.empty() && !write(""))
        return typingFailure("Failed to set value.");
    std::string prefix;
    for (size_t i = 0; i < characters.size(); ++i) {
        prefix += characters[i];
        if (!write(prefix))
            return typingFailure("Failed to set value.");
        if (!sleepNanos(environment, delay, token)) {
            printLine("Error with Task.sleep: cancelled");
            return failureWithoutMessage();
        }
        if (environment.runToken().isCancelled())
            return OutcomeV2::make(OutcomeType::canceled);
        if (i == 0) {
            bool readFailed = false;
            auto current = readValue(target.element, readFailed);
            if (!current) {
                printLine("Unable to get the current value of element {" + target.summary + "}");
                return typingFailure("Unable to check the result of setting element value.");
            }
            if (!current->starts_with(characters[0])) {
                const std::string message = "First character of current element value \"" +
                                            shown(*current, target.secure) +
                                            "\" is wrong. Expected: " + shown(characters[0], target.secure);
                printLine(message);
                return typingFailure(message + ".");
            }
        }
    }
    bool readFailed = false;
    if (auto current = readValue(target.element, readFailed);
        current && current->starts_with(text) && characters.size() < graphemeClusters(*current).size()) {
        printLine("detected auto complete in textfield. remove the remaining.");
        pressDelete(environment, 1);
        environment.clock->sleep(10ms);
    }
    auto final = readValue(target.element, readFailed);
    if (!final) {
        printLine("Unable to check value of element {" + target.summary + "}");
        return typingFailure("Unable to check the result of setting element value.");
    }
    if (*final != text)
        return typingFailure("Result of set value {" + shown(*final, target.secure) +
                             "} does not match expected value {" + shown(text, target.secure) + "}");
    if (withReturn) {
        environment.clock->sleep(60ms);
        pressKeypadEnter(environment);
    }
    environment.clock->sleep(60ms);
    return OutcomeV2::make(OutcomeType::success);
}

std::shared_ptr<OutcomeV2> typeWithRetries(const AgentEnvironment& environment, int numRetries,
                                           Nanoseconds retrySleepTimeNano, std::string_view text,
                                           Nanoseconds delay, bool withReturn,
                                           const platform::CancellationToken& token) {
    return withRetries(
        environment, [&] { return typeKeysOnce(environment, text, delay, withReturn, token); }, numRetries,
        retrySleepTimeNano, token);
}

std::shared_ptr<OutcomeV2> setValueWithRetries(const AgentEnvironment& environment, int numRetries,
                                               Nanoseconds retrySleepTimeNano, std::string_view value,
                                               Nanoseconds delay, bool withReturn,
                                               const platform::CancellationToken& token) {
    // A value write replaces the whole value: repeating it never doubles the text.
    return withRetries(
        environment,
        [&] {
            return Tried{setTextValueOnce(environment, value, delay, withReturn, token), std::nullopt};
        },
        numRetries, retrySleepTimeNano, token);
}

std::shared_ptr<OutcomeV2> typeKeyboard(const AgentEnvironment& environment, std::string_view text,
                                        bool withReturn, Nanoseconds delay,
                                        const platform::CancellationToken& token) {
    return typeWithRetries(environment, 3, 30000000, text, delay, withReturn, token);
}

std::shared_ptr<OutcomeV2> robustTyping(const AgentEnvironment& environment, std::string_view text,
                                        bool withReturn, int numRetries, Nanoseconds retrySleepTimeNano,
                                        Nanoseconds delay, const platform::CancellationToken& token) {
    return typeWithRetries(environment, numRetries, retrySleepTimeNano, text, delay, withReturn, token);
}

std::shared_ptr<OutcomeV2> setTextValue(const AgentEnvironment& environment, std::string_view value,
                                        bool withReturn, int numRetries, Nanoseconds retrySleepTimeNano,
                                        Nanoseconds delay, const platform::CancellationToken& token) {
    return setValueWithRetries(environment, numRetries, retrySleepTimeNano, value, delay, withReturn, token);
}

} // namespace kv::agent
