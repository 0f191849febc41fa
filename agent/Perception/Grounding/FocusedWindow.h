#pragma once
// Questions around one element: is a point on it visible in the focused window (and which
// rectangle bounds the visible part), which elements surround the pointer, which elements lie in
// web content.

#include "agent/element/AncestorChain.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/UIElement.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

// (visible?, bounding region: the focused window's frame or the clipping scroll container's).
std::pair<bool, std::optional<Rect>> checkInFocusedWindow(const UIElement& element, Point point);
// The same reading the element's parents through a chain its caller keeps.
// The element's frame is the one given, as the caller read it just now, or read here when none is.
std::pair<bool, std::optional<Rect>> checkInFocusedWindow(AncestorChain& chain, Point point,
                                                          std::optional<Rect> elementFrame = std::nullopt);
// The children of the parent of the element under the pointer; empty when there is none. With
// `hit` given, the hit test made at the pointer is left there. With `reader` given (a search's memo),
// the parent and the children are read through it: those the search read already cost no call.
std::vector<UIElement>
getElemsFromGroupAroundCursor(const AgentEnvironment& environment, std::optional<HitAt>* hit = nullptr,
                              const std::shared_ptr<platform::AccessibilityBackend>& reader = nullptr);
// Every element strictly below a web area described "HTML content", pre-order.
void collectWebContentElements(const UIElement& element, bool insideWebContent, std::vector<UIElement>& into);

} // namespace kv::agent
