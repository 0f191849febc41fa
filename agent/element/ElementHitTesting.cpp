#include "agent/element/ElementHitTesting.h"

#include "agent/Utilities/CustomLogger.h"
#include "agent/element/TreeWalk.h"

#include <glib.h>

#include <cmath>
#include <iostream>
#include <random>
#include <unordered_set>

namespace kv::agent {

namespace {

std::optional<UIElement> hitTest(const UIElement& element, double x, double y) {
    UIElement systemWide = SystemWideElement::beside(element);
    auto hit = systemWide.elementAtPosition(float(x), float(y));
    if (!hit || !*hit)
        return std::nullopt;
    return **hit;
}

// A notebook's page tab holds its page while its frame is the tab alone: the page is drawn below
// the tab, not clipped by it.
bool isPageTab(const UIElement& box) {
    return box.subrole() == std::optional<std::string>("AXTabButton");
}

// The element hit at p shows the chain's element there: it is the element, lies inside it, or is
// an ancestor that answers for it (a button for its label, a paragraph for a run of its text), and no
// container between them has clipped the element away at p. A container clips there when p lies
// outside it and the branch on the way down overflows it (an item scrolled out of its list); a branch
// it holds whole draws its own overflow beside it (a menu item's flyout), and a list item or a page
// tab clips nothing.
bool showsElementAt(AncestorChain& chain, const UIElement& hit, Point p) {
    const UIElement& element = chain.element();
    if (hit == element || isAncestor(element, hit))
        return true;
    std::optional<Rect> branch = element.frame();
    for (std::size_t step = 0;; ++step) {
        const UIElement* above = chain.at(step);
        if (!above)
            return sameElement(hit, element);
        if (*above == hit)
            return true;
        const auto frame = above->frame();
        const bool usable = frame && frame->size.width > 0 && frame->size.height > 0;
        if (usable && !frame->contains(p) && !(branch && frame->contains(*branch)) && !isListItem(*above) &&
            !isPageTab(*above))
            return false;
        if (usable)
            branch = frame;
    }
}

bool finiteRect(const Rect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height) && std::abs(r.minX()) < 1e9 && std::abs(r.minY()) < 1e9 &&
           std::abs(r.maxX()) < 1e9 && std::abs(r.maxY()) < 1e9;
}

} // namespace

bool HitAt::answersAt(Point p) const {
    return std::lround(point.x) == std::lround(p.x) && std::lround(point.y) == std::lround(p.y);
}

bool isListItem(const UIElement& box) {
    auto native = box.stringAttribute("KVNativeRole");
    return native && *native && **native == "list item";
}

bool sameElement(const UIElement& a, const UIElement& b) {
    if (a == b)
        return true;
    if (a.node().bus() != b.node().bus() || a.node().isTextRun() || b.node().isTextRun())
        return false;
    auto role = a.role();
    if (!role || role != b.role())
        return false;
    auto frame = a.liveFrame();
    if (!frame || frame != b.liveFrame())
        return false;
    if (a.title() != b.title() || a.description() != b.description())
        return false;
    auto parent = a.parent();
    return parent && parent == b.parent();
}

bool isAncestor(const UIElement& element, const UIElement& other) {
    std::unordered_set<NodeHandle, platform::NodeHandleHash> seen;
    auto current = other.parent();
    int steps = 0;
    while (current && steps++ < kMaxWalkDepth) {
        if (*current == element)
            return true;
        if (!seen.insert(current->node()).second)
            return false; // a parent cycle that does not pass through element
        current = current->parent();
    }
    return false;
}

bool certainlyVisible(const UIElement& element) {
    AncestorChain chain(element);
    return certainlyVisible(chain);
}

bool certainlyVisible(AncestorChain& chain, std::optional<Rect> frame, std::optional<HitAt>* found) {
    const UIElement& element = chain.element();
    if (!frame)
        frame = element.frame();
    if (!frame || !finiteRect(*frame))
        return false;
    std::optional<UIElement> hit;
    if (found && *found && (*found)->answersAt(frame->center()))
        hit = (*found)->element;
    else
        hit = hitTest(element, frame->midX(), frame->midY());
    if (!hit)
        return false;
    if (found)
        *found = HitAt{frame->center(), *hit};
    // The element's own handle names it in the log: describing it would read its whole ancestry.
    g_message("checkedElement: %s", hit->node().debugText().c_str());
    const std::string f = platform::toString(*frame);
    if (*hit == element) {
        std::cout << "Element " << f << " is visible" << std::endl;
        return true;
    }
    if (showsElementAt(chain, *hit, frame->center())) {
        std::cout << "Covering element has an ancestor relationship. Element " << f << " is visible."
                  << std::endl;
        return true;
    }
    std::cout << "Element " << f << " is not visible" << std::endl;
    return false;
}

std::optional<Point> clickablePoint(const UIElement& element,
                                    const std::function<double(double, double)>& uniform) {
    auto frame = element.frame();
    if (!frame || !finiteRect(*frame))
        return std::nullopt;
    thread_local std::mt19937_64 engine{std::random_device{}()};
    auto draw = [&](double lo, double hi) {
        if (uniform)
            return uniform(lo, hi);
        if (lo == hi)
            return lo;
        return std::uniform_real_distribution<double>(lo, std::nextafter(hi, INFINITY))(engine);
    };
    const std::string own = element.overallDescription();
    AncestorChain chain(element);
    // A frame far wider than tall is mostly text pushed out of the box by an indent (a close button
    // whose word is indented away): the box itself is drawn at the right end, so that is tried first.
    const bool stretched = frame->width() > 4 * frame->height();
    for (int i = 0; i < 5; ++i) {
        const bool rightEnd = stretched && i == 0;
        double x = rightEnd ? frame->maxX() - frame->height() / 2 : draw(frame->minX(), frame->maxX());
        double y = rightEnd ? frame->midY() : draw(frame->minY(), frame->maxY());
        auto hit = hitTest(element, x, y);
        if (!hit)
            continue;
        std::cout << "Getting clickablePoint (try #" << i
                  << "): checkedElement = " << hit->overallDescription() << " vs. " << own << std::endl;
        if (showsElementAt(chain, *hit, Point{x, y}))
            return Point{x, y};
    }
    return std::nullopt;
}

bool isClickable(const UIElement& element) {
    auto actions = element.actions();
    if (!actions)
        return false;
    for (Action a : *actions)
        if (a == Action::press)
            return true;
    return false;
}

float engagementProbability(const UIElement& element) {
    auto role = element.role();
    if (role == "AXWindow")
        return 0;
    if (role == "AXGroup")
        return 0.2f;
    if (isClickable(element))
        return 0.9f;
    if (role)
        return 0;
    return 0.5f;
}

bool hasNoDescTitleValue(const UIElement& element) {
    auto empty = [](const std::optional<std::string>& s) { return !s || s->empty(); };
    return empty(element.description()) && empty(element.title()) && empty(element.value());
}

std::vector<UIElement> siblings(const UIElement& element) {
    auto parent = element.parent();
    if (!parent)
        return {};
    std::vector<UIElement> out;
    for (auto& child : parent->children())
        if (!child.sameObject(element))
            out.push_back(child);
    return out;
}

std::vector<UIElement> ancestors(const UIElement& element) {
    return boundedAncestors(element);
}

std::vector<UIElement> descendants(const UIElement& element) {
    std::vector<UIElement> out;
    forEachBounded(element, [&](const UIElement& e, int depth) {
        if (depth > 0)
            out.push_back(e);
        return WalkStep::descend;
    });
    return out;
}

} // namespace kv::agent
