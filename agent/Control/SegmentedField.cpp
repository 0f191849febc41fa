#include "agent/Control/SegmentedField.h"

#include "agent/Control/DatePickerPopup.h"
#include "agent/Control/Keyboard.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/Coordinates.h"
#include "agent/Perception/Grounding/ControlGrounding.h"
#include "agent/element/ApplicationEvents.h"
#include "llm/Log.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;

// A part moves the focus or takes its keys well within this; a guard against waiting for ever.
constexpr auto kPartHandledDeadline = 2s;
// How often a part is read again while the page sends no event.
constexpr auto kPartReadInterval = 30ms;

bool isFieldPart(const UIElement& element) {
    return element.role() == std::optional<std::string>(toAX(Role::incrementor));
}

std::shared_ptr<OutcomeV2> partFailure(std::string message) {
    llm::printLine(message);
    return OutcomeV2::make(OutcomeType::failure, {std::move(message)});
}

std::string fieldTextLowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Whether `word` stands in `text` as a word of its own (no letter right before or after it).
bool hasWord(std::string_view text, std::string_view word) {
    const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !isLetter(text[at - 1])) && (end == text.size() || !isLetter(text[end])))
            return true;
    }
    return false;
}

// 'a' or 'p' for a text that says AM or PM ("2:30 pm", "9 a.m."); absent otherwise.
std::optional<char> dayPeriodIn(std::string_view text) {
    const std::string words = fieldTextLowered(text);
    const bool am = hasWord(words, "am") || hasWord(words, "a.m.") || hasWord(words, "a.m");
    const bool pm = hasWord(words, "pm") || hasWord(words, "p.m.") || hasWord(words, "p.m");
    if (am == pm)
        return std::nullopt;
    return am ? 'a' : 'p';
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

std::optional<std::string> nameOf(const UIElement& part) {
    auto name = part.title();
    if (!name || name->empty())
        name = part.description();
    if (name && name->empty())
        return std::nullopt;
    return name;
}

// The AM/PM part of a 12-hour clock names its half of the day or the choice between them; pages
// also draw it as the one part without a name beside a part named as the hour (its number is the
// index of AM or PM, -1 while it is empty).
std::vector<PartKind> partKinds(const SegmentedField& field) {
    std::vector<PartKind> kinds;
    std::vector<std::size_t> unnamed;
    bool hour = false;
    for (const auto& part : field.parts) {
        const auto name = nameOf(part);
        PartKind kind = PartKind::number;
        for (const auto& text : {part.value(), name}) {
            const std::string words = text ? fieldTextLowered(*text) : std::string();
            if (hasWord(words, "am") || hasWord(words, "pm") || words.find("am/pm") != std::string::npos ||
                words.find("meridiem") != std::string::npos || words.find("day period") != std::string::npos)
                kind = PartKind::dayPeriod;
        }
        hour = hour || (name && fieldTextLowered(*name).find("hour") != std::string::npos);
        if (!name)
            unnamed.push_back(kinds.size());
        kinds.push_back(kind);
    }
    if (hour && unnamed.size() == 1 && std::count(kinds.begin(), kinds.end(), PartKind::dayPeriod) == 0)
        kinds[unnamed.front()] = PartKind::dayPeriod;
    return kinds;
}

// Whether the part shows what it took: its number, or its half of the day (as a word, or as the
// index of AM or PM).
bool partShows(const UIElement& part, const PartEntry& entry) {
    if (entry.number)
        return numberShownBy(part) == entry.number;
    if (const auto index = numberShownBy(part))
        return *index == (entry.keys[0] == 'a' ? 0 : 1);
    const auto value = part.value();
    return value && !value->empty() &&
           std::tolower(static_cast<unsigned char>(value->front())) == entry.keys[0];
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

// Waits until `done` holds, reading it again after each application event and at least every
// kPartReadInterval: the page may change the part without an event. Whether it does.
template <typename Done>
bool waitForPart(const ApplicationEvents& events, Done done, const platform::CancellationToken& token) {
    const auto until = std::chrono::steady_clock::now() + kPartHandledDeadline;
    for (;;) {
        const uint64_t seen = events.count();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || token.isCancelled())
            return false;
        (void)events.waitBeyond(seen, std::min(until, now + kPartReadInterval), token);
    }
}

// Moves the focus to part `index` with the arrow keys, one press at a time. The focus may stand
// nowhere for a moment while it moves (or while a pop-up of the field closes).
bool focusPart(const AgentEnvironment& environment, const SegmentedField& field, std::size_t index,
               const ApplicationEvents& events, const platform::CancellationToken& token) {
    std::optional<std::size_t> at;
    const auto inAPart = [&] { return (at = focusedPart(environment, field)).has_value(); };
    for (std::size_t press = 0; press <= field.parts.size(); ++press) {
        if (!waitForPart(events, inAPart, token))
            return false;
        if (at == index)
            return true;
        const std::size_t from = *at;
        tapKey(environment, from < index ? Keycode::rightArrow : Keycode::leftArrow, KeyFlags::nonCoalesced,
               KeyFlags::nonCoalesced);
        if (!waitForPart(
                events, [&] { return inAPart() && at != from; }, token))
            return false;
    }
    return focusedPart(environment, field) == index;
}

std::shared_ptr<OutcomeV2> typeEachPart(const AgentEnvironment& environment, const SegmentedField& field,
                                        const std::vector<PartEntry>& entries, const KeySender& send,
                                        const ApplicationEvents& events,
                                        const platform::CancellationToken& token) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PartEntry& entry = entries[i];
        if (!focusPart(environment, field, i, events, token))
            return partFailure("The focus did not reach part " + std::to_string(i + 1) + " of the field");
        if (!send(entry.keys))
            return partFailure("Unable to type " + entry.keys + " into part " + std::to_string(i + 1));
        if (!waitForPart(
                events, [&] { return partShows(field.parts[i], entry); }, token))
            return partFailure("Part " + std::to_string(i + 1) + " of the field does not show " + entry.keys +
                               " after typing it");
    }
    return OutcomeV2::make(OutcomeType::success);
}

bool focusIsInADatePicker(const AgentEnvironment& environment) {
    const auto focused = controlGrounding(environment)->getFocusedUIElement(environment);
    return focused && isDatePickerPopup(*focused);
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

std::expected<std::vector<PartEntry>, std::string> entriesForParts(std::string_view text,
                                                                   const std::vector<PartKind>& kinds) {
    std::vector<long> numbers;
    const std::vector<std::string_view> runs = digitRuns(text);
    for (const std::string_view run : runs) {
        long number = 0;
        const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), number);
        if (error != std::errc() || end != run.data() + run.size() || run.size() > 9)
            return std::unexpected("The number " + std::string(run) +
                                   " cannot go into a part of the focused field");
        numbers.push_back(number);
    }
    const auto periodAt = std::find(kinds.begin(), kinds.end(), PartKind::dayPeriod);
    const std::size_t numbered = kinds.size() - (periodAt == kinds.end() ? 0 : 1);
    if (numbers.size() != numbered)
        return std::unexpected("The focused field has " + std::to_string(numbered) +
                               " parts, each taking a number; the text \"" + std::string(text) + "\" gives " +
                               std::to_string(numbers.size()));
    std::optional<char> period;
    if (periodAt == kinds.end() && (period = dayPeriodIn(text)) && !numbers.empty()) {
        // A time written with AM or PM, for a field on a 24-hour clock.
        long& hour = numbers.front();
        if (hour == 0 || hour > 12)
            return std::unexpected("The hour " + std::to_string(hour) + " of \"" + std::string(text) +
                                   "\" does not fit a 12-hour clock");
        hour = period == 'p' ? (hour == 12 ? 12 : hour + 12) : (hour == 12 ? 0 : hour);
    }
    if (periodAt != kinds.end()) {
        // The hour, on a 12-hour clock: 0 is 12 AM, 13 to 23 are 1 to 11 PM.
        long& hour = numbers.front();
        period = dayPeriodIn(text);
        if (hour > 23 || (period && hour > 12) || (period && hour == 0))
            return std::unexpected("The hour " + std::to_string(hour) + " of \"" + std::string(text) +
                                   "\" does not fit a 12-hour clock");
        if (!period)
            period = hour >= 12 ? 'p' : 'a';
        if (hour > 12)
            hour -= 12;
        else if (hour == 0)
            hour = 12;
    }
    std::vector<PartEntry> entries;
    std::size_t next = 0;
    for (const PartKind kind : kinds) {
        if (kind == PartKind::dayPeriod) {
            entries.push_back({std::string(1, *period), std::nullopt});
            continue;
        }
        // The digits as written, unless the hour was moved to the field's clock (then two digits,
        // which end the part).
        const long number = numbers[next];
        long written = 0;
        std::from_chars(runs[next].data(), runs[next].data() + runs[next].size(), written);
        const std::string keys = written == number ? std::string(runs[next])
                                 : number < 10     ? "0" + std::to_string(number)
                                                   : std::to_string(number);
        entries.push_back({keys, number});
        ++next;
    }
    return entries;
}

std::shared_ptr<OutcomeV2> typeIntoSegments(const AgentEnvironment& environment, const SegmentedField& field,
                                            std::string_view text, const KeySender& send,
                                            const platform::CancellationToken& token) {
    const std::vector<PartKind> kinds = partKinds(field);
    const auto entries = entriesForParts(text, kinds);
    if (!entries)
        return partFailure(entries.error());
    llm::printLine("The focused field is made of " + std::to_string(field.parts.size()) +
                   " parts; typing \"" + std::string(text) + "\" into them in order");
    const ApplicationEvents events(field.parts.front());
    auto typed = typeEachPart(environment, field, *entries, send, events, token);
    // The click that focused the field may open its date picker only after the typing began, and the
    // pop-up then took the keys: once it is closed, every part is typed again.
    if (typed->result() != OutcomeType::success && focusIsInADatePicker(environment)) {
        (void)closeDatePickerPopup(environment, token);
        typed = typeEachPart(environment, field, *entries, send, events, token);
    }
    return typed;
}

} // namespace kv::agent
