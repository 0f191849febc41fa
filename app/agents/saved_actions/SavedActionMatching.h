#pragma once
// Matching of saved actions against the text being typed in a query field.
//
// A candidate matches when its lower-case title holds every blank-separated word of the lower-case
// query and its rating is not negative; an empty query matches everything. Among the matches, the
// prefix matches are those whose lower-case title begins with the lower-case query and is shorter
// than the query + 20 characters; when none of them is starred, fewer than 10 were found and none
// scores 0.5 or more, the length bound is dropped. The best match is the first prefix match holding
// both the top score and the top rating of the prefix matches; there is none when no match has both.
// Characters are user-perceived characters.

#include "app/agents/saved_actions/SavedActionEntry.h"

#include <cstddef>
#include <string_view>

namespace kv::app {

struct SavedActionMatch {
    SavedActionList matched;
    SavedActionRef bestMatch;
    std::size_t prefixMatches = 0; // before widening
    std::size_t finalPrefixMatches = 0;
};

SavedActionMatch matchSavedActions(const SavedActionList& candidates, std::string_view query);

// Whether query continues previous (character by character; an empty previous and an equal query
// qualify). A character changed by what follows it (an added combining mark) does not qualify.
bool extendsQuery(std::string_view query, std::string_view previous);

} // namespace kv::app
