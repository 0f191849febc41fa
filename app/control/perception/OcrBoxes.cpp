/*
 * Turns recognised text lines into red boxes in web-view coordinates, scaling each rectangle and
 * flipping its vertical axis.
 */
#include "app/control/perception/OcrBoxes.h"

namespace kv::app {

std::vector<BrowserBoundingBox> ocrBoxes(const std::vector<platform::RecognizedText>& lines,
                                         platform::Size webView) {
    std::vector<BrowserBoundingBox> boxes;
    for (const auto& line : lines) {
        if (line.text.empty())
            continue;
        // Origin and size as given: differences of corners would lose the last digits.
        const platform::Rect& n = line.boundingBox;
        // The upper edge counted from the bottom: y 0.7 and height 0.1 give 0.8, so in a view 500
        // high the frame starts at y 100.
        const double top = n.origin.y + n.size.height;
        const platform::Rect frame(n.origin.x * webView.width, webView.height * (1 - top),
                                   n.size.width * webView.width, n.size.height * webView.height);
        boxes.emplace_back(ElementType::OCR, frame, line.text, BoxColor::redColor());
    }
    return boxes;
}

} // namespace kv::app
