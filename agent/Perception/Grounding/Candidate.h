#pragma once
// One scored element of a concept search.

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
    // The element's own label (title, description, value or placeholder) is the concept itself,
    // not a longer text that contains its words.
    bool exactLabel = false;

    // "Candidate(desc: ..., score: ..., distance: ..., distToAnchor: ..., x: ..., y: ..., frame: ...)".
    std::string printedForm() const;
};

} // namespace kv::agent
