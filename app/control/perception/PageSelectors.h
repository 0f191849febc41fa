#pragma once
// The CSS selectors of the page elements that an accessibility element stands for: the page's
// interactive-element boxes merged with the element's own box by the overlap filter that the
// set-of-marks observation uses (threshold 0.2, 5 pixels), so the element's box collects the
// selectors of the page boxes it holds, or a page box holding the element gives its own.

#include "agent/element/UIElement.h"
#include "app/control/BrowserBoundingBox.h"
#include "app/control/controllers/ControlledTab.h"

#include <string>
#include <vector>

namespace kv::app {

// elementFrame in web-view points, as the page boxes are.
std::vector<std::string> selectorsMatching(const platform::Rect& elementFrame,
                                           const std::vector<BrowserBoundingBox>& pageBoxes);

// Reads the tab's page (waits for its script): a worker's call. None for a tab that is not a
// browser tab, an element without a frame or a page without a matching element.
std::vector<std::string> pageSelectorsOf(ControlledTab& tab, const agent::UIElement& element);

} // namespace kv::app
