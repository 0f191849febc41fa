#pragma once
// What a task typed into the chat asks, as the stub's model understands it: the clauses of a small
// grammar of quoted words. `Name "Grace Hopper"` fills the field labelled Name; `tick "X"` ticks a
// checkbox, `choose "X"` picks a radio button, `press "X"` / `click "X"` presses a button, `open "X"`
// follows a link, `search for "X"` searches the page; words after "tell me" (or a question mark) are
// a question about the page. Separators (commas, "then", "and") and leading filler ("Fill in the
// form:") are skipped.

#include <string>
#include <string_view>
#include <vector>

namespace kv::test::stub {

enum class ClauseKind { fill, tick, choose, press, open, search, question };

struct Clause {
    ClauseKind kind = ClauseKind::fill;
    std::string label; // the element's words (fill, tick, choose, press, open)
    std::string value; // what goes in (fill, search) or the question's words
    bool operator==(const Clause&) const = default;
};

std::vector<Clause> parseTask(std::string_view task);

// The clause as a request of its own, in the same grammar (`Name "Grace Hopper"`, `press "Book visit"`).
std::string clauseRequest(const Clause& clause);

// Whether a clause sets a value on the page (fill, tick, choose), rather than moving it on.
bool setsValue(const Clause& clause);

} // namespace kv::test::stub
