/*
 * Turns a screenshot, page boxes and accessibility boxes into a labelled picture, its base-64 text
 * and a map from number to box. composeSetOfMarks filters the page boxes, numbers the survivors,
 * draws, encodes and then builds the map, so numbering has to come before both drawing and
 * mapping. For a PDF address the accessibility boxes are drawn while the map still holds the page
 * boxes. composeHighlight is a separate path that labels boxes by their map key and does not
 * encode. No state is kept between calls.
 */
#include "app/control/perception/SetOfMarks.h"

#include "app/control/perception/BoxDrawing.h"
#include "app/services/Logger.h"
#include "app/services/RunTimer.h"
#include "app/services/images/ImageCompression.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kv::app {

namespace {

// The length is compared again after compression, so a text longer than maxLength counts as a
// failure even if the compressor hands one back.
std::optional<std::string> encoded(const platform::Image& image, long long maxLength) {
    if (auto text = compressImageToBase64(image, maxLength);
        text && static_cast<long long>(text->size()) <= maxLength)
        return text;
    return std::nullopt;
}

SetOfMarksObservation failed() {
    Logger::error("Could not convert image to base64 string.");
    return {};
}

} // namespace

std::vector<BrowserBoundingBox> toVisibleArea(std::vector<BrowserBoundingBox> boxes,
                                              platform::Point scrollOffset) {
    for (auto& box : boxes) {
        box.frame = box.frame.offsetBy(-scrollOffset.x, -scrollOffset.y);
        // The web-view rectangle is optional: a box without one stays without one, and otherwise
        // both rectangles move by the same amount.
        if (box.frameWebViewCoordinates)
            box.frameWebViewCoordinates =
                box.frameWebViewCoordinates->offsetBy(-scrollOffset.x, -scrollOffset.y);
    }
    return boxes;
}

double areaOverlap(const platform::Rect& a, const platform::Rect& b) {
    const platform::Rect overlap = a.intersection(b);
    if (overlap.isEmpty())
        return 0;
    // Dividing by the larger area keeps a small box inside a big one from counting as the same
    // element: 10 x 10 inside 100 x 100 gives 100 / 10000 = 0.01.
    const double larger = std::max(a.width() * a.height(), b.width() * b.height());
    return larger > 0 ? overlap.width() * overlap.height() / larger : 0;
}

// The map is ordered, so its last key is the largest. Keys 0 and 2 give 3, and a largest key of -5
// gives -4, which is raised to 0.
long long firstPageNumber(const NumberedBoxes& accessibilityBoxes) {
    // Past the largest number, not the count: a numbering with gaps would hand out a taken number.
    return accessibilityBoxes.empty() ? 0 : std::max(accessibilityBoxes.rbegin()->first + 1, 0LL);
}

// Overlap is tried first, and the selector pass can set a number only when overlap found none. A
// matched accessibility box is not used up, so two page boxes can take the same number; numberMap
// settles that later.
void numberPageBoxes(std::vector<BrowserBoundingBox>& pageBoxes, const NumberedBoxes& accessibilityBoxes) {
    long long next = firstPageNumber(accessibilityBoxes);
    for (auto& page : pageBoxes) {
        std::optional<long long> number;
        for (const auto& [key, ax] : accessibilityBoxes) {
            if (!page.frameWebViewCoordinates || !ax.frameWebViewCoordinates) {
                Logger::debug("Input(s) are nil.");
                continue;
            }
            // The number taken is the box's id and not its key in the map; the two can differ.
            if (ax.id && areaOverlap(*page.frameWebViewCoordinates, *ax.frameWebViewCoordinates) >= 0.95) {
                number = ax.id;
                Logger::debug("ax box {" + std::to_string(*ax.id) + ": " + ax.description +
                              "} has overlap with html box {" + page.description + "}");
                break;
            }
        }
        // A box of another size for the same element (a check box whose accessible frame takes in
        // its label) is the same element when the page's selector names the element's DOM id.
        for (const auto& [key, ax] : accessibilityBoxes) {
            if (number || !ax.id || page.selectors.empty())
                break;
            if (std::find(ax.selectors.begin(), ax.selectors.end(), page.selectors.front()) !=
                ax.selectors.end())
                number = ax.id;
        }
        // next moves on only when it is used, so the fresh numbers run without gaps whatever
        // matched in between.
        page.id = number ? *number : next++;
    }
}

NumberedBoxes numberMap(const std::vector<BrowserBoundingBox>& boxes) {
    // A missing number is a value of its own in this set, so two boxes without a number count as
    // duplicates too.
    std::set<std::optional<long long>> distinct;
    for (const auto& box : boxes)
        distinct.insert(box.id);
    NumberedBoxes map;
    if (distinct.size() < boxes.size()) {
        Logger::warn("Boxes from HTML have duplicate ids.");
        for (const auto& box : boxes)
            if (box.id)
                map.emplace(*box.id, box);
        return map;
    }
    // At most one box lacks a number here, because a second one would have made the set smaller
    // than the list.
    for (const auto& box : boxes)
        map.emplace(box.id.value_or(-1), box);
    return map;
}

bool isPdfAddress(const std::optional<std::string>& address) {
    return address && address->ends_with(".pdf");
}

SetOfMarksObservation composeSetOfMarks(SetOfMarksInputs inputs, const NumberedBoxes& accessibilityBoxes,
                                        double threshold, const OverlapFilter& filter, long long maxLength) {
    Logger::debug("Number of boxes before removing overlap: " + std::to_string(inputs.pageBoxes.size()));
    std::vector<BrowserBoundingBox> boxes;
    {
        RunTimer timer("filter html boxes with overlap");
        boxes = filter(inputs.pageBoxes, threshold, setOfMarksPixelDifference);
        timer.printExecutionTime();
    }
    Logger::debug("Number of boxes after removing overlap: " + std::to_string(boxes.size()));
    // This return comes before the numbering and the PDF rule, so the picture stays plain and the
    // map empty even when there are accessibility boxes.
    if (boxes.empty()) {
        Logger::debug("No boxes after filtering. Returning screenshot without boxes.");
        if (!inputs.screenshot)
            return failed();
        // Encoding has to come before the return below, which moves the screenshot out of the
        // inputs.
        auto text = encoded(*inputs.screenshot, maxLength);
        if (!text)
            return failed();
        return {std::move(inputs.screenshot), std::move(text), {}};
    }
    Logger::debug("Boxes from HTML that do not overlap with boxes from AX will start with number " +
                  std::to_string(firstPageNumber(accessibilityBoxes)));
    {
        RunTimer timer("check html and ax box overlap");
        numberPageBoxes(boxes, accessibilityBoxes);
        timer.printExecutionTime();
    }
    RunTimer drawing("drawing SoM image");
    if (!inputs.screenshot) {
        Logger::warn("Failed to get screenshot.");
        return {};
    }
    // Drawing works on a copy, so the PDF rule can replace what is drawn while numberMap still
    // receives the page boxes.
    std::vector<BrowserBoundingBox> drawn = boxes;
    if (isPdfAddress(inputs.address)) {
        Logger::debug("Current state is a PDF. Using AX boxes for set-of-marks.");
        drawn.clear();
        for (const auto& [key, box] : accessibilityBoxes)
            drawn.push_back(box);
    }
    platform::Image picture =
        annotateImageWithBoxes(*inputs.screenshot, drawn, DrawDescriptions::off, DrawNumbers::on, 0);
    auto text = encoded(picture, maxLength);
    if (!text)
        return failed();
    Logger::debug("image base 64 length: " + std::to_string(text->size()));
    drawing.printExecutionTime();
    return {std::move(picture), std::move(text), numberMap(boxes)};
}

HighlightPicture composeHighlight(const platform::Image& picture, NumberedBoxes accessibilityBoxes,
                                  std::optional<platform::Rect> rootFrame,
                                  std::vector<BrowserBoundingBox> pageBoxes, std::string focusedElement) {
    // The result starts with the untouched picture, which is what the early return gives when
    // there is nothing to draw.
    HighlightPicture result{picture, std::move(accessibilityBoxes), std::move(focusedElement), {}};
    const long long first = static_cast<long long>(result.boxes.size());
    for (std::size_t i = 0; i < pageBoxes.size(); ++i)
        result.boxes.insert_or_assign(first + static_cast<long long>(i), std::move(pageBoxes[i]));
    for (const auto& [key, box] : result.boxes) {
        // Only the copy gets the key as its id and the shifted frame; the box in the map keeps its
        // own. With a root frame at (1000, 2000), an accessibility box at (1020, 2040) is drawn at
        // (20, 40).
        BrowserBoundingBox shown = box;
        shown.id = key;
        // Accessibility frames are on the screen; page boxes are in the web view already.
        if (rootFrame && shown.type != ElementType::HTML)
            shown.frame = shown.frame.offsetBy(-rootFrame->minX(), -rootFrame->minY());
        result.drawn.push_back(std::move(shown));
    }
    if (result.drawn.empty())
        return result;
    Logger::debug("we have " + std::to_string(result.drawn.size()) + " boxes to highlight");
    result.image = annotateImageWithColoredBoxes(picture, result.drawn, DrawDescriptions::off,
                                                 DrawNumbers::on, 0, ColoredLabel::id);
    return result;
}

} // namespace kv::app
