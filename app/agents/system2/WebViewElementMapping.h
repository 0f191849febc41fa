#pragma once
// The numbered element boxes of one step of the computer-use agent: the accessibility walk's boxes
// first, then the page's aria-hidden interactive elements, and the same boxes brought into web-view
// coordinates for the reply's hit test.

#include "app/agents/system2/ComputerUseReply.h"
#include "app/control/BrowserBoundingBox.h"
#include "platform/core/Geometry.h"

#include <cstdint>
#include <map>
#include <vector>

namespace kv::app {

using ElementMapping = std::map<std::int64_t, BrowserBoundingBox>;

// Stores the page boxes in order under the numbers after the largest one stored (from 0 when the
// mapping is empty), so a gap in the walk's numbers never lets a page box replace an element box.
void appendPageBoxes(ElementMapping& mapping, std::vector<BrowserBoundingBox> pageBoxes);

// Where a step's boxes are measured from: the web view's top-left corner on the screen and the page's
// scroll offset.
struct WebViewPlacement {
    platform::Point screenOrigin;
    platform::Point scrollOffset;
};

// Element boxes (screen frames) move by the web view's origin unless they carry their web-view
// frame; page boxes (page rectangles) move by the scroll offset.
WebViewBoxes webViewBoxes(const ElementMapping& mapping, WebViewPlacement placement);

} // namespace kv::app
