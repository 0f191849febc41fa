#include "backend/routes/StatusWording.h"

#include "platform/core/Graphemes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace kv::backend {
namespace {

// A sentence shown in the chat stays short, whatever it was asked about.
constexpr std::size_t sentenceLength = 240;
constexpr std::string_view fallbackStep = "I will carry out the next step.";

// The lines the agents show while they work, by their words in lower case without the closing dots.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> knownLines{{
    {"wait for page to load", "Waiting for the page to load."},
    {"reading browser", "Reading the page."},
    {"gathering action plan", "Planning the next step."},
    {"analyzing plan", "Checking the plan."},
    {"confirmed plan, executing", "Carrying out the plan."},
    {"executing", "Carrying out the step."},
    {"analyzing", "Looking at what the step found."},
    {"generating report, in progress", "Writing the report."},
    {"tailoring report", "Finishing the report."},
    {"mission accomplished", "The subtask is done."},
}};

// Without the dots, ellipses and exclamation marks it ends with.
std::string withoutClosingMarks(std::string line) {
    static constexpr std::string_view ellipsis = "…";
    for (;;) {
        if (line.ends_with(ellipsis))
            line.resize(line.size() - ellipsis.size());
        else if (!line.empty() && (line.back() == '.' || line.back() == '!' || line.back() == ' '))
            line.pop_back();
        else
            return line;
    }
}

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A capital first letter, a full stop at the end unless it ends as a sentence does, and no longer than
// a chat line should be.
std::string asSentence(std::string line) {
    line = platform::clippedAtWord(line, sentenceLength);
    if (line.empty())
        return line;
    line[0] = char(std::toupper(static_cast<unsigned char>(line[0])));
    const char last = line.back();
    if (last != '.' && last != '!' && last != '?' && !line.ends_with("…"))
        line += '.';
    return line;
}

// The text between the first `open` at or after `from` and the `close` after it (or the end).
std::optional<std::string_view> between(std::string_view text, std::string_view open, std::string_view close,
                                        std::size_t from = 0) {
    const auto start = text.find(open, from);
    if (start == std::string_view::npos)
        return std::nullopt;
    const auto inner = start + open.size();
    const auto end = text.find(close, inner);
    return text.substr(inner, end == std::string_view::npos ? std::string_view::npos : end - inner);
}

// Without its fenced code blocks (an unclosed fence runs to the end).
std::string withoutCode(std::string_view text) {
    std::string kept;
    for (;;) {
        const auto fence = text.find("```");
        kept += text.substr(0, fence);
        if (fence == std::string_view::npos)
            return kept;
        const auto close = text.find("```", fence + 3);
        if (close == std::string_view::npos)
            return kept;
        text.remove_prefix(close + 3);
    }
}

} // namespace

std::string reworded(std::string_view action) {
    const std::string line = withoutClosingMarks(platform::onOneLine(action));
    const std::string key = lowerCased(line);
    for (const auto& [known, sentence] : knownLines)
        if (key == known)
            return std::string(sentence);
    if (line.empty())
        return "Working on it.";
    return asSentence(line);
}

std::string explainedPlan(std::string_view plan) {
    if (auto explanation = between(plan, "<explanation>", "</explanation>"))
        if (auto line = platform::onOneLine(*explanation); !line.empty())
            return asSentence(std::move(line));
    std::string text = withoutCode(plan);
    for (const std::string_view tag : {"<explanation>", "</explanation>"})
        for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, at))
            text.replace(at, tag.size(), " ");
    const std::string words = platform::onOneLine(text);
    return words.empty() ? std::string(fallbackStep) : asSentence(words);
}

std::string statusSentence(std::string_view request) {
    // A plan explained: the prompt may show an example plan before the one to explain, which is last.
    if (const auto last = request.rfind("<plan>"); last != std::string_view::npos)
        return explainedPlan(*between(request, "<plan>", "</plan>", last));
    if (const auto action = request.rfind("Action:"); action != std::string_view::npos)
        return reworded(request.substr(action + std::string_view("Action:").size()));
    return reworded(request);
}

} // namespace kv::backend
