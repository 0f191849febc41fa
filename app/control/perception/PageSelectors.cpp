/*
 * Finds the CSS selectors for an accessibility element by letting its box compete with the page's
 * boxes in the overlap filter. pageSelectorsOf gathers the frames and page boxes, and
 * selectorsMatching merges them and reads the answer from whichever box survived.
 */
#include "app/control/perception/PageSelectors.h"

#include "app/control/FilterOverlappingBoxes.h"
#include "app/control/perception/InteractiveElementBoxes.h"

#include <algorithm>

namespace kv::app {

namespace {

constexpr double overlapThreshold = 0.2;
constexpr double pixelDifference = 5.0;

} // namespace

std::vector<std::string> selectorsMatching(const platform::Rect& elementFrame,
                                           const std::vector<BrowserBoundingBox>& pageBoxes) {
    // The element's box is recognised after filtering by its UIElement type, not its position, so
    // no page box may carry that type.
    std::vector<BrowserBoundingBox> boxes;
    boxes.reserve(pageBoxes.size() + 1);
    boxes.emplace_back(ElementType::UIElement, elementFrame, "element", BoxColor::greenColor());
    boxes.insert(boxes.end(), pageBoxes.begin(), pageBoxes.end());
    const auto kept = filterOverlappingHTMLBoxes(boxes, overlapThreshold, pixelDifference);
    const auto own = std::find_if(kept.begin(), kept.end(), [](const BrowserBoundingBox& box) {
        return box.type == ElementType::UIElement;
    });
    // A surviving element box settles the answer even when it collected no selectors.
    if (own != kept.end())
        return own->selectors;
    // A page box held the element and took its place: the innermost one that holds it.
    const BrowserBoundingBox* holder = nullptr;
    // Of boxes with equal area the first one stays, as the comparison is strict.
    for (const auto& box : kept)
        if (box.frame.contains(elementFrame) &&
            (!holder ||
             box.frame.width() * box.frame.height() < holder->frame.width() * holder->frame.height()))
            holder = &box;
    return holder ? holder->selectors : std::vector<std::string>{};
}

std::vector<std::string> pageSelectorsOf(ControlledTab& tab, const agent::UIElement& element) {
    const auto browserTab = tab.browserTab();
    const auto webView = tab.webViewElement();
    const auto webFrame = webView ? webView->frame() : std::nullopt;
    const auto frame = element.frame();
    // Checked before the page is read, so a missing frame costs no script call.
    if (!browserTab || !webFrame || !frame)
        return {};
    // Moves the frame to the web view's origin: with the view at (200, 120), an element at (350,
    // 400) becomes (150, 280).
    return selectorsMatching(frame->offsetBy(-webFrame->minX(), -webFrame->minY()),
                             findInteractiveElementBoxes(browserTab));
}

} // namespace kv::app
