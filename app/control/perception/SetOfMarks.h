#pragma once
// The set-of-marks observation and the highlight picture, composed from what the vision sensor has
// gathered: numbering page boxes against the caller's accessibility boxes, the number map, the
// drawing and the picture's base-64 JPEG text. Pure functions of their inputs; any thread.
//
// Every rectangle here is in web-view coordinates (origin at the top-left of the visible page):
// page boxes that a page program reports in page coordinates are moved by the scroll offset when
// they are taken in (toVisibleArea), so that the picture and the map agree with the screen.

#include "app/control/BrowserBoundingBox.h"
#include "platform/core/Image.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

inline constexpr long long setOfMarksImageLimit = 5000000;
inline constexpr double setOfMarksPixelDifference = 5.0;

using NumberedBoxes = std::map<long long, BrowserBoundingBox>;
// Merges overlapping page boxes: (boxes, area-overlap threshold, pixel difference) to survivors.
using OverlapFilter =
    std::function<std::vector<BrowserBoundingBox>(const std::vector<BrowserBoundingBox>&, double, double)>;

struct SetOfMarksObservation {
    std::optional<platform::Image> image;
    std::optional<std::string> text; // base-64 JPEG, at most setOfMarksImageLimit characters
    NumberedBoxes boxes;
};

// Page boxes moved from page to web-view coordinates by the scroll offset (frame and web-view rectangle).
std::vector<BrowserBoundingBox> toVisibleArea(std::vector<BrowserBoundingBox> boxes,
                                              platform::Point scrollOffset);

// Area of the intersection over the larger of the two areas; 0 when they do not intersect.
double areaOverlap(const platform::Rect& a, const platform::Rect& b);
// Each page box takes the number of the first accessibility box (ascending numbers) whose web-view
// rectangle overlaps its own by 0.95 or more, else of the first whose selectors hold the page box's
// first selector (the same DOM id); the others take n, n + 1, … in order, n being one past the
// largest accessibility number.
long long firstPageNumber(const NumberedBoxes& accessibilityBoxes);
void numberPageBoxes(std::vector<BrowserBoundingBox>& pageBoxes, const NumberedBoxes& accessibilityBoxes);
// Boxes under their numbers; with duplicate numbers the first box wins (with a warning) and boxes
// without a number are left out, otherwise a box without a number is held under -1.
NumberedBoxes numberMap(const std::vector<BrowserBoundingBox>& boxes);
// Whether an address text ends in ".pdf" (as written: ".PDF" does not count).
bool isPdfAddress(const std::optional<std::string>& address);

struct SetOfMarksInputs {
    std::optional<platform::Image> screenshot;
    std::vector<BrowserBoundingBox> pageBoxes; // web-view coordinates
    std::optional<std::string> address;        // of the page shown
};

SetOfMarksObservation composeSetOfMarks(SetOfMarksInputs inputs, const NumberedBoxes& accessibilityBoxes,
                                        double threshold, const OverlapFilter& filter,
                                        long long maxLength = setOfMarksImageLimit);

struct HighlightPicture {
    platform::Image image;
    NumberedBoxes boxes;
    std::string focusedElement;
    // The boxes as drawn, in ascending number, each carrying its number as id.
    std::vector<BrowserBoundingBox> drawn;
};

// The accessibility boxes (screen coordinates, moved by the root's origin when there is a root
// frame) and the page boxes (web-view coordinates) numbered after them, drawn in colour with each
// box labelled by its key in the returned map. With no box the picture is returned unchanged.
HighlightPicture composeHighlight(const platform::Image& picture, NumberedBoxes accessibilityBoxes,
                                  std::optional<platform::Rect> rootFrame,
                                  std::vector<BrowserBoundingBox> pageBoxes, std::string focusedElement);

} // namespace kv::app
