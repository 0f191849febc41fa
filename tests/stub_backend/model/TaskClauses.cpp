/*
 * Splits a task into clauses by its quoted texts and writes a clause back as a request. parseTask
 * walks the pairs of quotes from left to right and hands clauseOf the words before each pair,
 * which decide what the quoted text means. The words left after the last pair go to questionIn, so
 * a question is always the last clause.
 */
#include "tests/stub_backend/model/TaskClauses.h"

#include "tests/stub_backend/model/PromptText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <utility>

namespace kv::test::stub {
namespace {

// The question mark is not among the trimmed characters, because questionIn still has to see it.
std::string_view trimPunctuation(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r,;:.!";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Drops a leading or trailing word (case-insensitive, whole word) while one of `words` is there.
std::string_view stripWords(std::string_view text, std::initializer_list<std::string_view> words,
                            bool leading) {
    // Each drop starts another pass, so several fillers in a row go, and the pass that drops
    // nothing leaves the text trimmed.
    for (bool dropped = true; dropped;) {
        dropped = false;
        text = trimPunctuation(text);
        const std::string low = lowerCase(text);
        for (std::string_view word : words) {
            // The word must be the whole text or border on a space, so "and" is not cut from
            // "Android version".
            const bool fits =
                low.size() == word.size() ||
                (low.size() > word.size() &&
                 (leading ? low[word.size()] == ' ' : low[low.size() - word.size() - 1] == ' '));
            if (!fits || !(leading ? low.starts_with(word) : low.ends_with(word)))
                continue;
            text = leading ? text.substr(word.size()) : text.substr(0, text.size() - word.size());
            dropped = true;
            break;
        }
    }
    return text;
}

// These are compared with the end of the words before a quote, so "search for" and "search" each
// need an entry.
constexpr std::array<std::pair<std::string_view, ClauseKind>, 9> verbs{{{"search for", ClauseKind::search},
                                                                        {"search", ClauseKind::search},
                                                                        {"tick", ClauseKind::tick},
                                                                        {"check", ClauseKind::tick},
                                                                        {"choose", ClauseKind::choose},
                                                                        {"pick", ClauseKind::choose},
                                                                        {"press", ClauseKind::press},
                                                                        {"click", ClauseKind::press},
                                                                        {"open", ClauseKind::open}}};

// The clause that the words before a quoted text make of it.
Clause clauseOf(std::string_view head, std::string quoted) {
    // This also trims the end, so the colon in `Name: "Ada"` is gone before the label is cut at
    // its last separator.
    head = stripWords(head, {"then", "and", "also"}, true);
    const std::string low = lowerCase(trimPunctuation(head));
    // The verb may follow other words, as in `please press "Save"`, but needs a space before it,
    // so "uncheck" is not read as "check".
    for (const auto& [verb, kind] : verbs)
        if (low == verb || low.ends_with(" " + std::string(verb))) {
            // For a search the quoted text is what to look for, hence the value; for the other
            // verbs it names the element.
            if (kind == ClauseKind::search)
                return {kind, "", std::move(quoted)};
            return {kind, std::move(quoted), ""};
        }
    // The label: the words after the last separator, without filler around them.
    const auto cut = head.find_last_of(",;:");
    // `Fill in the form: Name "Ada"` keeps only "Name", the part after the colon.
    std::string_view label = cut == std::string_view::npos ? head : head.substr(cut + 1);
    // "fill in" stands before "fill", which would otherwise go first and leave "in" in the label.
    label = stripWords(label, {"then", "and", "fill in", "fill", "enter", "set", "type"}, true);
    label = stripWords(label, {"with", "to", "as", "="}, false);
    return {ClauseKind::fill, std::string(trimPunctuation(label)), std::move(quoted)};
}

// The question in the words after the last quoted text, if they ask one.
std::optional<std::string> questionIn(std::string_view tail, bool wholeTask) {
    const std::string low = lowerCase(tail);
    // "tell me" asks a question even after other clauses; the 7 is its length.
    if (const auto at = low.find("tell me"); at != std::string::npos)
        return std::string(trimPunctuation(tail.substr(at + 7)));
    // Without "tell me", a question mark counts only when the task gave no other clause.
    if (wholeTask && trimPunctuation(tail).ends_with('?'))
        return std::string(trimPunctuation(tail));
    if (wholeTask && low.find('?') != std::string::npos)
        return std::string(trimPunctuation(tail));
    return std::nullopt;
}

} // namespace

std::vector<Clause> parseTask(std::string_view task) {
    std::vector<Clause> clauses;
    std::size_t at = 0;
    for (;;) {
        // `Name "Ada", then press "Save" and tell me the total` gives a fill of Name with Ada, a
        // press of Save and the question "the total".
        const auto open = task.find('"', at);
        const auto close = open == std::string_view::npos ? open : task.find('"', open + 1);
        // A quote without a partner ends the loop, and the text from there on is left for
        // questionIn.
        if (close == std::string_view::npos)
            break;
        Clause clause =
            clauseOf(task.substr(at, open - at), std::string(task.substr(open + 1, close - open - 1)));
        // A quoted text with neither a verb nor a label before it names no field, so it is
        // dropped.
        if (clause.kind != ClauseKind::fill || !clause.label.empty())
            clauses.push_back(std::move(clause));
        at = close + 1;
    }
    // A bare "tell me" leaves an empty question, which adds no clause.
    if (auto question = questionIn(task.substr(at), clauses.empty()); question && !question->empty())
        clauses.push_back({ClauseKind::question, "", std::move(*question)});
    return clauses;
}

std::string clauseRequest(const Clause& clause) {
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    switch (clause.kind) {
    case ClauseKind::fill:
        return clause.label + " " + quoted(clause.value);
    case ClauseKind::tick:
        return "tick " + quoted(clause.label);
    case ClauseKind::choose:
        return "choose " + quoted(clause.label);
    case ClauseKind::press:
        return "press " + quoted(clause.label);
    case ClauseKind::open:
        return "open " + quoted(clause.label);
    case ClauseKind::search:
        return "search for " + quoted(clause.value);
    case ClauseKind::question:
        // The leading "tell me" lets parseTask recognise the question even when it has no question
        // mark.
        return "tell me " + clause.value;
    }
    return {};
}

// A search does not count, although it carries a value.
bool setsValue(const Clause& clause) {
    return clause.kind == ClauseKind::fill || clause.kind == ClauseKind::tick ||
           clause.kind == ClauseKind::choose;
}

} // namespace kv::test::stub
