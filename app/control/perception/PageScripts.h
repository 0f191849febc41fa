#pragma once
// The fixed programs that look into a page. Each is the body of a function that the web view calls
// with named arguments (never page or model text spliced into the source); its return value comes
// back as JSON.

#include <string>
#include <string_view>

namespace kv::app::pagescripts {

// The 17 selectors of elements a user can act on, joined by comma and blank.
const std::string& interactiveElementSelectors();
// Marks an element hidden from assistive technology.
inline constexpr std::string_view ariaHiddenAttributeSelector = R"([aria-hidden="true"])";

// The interactive selectors, each followed directly by the aria-hidden attribute selector when
// onlyAriaHidden, joined by comma and blank.
std::string combinedSelector(bool onlyAriaHidden);

// Per element of the document, [description, left, top, width, height] in the visible area.
extern const std::string_view elementDescriptions;
// Per element of the document, [id, class, aria-label, left, top, width, height]; absent attributes
// are null.
extern const std::string_view simpleElements;
// Per element marked aria-hidden itself: {x, y, width, height, selector} in page coordinates.
extern const std::string_view ariaHiddenElements;
// Argument `selector`: per element matching it, once each, the same records as ariaHiddenElements.
extern const std::string_view elementBoxes;
// [scrollWidth, scrollHeight] of the body.
extern const std::string_view pageScrollSize;
// [scrollX, scrollY] of the window.
extern const std::string_view pageScrollOffset;

} // namespace kv::app::pagescripts
