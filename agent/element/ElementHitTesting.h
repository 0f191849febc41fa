#pragma once
// Questions about an element that the tree does not answer directly: is it visible at its centre,
// where can it be clicked, how likely is a person to use it, and which elements surround it.
// Hit tests go through the system-wide element of the element's backend. Nothing here fails:
// failed reads count as absent or false.

#include "agent/element/AncestorChain.h"
#include "agent/element/UIElement.h"

#include <functional>
#include <optional>
#include <vector>

namespace kv::agent {

// This element is a proper ancestor of other (parent chain of other, cycle-guarded).
bool isAncestor(const UIElement& element, const UIElement& other);
// The same on-screen element: equal handles, or (a toolkit that hands out a new object for an item of
// a view on every read, as Qt's item views do for their cells) an element of the same application with
// the same parent, role, frame and name.
bool sameElement(const UIElement& a, const UIElement& b);
// An item of a list: content it does not contain is drawn beside it (a flyout submenu), not clipped.
bool isListItem(const UIElement& box);
// The hit element at the frame's midpoint is this element, a descendant of it, or an ancestor with
// the midpoint inside every container between the two (one outside clipped the element away).
bool certainlyVisible(const UIElement& element);
// What a hit test found at a point. Pointer moves land on whole pixels, and a hit test tests the
// pixel a press aimed at its point lands on: one made at another point of the same pixel answers for
// it while nothing has moved, scrolled or been pressed since.
struct HitAt {
    Point point;
    UIElement element;

    bool answersAt(Point p) const;
};
// The same for the chain's element, reading its parents through the chain, at the frame given (as
// the caller read it just now) or at the one read here when none is given. With `hit` given, a hit
// test it holds that answers at the frame's midpoint is used instead of a new one, and the hit test
// used is left there.
bool certainlyVisible(AncestorChain& chain, std::optional<Rect> frame = std::nullopt,
                      std::optional<HitAt>* hit = nullptr);
// Up to five random points inside the frame; the first whose hit element shows this element there
// as certainlyVisible judges it. Absent for a missing or non-finite frame. `uniform` draws from [lo, hi].
std::optional<Point> clickablePoint(const UIElement& element,
                                    const std::function<double(double lo, double hi)>& uniform = {});
// 0 for windows, 0.2 for groups, 0.9 for clickable elements, 0 for other roles, 0.5 without role.
float engagementProbability(const UIElement& element);
// The live actions include AXPress.
bool isClickable(const UIElement& element);
bool hasNoDescTitleValue(const UIElement& element);
// The parent's children other than this very handle object.
std::vector<UIElement> siblings(const UIElement& element);
// Nearest first.
std::vector<UIElement> ancestors(const UIElement& element);
// Pre-order, bounded.
std::vector<UIElement> descendants(const UIElement& element);

} // namespace kv::agent
