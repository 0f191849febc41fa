#pragma once
// Merging of overlapping page-element boxes before they are numbered.
//
// Every pair of boxes is compared in input order. A pair overlaps when the shared area divided by
// the larger box's area is at least `threshold` (only while the threshold lies in 0...1; otherwise
// each compared pair logs "Threshold must be between 0 and 1"), or when their left and top edges lie
// within `pixelDifference` of each other and their widths or their heights do. Of an overlapping
// pair where one box contains the other (equal frames count), the outer one absorbs the inner one's
// selectors and the inner one is dropped; otherwise both stay. The outcome depends on the order:
// when an inner box comes first, the box containing it takes the inner box's selectors as they
// stood in the input (not those the inner box absorbed meanwhile) and the inner box's pass ends.
//
// Survivors keep their input order; frames, descriptions, ids and colours never change.

#include "app/control/BrowserBoundingBox.h"

#include <vector>

namespace kv::app {

// The filter as the observations run it: through the grid below while the threshold lies in 0...1,
// else every pair (so that each compared pair logs the threshold line). Results and log lines are
// those of filterOverlappingHTMLBoxesEveryPair.
std::vector<BrowserBoundingBox> filterOverlappingHTMLBoxes(const std::vector<BrowserBoundingBox>& boxes,
                                                           double threshold, double pixelDifference);

// Compares every pair, in order (quadratic in the number of boxes): the reference.
std::vector<BrowserBoundingBox>
filterOverlappingHTMLBoxesEveryPair(const std::vector<BrowserBoundingBox>& boxes, double threshold,
                                    double pixelDifference);

// The same result through a grid over the boxes: each box is compared only with the boxes it can
// overlap, in the same order, so pairs that merge log the same lines; with a threshold outside 0...1
// it logs the threshold line only for the pairs it compares.
std::vector<BrowserBoundingBox>
filterOverlappingHTMLBoxesIndexed(const std::vector<BrowserBoundingBox>& boxes, double threshold,
                                  double pixelDifference);

} // namespace kv::app
