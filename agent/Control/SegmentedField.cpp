#include "agent/Control/SegmentedField.h"

#include "agent/Control/Keyboard.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/Coordinates.h"
#include "agent/Perception/Grounding/ControlGrounding.h"
#include "agent/element/ApplicationEvents.h"
#include "llm/Log.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;

// A part moves the focus or takes its digits well within this; a guard against waiting for ever.
constexpr auto kPartHandledDeadline = 2s;

bool isFieldPart(const UIElement& element) {
    return element.role() == std::optional<std::string>(toAX(Role::incrementor));
}

std::shared_ptr<OutcomeV2> partFailure(std::string message) {
    llm::printLine(message);
    return OutcomeV2::make(OutcomeType::failure, {std::move(message)});
}

// The number a part shows ("3.0" for a month part showing 03), absent when its value is no number.
std::optional<long> numberShownBy(const UIElement& part) {
    auto value = part.value();
    if (!value)
        return std::nullopt;
    double number = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
    if (error != std::errc() || end == value->data())
        return std::nullopt;
    return std::lround(number);
}

std::optional<std::size_t> focusedPart(const AgentEnvironment& environment, const SegmentedField& field) {
    auto focused = controlGrounding(environment)->getFocusedUIElement(environment);
    if (!focused)
        return std::nullopt;
    auto at = std::find(field.parts.begin(), field.parts.end(), *focused);
    if (at == field.parts.end())
        return std::nullopt;
    return std::size_t(at - field.parts.begin());
}

// Waits until `done` holds, one application event at a time; whether it does.
template <typename Done>
bool waitForPart(const ApplicationEvents& events, Done done, const platform::CancellationToken& token) {
    const auto until = std::chrono::steady_clock::now() + kPartHandledDeadline;
    for (;;) {
        const uint64_t seen = events.count();
        if (done())
            return true;
        if (!events.waitBeyond(seen, until, token))
            return done();
    }
}

// Moves the focus to part `index` with the arrow keys, one press at a time.
bool focusPart(const AgentEnvironment& environment, const SegmentedField& field, std::size_t index,
               const ApplicationEvents& events, const platform::CancellationToken& token) {
    for (std::size_t press = 0; press <= field.parts.size(); ++press) {
        const auto at = focusedPart(environment, field);
        if (at == index)
            return true;
        if (!at || token.isCancelled())
            return false;
        const uint64_t seen = events.count();
        tapKey(environment, *at < index ? Keycode::rightArrow : Keycode::leftArrow, KeyFlags::nonCoalesced,
               KeyFlags::nonCoalesced);
        if (!waitForPart(
                events, [&] { return events.count() > seen; }, token))
            return false;
    }
    return focusedPart(environment, field) == index;
}

} // namespace

std::optional<SegmentedField> segmentedFieldAround(const UIElement& focused) {
    if (!isFieldPart(focused))
        return std::nullopt;
    auto parent = focused.parent();
    if (!parent)
        return std::nullopt;
    SegmentedField field;
    for (const auto& child : parent->children())
        if (isFieldPart(child))
            field.parts.push_back(child);
    if (field.parts.size() < 2 ||
        std::find(field.parts.begin(), field.parts.end(), focused) == field.parts.end())
        return std::nullopt;
    return field;
}

std::shared_ptr<OutcomeV2> typeIntoSegments(const AgentEnvironment& environment, const SegmentedField& field,
                                            std::string_view text, const KeySender& send,
                                            const platform::CancellationToken& token) {
    std::vector<long> numbers;
    for (const std::string_view run : digitRuns(text)) {
        long number = 0;
        const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), number);
        if (error != std::errc() || end != run.data() + run.size() || run.size() > 9)
            return partFailure("The number " + std::string(run) +
                               " cannot go into a part of the focused field");
        numbers.push_back(number);
    }
    const std::vector<std::string_view> runs = digitRuns(text);
    if (runs.size() != field.parts.size())
        return partFailure("The focused field has " + std::to_string(field.parts.size()) +
                           " parts, each taking a number; the text \"" + std::string(text) + "\" gives " +
                           std::to_string(runs.size()));
    llm::printLine("The focused field is made of " + std::to_string(field.parts.size()) +
                   " parts; typing the numbers of \"" + std::string(text) + "\" into them in order");
    const ApplicationEvents events(field.parts.front());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!focusPart(environment, field, i, events, token))
            return partFailure("The focus did not reach part " + std::to_string(i + 1) + " of the field");
        const std::string digits(runs[i]);
        if (!send(digits))
            return partFailure("Unable to type " + digits + " into part " + std::to_string(i + 1));
        if (!waitForPart(
                events, [&] { return numberShownBy(field.parts[i]) == numbers[i]; }, token))
            return partFailure("Part " + std::to_string(i + 1) + " of the field does not show " + digits +
                               " after typing it");
    }
    return OutcomeV2::make(OutcomeType::success);
}

} // namespace kv::agent
