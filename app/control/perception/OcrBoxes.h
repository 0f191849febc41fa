#pragma once
// Recognised text lines as element boxes of a web view: each line's normalised box (origin at the
// bottom-left) scaled to the web view's size with the origin at its top-left corner.

#include "app/control/BrowserBoundingBox.h"
#include "platform/ocr/TextRecognizer.h"

#include <vector>

namespace kv::app {

// x = left × width, y = height × (1 − top), width and height scaled; red OCR boxes described by
// their text, in the recogniser's order. A line without text gives no box.
std::vector<BrowserBoundingBox> ocrBoxes(const std::vector<platform::RecognizedText>& lines,
                                         platform::Size webView);

} // namespace kv::app
