/*
 * Orders candidates by how well they answer the concept and keeps only the top group.
 * keepBestRanked compares rank fields that must already be set on each candidate;
 * actionabilityOfRole and sameLabel are the tests on a role or a label that can supply such
 * values.
 */
#include "agent/Perception/Grounding/CandidateRank.h"

#include "agent/Perception/Grounding/Candidate.h"
#include "agent/Utilities/StringUtilities.h"

#include <algorithm>
#include <tuple>

namespace kv::agent {

namespace {

// Tuples compare from left to right, so a later field counts only on a tie in the earlier ones;
// this relies on the enums being declared weakest first.
auto rankOf(const Candidate& c) {
    return std::make_tuple(int(c.nameMatch), int(c.actionability), int(c.wordUse));
}

// Lower-cased words separated by single blanks.
std::string collapsedWords(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            // A blank is only noted here and written before the next word, so leading and trailing
            // blanks vanish: " Postal  code " gives "postal code".
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += ch;
    }
    return unicodeLowercased(out);
}

} // namespace

Actionability actionabilityOfRole(std::string_view axRole, std::string_view axSubrole) {
    if (axSubrole == "AXListItem")
        return Actionability::control;
    static constexpr std::string_view kControls[] = {
        "AXButton",      "AXLink",        "AXTextField",   "AXTextArea",           "AXCheckBox",
        "AXRadioButton", "AXPopUpButton", "AXComboBox",    "AXMenuButton",         "AXMenuItem",
        "AXMenuBarItem", "AXSlider",      "AXIncrementor", "AXDisclosureTriangle", "AXTab",
        "AXColorWell",   "AXSearchField", "AXDockItem",
    };
    return std::find(std::begin(kControls), std::end(kControls), axRole) != std::end(kControls)
               ? Actionability::control
               : Actionability::content;
}

bool sameLabel(std::string_view label, std::string_view conceptText) {
    const std::string wanted = collapsedWords(conceptText);
    // An empty or all-blank concept matches nothing, not even an empty label.
    return !wanted.empty() && collapsedWords(label) == wanted;
}

std::vector<Candidate> keepBestRanked(std::vector<Candidate> candidates) {
    if (candidates.empty())
        return candidates;
    // Held as a tuple of plain numbers, so erasing elements below cannot disturb it.
    const auto best = rankOf(
        *std::max_element(candidates.begin(), candidates.end(),
                          [](const Candidate& a, const Candidate& b) { return rankOf(a) < rankOf(b); }));
    std::erase_if(candidates, [&](const Candidate& c) { return rankOf(c) != best; });
    return candidates;
}

} // namespace kv::agent
