#pragma once
// One saved action as the saved-action manager holds it: the record, shared and never changed in
// place, with what matching reads of its title worked out once (the title in lower case and its
// length in user-perceived characters). A change of a record replaces the entry.

#include "app/services/server/SavedAction.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct SavedActionEntry {
    SavedAction action;
    std::string lowerTitle;
    std::size_t titleLength = 0;

    static std::shared_ptr<const SavedActionEntry> make(SavedAction action);
    // A new entry with the same title keys and a changed record (the title must stay the same).
    std::shared_ptr<const SavedActionEntry> with(SavedAction changed) const;
};

using SavedActionRef = std::shared_ptr<const SavedActionEntry>;
using SavedActionList = std::vector<SavedActionRef>;

// Unicode lower case without a locale's special rules.
std::string lowerCased(std::string_view text);

// Saved-action order: higher rating first, then higher score, then newer date; a stable sort.
void sortSavedActions(SavedActionList& actions);

} // namespace kv::app
