/*
 * Thins out page boxes: where two overlap enough and one contains the other, the contained one is
 * dropped and selectors are passed to the container. OverlapMerge holds the state of a run and
 * decides pair by pair in visit. The two drivers differ in the pairs they offer: one goes through
 * them all, the other asks a BoxGrid for likely partners. The order of visits matters, because a
 * removed box takes no further part.
 */
#include "app/control/FilterOverlappingBoxes.h"

#include "app/control/BoxGrid.h"
#include "app/services/Logger.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

namespace {

using platform::Rect;

std::string selectorsText(const std::vector<std::string>& selectors) {
    std::string text = "[";
    for (std::size_t k = 0; k < selectors.size(); ++k)
        text += (k ? ", \"" : "\"") + selectors[k] + "\"";
    return text + "]";
}

std::string boxText(const BrowserBoundingBox& box) {
    return "{frame " + platform::toString(box.frame) + " | description " + box.description + "}";
}

// A frame's edges and sizes, worked out once: the pair tests run on every pair.
struct Extent {
    double x0, y0, x1, y1, width, height, area;

    explicit Extent(const Rect& r)
        : x0(r.minX()), y0(r.minY()), x1(r.maxX()), y1(r.maxY()), width(r.width()), height(r.height()),
          area(r.width() * r.height()) {}

    // Shared edges count as inside, so equal frames contain each other.
    bool contains(const Extent& o) const { return o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1; }
    // The area both cover; 0 when they do not overlap (touching edges do not).
    double sharedArea(const Extent& o) const {
        // Negating the whole test makes a NaN edge count as no overlap.
        if (!(x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1))
            return 0;
        return (std::min(x1, o.x1) - std::max(x0, o.x0)) * (std::min(y1, o.y1) - std::max(y0, o.y0));
    }
};

// The passes of the filter. Outer box i meets the inner boxes j that a caller offers, in ascending
// order; the caller may leave out any j that cannot overlap i.
class OverlapMerge {
public:
    // The input is kept by reference and must outlive this object. One index serves the input,
    // extents, working copies and removal flags; merging changes selectors but not frames, so the
    // extents stay right.
    OverlapMerge(const std::vector<BrowserBoundingBox>& input, double threshold, double pixelDifference)
        : input_(input), working_(input), removed_(input.size(), false), threshold_(threshold),
          pixelDifference_(pixelDifference), areaTest_(threshold >= 0 && threshold <= 1) {
        extents_.reserve(input.size());
        for (const auto& box : input)
            extents_.emplace_back(box.frame);
    }

    bool removed(std::size_t k) const { return removed_[k]; }

    // One step of pass i; false when the pass ends (box i was absorbed).
    bool visit(std::size_t i, std::size_t j) {
        // A box contains itself, so without the first test it could absorb and remove itself.
        if (j == i || removed_[j])
            return true;
        const Extent& frame1 = extents_[i];
        const Extent& frame2 = extents_[j];
        if (!overlaps(frame1, frame2))
            return true;
        const BrowserBoundingBox& box1 = input_[i];
        const BrowserBoundingBox& box2 = working_[j];
        // Asking first spares building the texts for each overlapping pair when debug logging is
        // off.
        if (logger_detail::wanted(LogLevel::debug))
            Logger::debug("Boxes with area overlap > " + platform::formatDouble(threshold_) +
                          " or pixel diff > " + platform::formatDouble(pixelDifference_) + ":\n" +
                          boxText(box1) + "\n" + boxText(box2));
        // Tested first, so of two equal frames the box of the current pass stays and the other
        // goes.
        if (frame1.contains(frame2)) {
            auto& into = working_[i].selectors;
            into.insert(into.end(), box2.selectors.begin(), box2.selectors.end());
            removed_[j] = true;
            if (logger_detail::wanted(LogLevel::debug))
                Logger::debug("Assigned selectors " + selectorsText(working_[j].selectors) + " to box1 {" +
                              working_[i].description + "}");
            return true;
        }
        if (frame2.contains(frame1)) {
            auto& into = working_[j].selectors;
            into.insert(into.end(), box1.selectors.begin(), box1.selectors.end());
            removed_[i] = true;
            if (logger_detail::wanted(LogLevel::debug))
                Logger::debug("Assigned selectors " + selectorsText(working_[i].selectors) + " to box2 {" +
                              working_[j].description + "}");
            // Box i is gone, so the rest of its pass must not merge anything more into it.
            return false;
        }
        // Overlap without containment removes neither: at a pixel difference of 5, frames of 100
        // by 20 at 10, 10 and 100 by 60 at 13, 12 match by corner and width, yet both stay.
        return true;
    }

    // Moves the boxes out of the working list in input order, so the object is spent afterwards.
    std::vector<BrowserBoundingBox> survivors() && {
        std::vector<BrowserBoundingBox> out;
        for (std::size_t k = 0; k < working_.size(); ++k)
            if (!removed_[k])
                out.push_back(std::move(working_[k]));
        return out;
    }

private:
    bool overlaps(const Extent& a, const Extent& b) const {
        if (areaTest_) {
            // The share is taken of the larger area: a 50 by 100 box inside a 100 by 100 one gives
            // 5000 / 10000 = 0.5. Requiring a positive shared area keeps a threshold of 0 from
            // matching boxes that lie apart.
            const double shared = a.sharedArea(b);
            if (shared > 0 && shared / std::max(a.area, b.area) >= threshold_)
                return true;
        } else {
            Logger::debug("Threshold must be between 0 and 1");
        }
        // A negative pixel difference makes this false for each pair, as the distances are never
        // below 0.
        return std::abs(a.x0 - b.x0) <= pixelDifference_ && std::abs(a.y0 - b.y0) <= pixelDifference_ &&
               (std::abs(a.width - b.width) <= pixelDifference_ ||
                std::abs(a.height - b.height) <= pixelDifference_);
    }

    const std::vector<BrowserBoundingBox>& input_;
    std::vector<Extent> extents_;
    std::vector<BrowserBoundingBox> working_;
    std::vector<bool> removed_;
    double threshold_;
    double pixelDifference_;
    bool areaTest_;
};

} // namespace

std::vector<BrowserBoundingBox> filterOverlappingHTMLBoxes(const std::vector<BrowserBoundingBox>& boxes,
                                                           double threshold, double pixelDifference) {
    // A NaN threshold fails this check too and takes the full scan.
    if (threshold >= 0 && threshold <= 1)
        return filterOverlappingHTMLBoxesIndexed(boxes, threshold, pixelDifference);
    return filterOverlappingHTMLBoxesEveryPair(boxes, threshold, pixelDifference);
}

std::vector<BrowserBoundingBox>
filterOverlappingHTMLBoxesEveryPair(const std::vector<BrowserBoundingBox>& boxes, double threshold,
                                    double pixelDifference) {
    Logger::debug("Filtering overlapping html boxes.");
    OverlapMerge merge(boxes, threshold, pixelDifference);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (merge.removed(i))
            continue;
        for (std::size_t j = 0; j < boxes.size(); ++j)
            if (!merge.visit(i, j))
                break;
    }
    return std::move(merge).survivors();
}

std::vector<BrowserBoundingBox>
filterOverlappingHTMLBoxesIndexed(const std::vector<BrowserBoundingBox>& boxes, double threshold,
                                  double pixelDifference) {
    Logger::debug("Filtering overlapping html boxes.");
    OverlapMerge merge(boxes, threshold, pixelDifference);
    std::vector<Rect> frames;
    frames.reserve(boxes.size());
    for (const auto& box : boxes)
        frames.push_back(box.frame);
    // The corner reach equals the pixel difference, so the grid looks for the same near corners
    // that overlaps accepts.
    const BoxGrid grid(frames, pixelDifference);
    const bool areaTest = threshold >= 0 && threshold <= 1;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (merge.removed(i))
            continue;
        grid.candidates(i, areaTest ? BoxGrid::Reach::overlapOrCorner : BoxGrid::Reach::cornerOnly,
                        candidates);
        // Candidates come in ascending order, as in the full scan; the order can decide which box
        // absorbs which.
        for (std::size_t j : candidates)
            if (!merge.visit(i, j))
                break;
    }
    return std::move(merge).survivors();
}

} // namespace kv::app
