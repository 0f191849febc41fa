#pragma once
// Candidate boxes for grounding: the elements of the focused window, the dock's elements and the
// lines of text recognised on the screen; and the marking of boxes whose elements are covered by
// other interface elements.

#include "agent/Core/PerceptionConfig.h"
#include "agent/Kevolax/BoundingBox.h"

#include <vector>

namespace kv::agent {

struct AgentEnvironment;

// Proposes the boxes of the environment it was made for.
class ElementProposal {
public:
    explicit ElementProposal(const AgentEnvironment& environment) : environment_(&environment) {}

    const PerceptionConfig perceptionConfig{};

    // Boxes of every dock element with a frame; none on desktops without a dock.
    std::vector<BoundingBox> dockBoundingBoxes() const;
    // The same boxes, each covered one marked, then one red box per element of the foreign
    // subtrees found covering them (each subtree once).
    std::vector<BoundingBox> markCoveredBoxes(const std::vector<BoundingBox>& boxes) const;
    // The focused window and all its descendants that have a frame.
    std::vector<BoundingBox> focusedWindowBoxes() const;
    // Visible elements (positive size, midpoint inside the window, reached through visible
    // ancestors) whose top-left corner lies in the window.
    std::vector<BoundingBox> focusedWindowProposals() const;
    // Lines recognised (fast) on the screen under the pointer, optionally only those whose
    // midpoint lies in the focused window.
    std::vector<BoundingBox> fastOCR(bool focusedWindowOnly) const;

private:
    const AgentEnvironment* environment_;
};

} // namespace kv::agent
