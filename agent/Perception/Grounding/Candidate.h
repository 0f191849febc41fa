#pragma once
// One scored element of a concept search.

#include "agent/Perception/Grounding/CandidateRank.h"
#include "agent/element/UIElement.h"

#include <limits>
#include <optional>
#include <string>

namespace kv::agent {

// Where a concept search found an element.
enum class CandidateOrigin {
    focusedWindow, // the walk of the front application's focused (active) window
    dock,          // the dock application
    aroundPointer, // the group under the pointer, which may lie in a window behind the focused one
};

struct Candidate {
    UIElement elem;
    double score = 0;
    std::string desc; // the text that was scored
    // From the pointer to the frame's centre; +inf without frame.
    double distance = std::numeric_limits<double>::infinity();
    // Between the centres of the frame and the anchor's frame; +inf without anchor or anchor frame.
    std::optional<double> distToAnchor = std::numeric_limits<double>::infinity();
    double x = 0, y = 0; // centre of the frame
    std::optional<Rect> frame;
    // Laid out on screen; absent when the backend does not tell.
    std::optional<bool> showing;
    CandidateOrigin origin = CandidateOrigin::focusedWindow;
    // Whether the element's own label is the concept, holds its words, or only its context does;
    // whether it is a control, and whether a text only quotes the concept. Selection keeps the best-ranked
    // candidates (CandidateRank.h).
    NameMatch nameMatch = NameMatch::ownWords;
    Actionability actionability = Actionability::content;
    WordUse wordUse = WordUse::used;

    // "Candidate(desc: ..., score: ..., distance: ..., distToAnchor: ..., x: ..., y: ..., frame: ...)".
    std::string printedForm() const;
};

} // namespace kv::agent
