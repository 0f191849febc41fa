/*
 * Gives page boxes their numbers and converts the stored boxes to web-view rectangles under
 * unchanged numbers, so a number names the same box before and after conversion.
 */
#include "app/agents/system2/WebViewElementMapping.h"

namespace kv::app {

void appendPageBoxes(ElementMapping& mapping, std::vector<BrowserBoundingBox> pageBoxes) {
    // Keys 0, 1 and 4 make the first page box 5.
    std::int64_t next = mapping.empty() ? 0 : mapping.rbegin()->first + 1;
    for (auto& box : pageBoxes)
        mapping.insert_or_assign(next++, std::move(box));
}

WebViewBoxes webViewBoxes(const ElementMapping& mapping, WebViewPlacement placement) {
    WebViewBoxes boxes;
    for (const auto& [number, box] : mapping) {
        platform::Rect frame = box.frame;
        if (box.element) {
            if (box.frameWebViewCoordinates) {
                frame = *box.frameWebViewCoordinates;
            } else {
                // A screen x of 140 with the web view at 100 becomes 40.
                frame.origin.x -= placement.screenOrigin.x;
                frame.origin.y -= placement.screenOrigin.y;
            }
        } else {
            frame.origin.x -= placement.scrollOffset.x;
            frame.origin.y -= placement.scrollOffset.y;
        }
        boxes.emplace(number, WebViewBox{frame, box.description});
    }
    return boxes;
}

} // namespace kv::app
