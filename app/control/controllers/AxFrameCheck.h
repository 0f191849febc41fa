#pragma once
// Whether an accessibility element's frame agrees with the page: the page's elements that name the
// same thing (the same DOM id, else the same aria-label or class list) are looked for, and the
// check passes when one of them lies within 20 points of the frame in place and size. It fails only
// when such elements exist and none lies there: the accessibility tree and the page disagree, and
// the real pointer would hit the wrong place.

#include "app/control/perception/SimpleElement.h"
#include "platform/core/Geometry.h"

#include <string>
#include <vector>

namespace kv::app {

// The three names of an accessibility element the page's elements are matched by (empty: unknown).
struct AxElementNames {
    std::string description;
    std::string domId;
    std::string classList; // the class names joined by single blanks
};

// The page elements that name the same thing, in page order: an element with the DOM id ends the
// collection; otherwise elements with an equal aria-label or class value.
std::vector<SimpleElement> matchingPageElements(const AxElementNames& names,
                                                const std::vector<SimpleElement>& elements);

// True when no page element names the same thing or one of them lies at the frame. Page elements
// are in web-view points; webView and frame are screen frames.
bool axFrameMatchesPage(const AxElementNames& names, const std::vector<SimpleElement>& elements,
                        const platform::Rect& webView, const platform::Rect& frame);

} // namespace kv::app
