#pragma once
// Set of marks: element boxes drawn onto a screenshot, each outlined in its colour, optionally with
// its description under it and its number in a black label beside its top-left corner.

#include "agent/Kevolax/BoundingBox.h"
#include "platform/core/Image.h"

#include <vector>

namespace kv::agent {

struct BoxAnnotation {
    bool showDescription = false;
    bool showId = true;
    // The number of the first box without an intId; each further one gets the next number, and
    // boxes with their own intId do not advance the count.
    long long startId = 0;
};

// Box frames are in the image's pixels (top-left origin). The label sits left of the box's top-left
// corner, half its height above that corner; at the left edge it moves to the box's right side, and
// when it would leave the top edge it moves down to the box's lower edge. Labels use "Sans 12" in
// white. The source image is not changed.
platform::Image annotateWithBoundingBoxes(const platform::Image& image, const std::vector<BoundingBox>& boxes,
                                          const BoxAnnotation& options = {});

} // namespace kv::agent
