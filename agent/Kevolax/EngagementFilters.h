#pragma once
// Filters that reduce a window's element tree to what a person could see and use: the elements
// inside a region (branches that leave it are pruned), the elements likely to be engaged, every
// element of the region ranked by engagement, and the replacement of elements hidden under a
// covering group by that group.
//
// The frame of an element is its `frame` (override, snapshot, live). An element lies in a region
// when its frame has positive width and height and the region holds the frame's midpoint. Walks
// are pre-order and bounded (cycle guard, depth and node caps); the two messages of the filters go
// to standard output.

#include "agent/Core/PerceptionConfig.h"
#include "agent/element/UIElement.h"

#include <utility>
#include <vector>

namespace kv::agent {

// Region mode: appends element and walks its children while they lie in region (threshold not
// consulted). Engagement mode: appends every element whose engagement probability reaches the
// threshold and prints "removed by engagement: <overall description>" for the others; the whole
// subtree is visited and frames are not read.
void collectEngagedElements(const UIElement& element, bool regionMode, std::vector<UIElement>& into,
                            const Rect& region, float threshold);

namespace Kevolax {

// The elements inside the root's frame, pre-order, root first; without a root frame prints
// "Root has not frame" and gives an empty list. Call it off the main thread.
std::vector<UIElement> getAllVisibleElements(const UIElement& root);
// collectEngagedElements from the root with the root's frame as region and the configuration's
// PruningEngagementProbability as threshold; empty without a root frame.
std::vector<UIElement> getAllElementsPruned(const UIElement& root, const PerceptionConfig& config,
                                            bool visibleOnly);
// Every element of the subtree that lies in the root's frame, with its engagement probability,
// highest first (equal ones in walk order). Elements outside are skipped, their children still
// visited.
std::vector<std::pair<UIElement, float>> getAllElementswithEngagementScore(const UIElement& root);
// The elements that are not hidden under a covering group (one with at least two children, hit at
// an element's frame midpoint), followed by each such group whose engagement probability reaches
// the threshold, in the order found. Empty when there is no main screen. Call it off the main
// thread.
std::vector<UIElement> updateCoveredElement(const std::vector<UIElement>& elements,
                                            const PerceptionConfig& config);

} // namespace Kevolax
} // namespace kv::agent
