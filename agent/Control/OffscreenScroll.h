#pragma once
// Bringing an element into view when its frame says nothing about where it is. Toolkits report the
// rows of a list that lie scrolled out of view as absent, or at absurd places (GTK 3 puts them near
// INT_MIN), so the wheel loop that follows the element's frame has nothing to follow. Such an element
// is scrolled through its scroll area instead: its place among its siblings, against the siblings that
// are visible, gives the direction and roughly the distance, and every pass measures again.

#include "agent/element/AncestorChain.h"
#include "agent/element/UIElement.h"
#include "platform/screen/ScreenCapture.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace kv::agent {

struct AgentEnvironment;

// Finite and within a million points of the origin on every edge: a frame a pointer could go to.
bool isSaneFrame(const Rect& frame);
// Sane and overlapping one of the monitors (any place when the list is empty).
bool isOnScreen(const Rect& frame, const std::vector<platform::Monitor>& monitors);
// The element's frame when it is sane.
std::optional<Rect> saneFrame(const UIElement& element);
// The monitors of the installed screen (empty when there is none).
std::vector<platform::Monitor> currentMonitors(const AgentEnvironment& environment);

// Where an element without a usable frame can be scrolled: the area whose frame shows the items, and
// the list whose children the items are.
struct ScrollContainer {
    UIElement area;
    Rect frame;       // the area's frame, the part of the screen the items scroll through
    UIElement list;   // parent of the items
    size_t itemIndex; // the element's own item (itself or an ancestor) among the list's children
};
// The closest scroll area above the element (a scroll area, a list or table whose items overflow its
// own frame, or a list or table that its parent clips), when the element lies in one and its item
// can be placed among the list's children.
std::optional<ScrollContainer> findScrollContainer(const UIElement& element);

// The part of the screen the element's scrolling ancestors show: the intersection of the frames of
// every scroll area above it and of every list or table whose items overflow it (the box that
// scrolls them). Absent when no ancestor clips the element.
std::optional<Rect> scrollingClip(const UIElement& element);
// The same from a chain the caller keeps, given the element's sane frame as read already.
std::optional<Rect> scrollingClip(AncestorChain& chain, std::optional<Rect> elementFrame);
// Whether the point lies inside what the scrolling ancestors show (always, when none clips).
bool insideScrollingClip(const UIElement& element, Point point);

struct ScrollEstimate {
    double amount = 0; // pixels; positive moves the content down (what lies above comes into view)
    // The visible items, by index, when the estimate came from them.
    std::optional<std::pair<size_t, size_t>> visibleItems;
};
// How far to scroll to bring the element's item to the middle of the area: from the element's own
// frame when it is sane, else from the nearest visible sibling and the siblings' spacing. Absent when
// no sibling is visible, or the item lies among the visible ones without a frame of its own.
std::optional<ScrollEstimate> estimateScroll(const UIElement& element, const ScrollContainer& container);

// A tab that the strip of its tab list has scrolled out of view (a notebook with more tabs than
// fit): selected through the tab list, which shows its page and scrolls the strip to it, or pressed
// through it where the list has no selection of its own. True when it was selected; false for any
// other element, a tab in view, or a tab that can neither be selected nor pressed.
bool selectTabOutOfItsStrip(const UIElement& element);

// Asks the element's application to scroll it into view (a page scrolls every box that holds it, the
// nearest first, in one request), then waits until its frame holds still. The frame once it lies on a
// monitor and inside what its scrolling ancestors show; absent when the application cannot scroll on
// request or the element still lies out of view, so that the caller turns the wheel instead.
std::optional<Rect> scrollToVisibleOnRequest(const UIElement& element);

struct ScrollIntoViewResult {
    std::optional<Rect> frame; // the element's frame once it shows in the area
    bool canceled = false;     // the user took over
};
// Scrolls the element's scroll area with the wheel until the element shows inside it, re-measuring
// after each pass; every pass turns the wheel at least one notch. Stops after 20 passes, when a pass
// moves nothing, or when no direction can be told.
ScrollIntoViewResult scrollIntoView(const UIElement& element);

} // namespace kv::agent
