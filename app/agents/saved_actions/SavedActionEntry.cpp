/*
 * Builds the shared, read-only entries of saved actions and puts lists of them in order. The title
 * keys are worked out once in make, and with carries them over to a changed record. lowerCased
 * also folds the query in SavedActionMatching.cpp, so titles and queries are compared under the
 * same rules.
 */
#include "app/agents/saved_actions/SavedActionEntry.h"

#include "platform/core/Graphemes.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace kv::app {

std::shared_ptr<const SavedActionEntry> SavedActionEntry::make(SavedAction action) {
    auto entry = std::make_shared<SavedActionEntry>();
    // Both keys must be taken before action is moved into the entry. The length counts the
    // original title, as lower-casing can change a text's length.
    entry->lowerTitle = lowerCased(action.title);
    entry->titleLength = platform::graphemeCount(action.title);
    entry->action = std::move(action);
    return entry;
}

std::shared_ptr<const SavedActionEntry> SavedActionEntry::with(SavedAction changed) const {
    auto entry = std::make_shared<SavedActionEntry>(*this);
    entry->action = std::move(changed);
    return entry;
}

std::string lowerCased(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text)
        ascii = ascii && c < 0x80;
    std::string out;
    // Pure ASCII needs no ICU; the root locale gives the same result for these letters.
    if (ascii) {
        out.assign(text);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return out;
    }
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    unicode.toUTF8String(out);
    return out;
}

void sortSavedActions(SavedActionList& actions) {
    std::stable_sort(actions.begin(), actions.end(), [](const SavedActionRef& a, const SavedActionRef& b) {
        // Score only breaks rating ties: rating 1 with score 0.1 comes before rating 0 with score
        // 0.9.
        if (a->action.rating != b->action.rating)
            return a->action.rating > b->action.rating;
        if (a->action.score != b->action.score)
            return a->action.score > b->action.score;
        return a->action.date > b->action.date;
    });
}

} // namespace kv::app
