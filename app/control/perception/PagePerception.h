#pragma once
// What the page-perception programs tell about the page loaded in a web view: element rows, simple
// element records, aria-hidden and interactive element boxes, and a picture of the whole page.
//
// Main thread only. Each operation evaluates its program without waiting for the page to finish
// loading; the completion runs on the main thread exactly once. Errors are logged as the callers
// expect and turn into none or an empty list.

#include "app/control/BrowserBoundingBox.h"
#include "app/control/perception/SimpleElement.h"
#include "platform/core/Image.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

using BoxesCompletion = std::function<void(std::vector<BrowserBoundingBox>)>;

// Rows [description, left, top, width, height] per element of the document; none on failure (an
// evaluation error is written to standard output).
void getElementDescriptions(WebKitWebView* view, std::function<void(std::optional<nlohmann::json>)> done);
// The simple record of every element of the document, positions in the visible area.
void getSimpleElements(WebKitWebView* view,
                       std::function<void(std::optional<std::vector<SimpleElement>>)> done);
// Boxes of the elements that carry aria-hidden="true" themselves, in page coordinates.
void getAriaHiddenSelectors(WebKitWebView* view, BoxesCompletion done);
// Boxes of the interactive elements (only those carrying aria-hidden="true" themselves when
// onlyAriaHidden), one per element, in page coordinates.
void getHTMLElementBoxes(WebKitWebView* view, bool onlyAriaHidden, BoxesCompletion done);
// The page's scroll offset (window.scrollX, window.scrollY); none on failure.
void getPageScrollOffset(WebKitWebView* view, std::function<void(std::optional<platform::Point>)> done);
// A picture of the whole scrollable page at [scrollWidth, scrollHeight] of the body, taken from the
// engine's full-document region, so the live view keeps its size and place; none when the size
// program fails or the snapshot does.
void takeFullPageSnapshot(WebKitWebView* view, std::function<void(std::optional<platform::Image>)> done);

// The picture as a TIFF file; none when it cannot be encoded.
std::optional<std::vector<uint8_t>> tiffRepresentation(const platform::Image& image);

} // namespace kv::app
