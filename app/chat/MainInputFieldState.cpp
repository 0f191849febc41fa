/*
 * Decides what the field shows from nothing but the facts passed in, and works out the text that
 * completes a title. inputFieldLayout uses isExactMatch to choose between the two badges, while
 * hintText builds on completionText, so the hint ends exactly as Tab would leave the text.
 */
#include "app/chat/MainInputFieldState.h"

#include "platform/core/Graphemes.h"

#include <glib.h>

namespace kv::app {

namespace {

std::string lowered(std::string_view text) {
    // The length is passed because a string_view need not end in a null; the returned copy is ours
    // to free.
    char* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result = folded ? folded : std::string(text);
    g_free(folded);
    return result;
}

} // namespace

bool isExactMatch(std::string_view query, const std::optional<std::string>& title) {
    return title && lowered(*title) == lowered(query);
}

std::string completionText(std::string_view query, std::string_view title) {
    // Only the count of typed characters matters, not whether they match: "xyz" against "Weather"
    // starts at 3 and gives "ther".
    const auto clusters = platform::graphemeClusters(title);
    // The typed text may be longer than the title: the start is clamped to the title's end.
    const std::size_t start = std::min(platform::graphemeCount(query), clusters.size());
    std::string result;
    for (std::size_t i = start; i < clusters.size() && i - start < hintTitleLength; ++i)
        result += clusters[i];
    return result;
}

std::string hintText(std::string_view query, std::string_view title) {
    return std::string(query) + completionText(query, title);
}

InputFieldLayout inputFieldLayout(const InputFieldFacts& facts) {
    InputFieldLayout layout;
    layout.alignBottom = facts.query.find('\n') != std::string::npos;
    // A running agent leaves only Stop; alignBottom is already set and is kept.
    if (facts.agentRunning) {
        layout.spacer = true;
        layout.action = ActionButton::stop;
        return layout;
    }
    const bool exact = isExactMatch(facts.query, facts.bestMatchTitle);
    if (facts.bestMatchTitle && !facts.query.empty())
        layout.hint = exact ? HintBadge::replay : HintBadge::autocomplete;
    layout.replay = exact;
    // The microphone needs an empty field, but the checkmark stays beside any text while
    // recording.
    if (facts.query.empty() || facts.isRecording)
        layout.dictation = facts.isRecording ? DictationIcon::checkmark : DictationIcon::mic;
    if (!facts.query.empty())
        layout.action = ActionButton::send;
    return layout;
}

const char* placeholderText(bool testMode) {
    return testMode ? "Enter test code" : "Ask me anything or enter a URL";
}

const char* hintBadgeLabel(HintBadge badge) {
    switch (badge) {
    case HintBadge::autocomplete:
        return "⇥ autocomplete";
    case HintBadge::replay:
        return "⏎ replay";
    case HintBadge::none:
        break;
    }
    return "";
}

} // namespace kv::app
