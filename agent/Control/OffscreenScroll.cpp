#include "agent/Control/OffscreenScroll.h"

#include "agent/Control/Mouse.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/TreeWalk.h"
#include "llm/Log.h"
#include "platform/accessibility/ScrollToVisibleAction.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;

constexpr double kMaxCoordinate = 1e6;
constexpr int kMaxPasses = 20;
// One pass never scrolls further than this; the next pass measures again.
constexpr double kMaxAmount = 20000;

std::optional<Role> roleOf(const UIElement& element) {
    auto role = element.role();
    return role ? roleFromAX(*role) : std::nullopt;
}

bool isListLike(const std::optional<Role>& role) {
    return role == Role::list || role == Role::table || role == Role::outline;
}

// The index of item among the list's children.
std::optional<size_t> indexAmong(const UIElement& list, const UIElement& item) {
    const auto children = list.children();
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i] == item)
            return i;
    return std::nullopt;
}

bool inside(const Rect& area, const Rect& frame) {
    return area.minY() < frame.midY() && frame.midY() < area.maxY() && frame.height() >= 2;
}

// The element's item and list below the area: the nearest list or table on the way up, else the
// area's direct child.
std::optional<ScrollContainer> containerBelow(const std::vector<UIElement>& chain, size_t areaIndex,
                                              const UIElement& area, const Rect& frame) {
    for (size_t i = 1; i < areaIndex; ++i)
        if (isListLike(roleOf(chain[i])))
            if (auto index = indexAmong(chain[i], chain[i - 1]))
                return ScrollContainer{area, frame, chain[i], *index};
    if (auto index = indexAmong(area, chain[areaIndex - 1]))
        return ScrollContainer{area, frame, area, *index};
    return std::nullopt;
}

// Where a window's own scrolling starts: what lies below these scrolls inside them.
bool isOuterScroller(Role role) {
    return role == Role::scrollArea || role == Role::webArea || role == Role::window ||
           role == Role::application;
}

// A box whose content (the frame of the child on the way down) overflows it is the box that scrolls
// that content: a list, table or group (pages often present a styled list as a group), never a list
// item. The native role is read last, for the rare box that does not contain its content.
bool clipsItsContent(const UIElement& box, const std::optional<Role>& role, const Rect& frame,
                     const Rect& content) {
    return (isListLike(role) || role == Role::group) && frame.height() >= 2 && !frame.contains(content) &&
           !isListItem(box);
}

// Pages scroll smoothly: the frame read while the content still glides is not where it stops. Reads
// the frame until two reads 50 ms apart agree (at most a second).
void waitUntilFrameSettles(const UIElement& element) {
    const AgentEnvironment& services = element.environment();
    std::optional<Rect> last = saneFrame(element);
    for (int i = 0; i < 20; ++i) {
        if (!services.clock->sleep(50ms, services.runToken()))
            return;
        auto now = saneFrame(element);
        if (now == last)
            return;
        last = now;
    }
}

// The pointer goes over the part of the area a monitor shows: the centre of a list that reaches below
// the screen lies off it, where the wheel would turn whatever the pointer stops over instead.
void movePointerInto(const AgentEnvironment& environment, const Rect& area) {
    auto input = environment.input;
    if (!input)
        return;
    Rect shown = area;
    for (const auto& monitor : currentMonitors(environment))
        if (monitor.bounds.intersects(area)) {
            shown = monitor.bounds.intersection(area);
            break;
        }
    if (auto where = input->pointerPosition(); where && shown.contains(*where))
        return;
    (void)input->moveTo(shown.center());
}

} // namespace

bool isSaneFrame(const Rect& frame) {
    const double values[] = {frame.minX(), frame.minY(), frame.maxX(), frame.maxY()};
    return std::all_of(std::begin(values), std::end(values),
                       [](double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }) &&
           frame.width() >= 0 && frame.height() >= 0;
}

bool isOnScreen(const Rect& frame, const std::vector<platform::Monitor>& monitors) {
    if (!isSaneFrame(frame))
        return false;
    if (monitors.empty())
        return true;
    return std::any_of(monitors.begin(), monitors.end(), [&](const platform::Monitor& m) {
        return frame.minX() < m.bounds.maxX() && m.bounds.minX() < frame.maxX() &&
               frame.minY() < m.bounds.maxY() && m.bounds.minY() < frame.maxY();
    });
}

std::optional<Rect> saneFrame(const UIElement& element) {
    auto frame = element.frame();
    if (frame && isSaneFrame(*frame))
        return frame;
    return std::nullopt;
}

std::vector<platform::Monitor> currentMonitors(const AgentEnvironment& environment) {
    auto screen = environment.screen;
    return screen ? screen->monitors() : std::vector<platform::Monitor>{};
}

std::optional<ScrollContainer> findScrollContainer(const UIElement& element) {
    std::vector<UIElement> chain{element};
    for (auto& ancestor : boundedAncestors(element))
        chain.push_back(std::move(ancestor));
    const auto monitors = currentMonitors(element.environment());
    for (size_t i = 1; i < chain.size(); ++i) {
        const auto role = roleOf(chain[i]);
        if (role == Role::scrollArea) {
            if (auto frame = saneFrame(chain[i]); frame && isOnScreen(*frame, monitors))
                return containerBelow(chain, i, chain[i], *frame);
            continue;
        }
        // A list, table or group inside its parent whose item overflows its own frame is the box
        // that scrolls its items: a web page's scrolling list.
        if (role && !isOuterScroller(*role) && i + 1 < chain.size()) {
            auto own = saneFrame(chain[i]);
            auto item = saneFrame(chain[i - 1]);
            auto parent = saneFrame(chain[i + 1]);
            if (own && item && parent && *own != *parent && isOnScreen(*own, monitors) &&
                clipsItsContent(chain[i], role, *own, *item))
                if (auto index = indexAmong(chain[i], chain[i - 1]))
                    return ScrollContainer{chain[i], *own, chain[i], *index};
        }
        // A list or table that its parent clips scrolls in the parent's frame.
        if (isListLike(role) && i + 1 < chain.size()) {
            auto parentFrame = saneFrame(chain[i + 1]);
            if (!parentFrame || !isOnScreen(*parentFrame, monitors) || parentFrame->height() < 2)
                continue;
            auto own = saneFrame(chain[i]);
            if (own && parentFrame->contains(*own))
                continue;
            if (auto index = indexAmong(chain[i], chain[i - 1]))
                return ScrollContainer{chain[i + 1], *parentFrame, chain[i], *index};
        }
    }
    return std::nullopt;
}

std::optional<Rect> scrollingClip(AncestorChain& chain, std::optional<Rect> elementFrame) {
    std::optional<Rect> clip;
    std::optional<Rect> below = elementFrame;
    // Up to the window's own scrolling only: the parents above it are never read.
    for (std::size_t i = 0; const UIElement* ancestor = chain.at(i); ++i) {
        const auto name = chain.roleAt(i);
        const auto role = name ? roleFromAX(*name) : std::nullopt;
        // The window's own scrolling (a scroll area, a page) is the wheel loop's to follow.
        if (!role || isOuterScroller(*role))
            break;
        auto frame = saneFrame(*ancestor);
        if (frame && below && clipsItsContent(*ancestor, role, *frame, *below))
            clip = clip ? clip->intersection(*frame) : *frame;
        below = frame;
    }
    return clip;
}

std::optional<Rect> scrollingClip(const UIElement& element) {
    AncestorChain chain(element);
    return scrollingClip(chain, saneFrame(element));
}

bool insideScrollingClip(const UIElement& element, Point point) {
    auto clip = scrollingClip(element);
    return !clip || clip->contains(point);
}

std::optional<ScrollEstimate> estimateScroll(const UIElement& element, const ScrollContainer& container) {
    const auto monitors = currentMonitors(element.environment());
    if (auto frame = saneFrame(element); frame && isOnScreen(*frame, monitors))
        return ScrollEstimate{container.frame.midY() - frame->midY(), std::nullopt};
    const auto items = container.list.children();
    std::optional<size_t> first, last;
    std::optional<Rect> firstFrame, lastFrame;
    for (size_t i = 0; i < items.size(); ++i) {
        auto frame = saneFrame(items[i]);
        if (!frame || !inside(container.frame, *frame))
            continue;
        if (!first) {
            first = i;
            firstFrame = frame;
        }
        last = i;
        lastFrame = frame;
    }
    if (!first)
        return std::nullopt;
    const size_t index = container.itemIndex;
    if (*first <= index && index <= *last)
        return std::nullopt;
    double pitch = *last > *first ? (lastFrame->midY() - firstFrame->midY()) / double(*last - *first) : 0;
    if (!(pitch > 0))
        pitch = std::max(1.0, index < *first ? firstFrame->height() : lastFrame->height());
    const size_t anchor = index < *first ? *first : *last;
    const Rect& anchorFrame = index < *first ? *firstFrame : *lastFrame;
    const double estimatedY = anchorFrame.midY() + (double(index) - double(anchor)) * pitch;
    const double amount = std::clamp(container.frame.midY() - estimatedY, -kMaxAmount, kMaxAmount);
    return ScrollEstimate{amount, std::make_pair(*first, *last)};
}

std::optional<Rect> scrollToVisibleOnRequest(const UIElement& element) {
    if (!element.performAction(platform::kScrollToVisibleAction))
        return std::nullopt;
    waitUntilFrameSettles(element);
    auto frame = saneFrame(element);
    if (!frame || !isOnScreen(*frame, currentMonitors(element.environment())))
        return std::nullopt;
    if (auto clip = scrollingClip(element); clip && !clip->contains(frame->center()))
        return std::nullopt;
    llm::systemLog("Scrolled the element into view on request: " + platform::toString(*frame));
    return frame;
}

bool selectTabOutOfItsStrip(const UIElement& element) {
    if (element.role() != std::optional<std::string>("AXRadioButton") ||
        element.subrole() != std::optional<std::string>("AXTabButton"))
        return false;
    auto strip = element.parent();
    if (!strip || strip->role() != std::optional<std::string>(toAX(Role::tabGroup)))
        return false;
    auto stripFrame = saneFrame(*strip);
    auto frame = saneFrame(element);
    if (!stripFrame ||
        (frame && frame->width() > 0 && frame->height() > 0 && stripFrame->contains(frame->center())))
        return false;
    // A tab list without a selection of its own (Qt's tab bar) selects the tab it is asked to press.
    const auto settable = element.attributeIsSettable(Attribute::selected);
    const bool selectable = settable && *settable;
    const auto actions = element.actions();
    const bool pressable = actions && std::ranges::find(*actions, Action::press) != actions->end();
    if (!selectable && !pressable)
        return false;
    llm::systemLog(
        "The tab lies outside its tab strip " + platform::toString(*stripFrame) +
        (selectable ? "; selecting it through its tab list" : "; pressing it through its tab list"));
    const bool done = selectable
                          ? element.setAttribute(Attribute::selected, platform::AxValue(true)).has_value()
                          : element.performAction(Action::press).has_value();
    if (!done)
        return false;
    waitUntilFrameSettles(element);
    return true;
}

ScrollIntoViewResult scrollIntoView(const UIElement& element) {
    auto container = findScrollContainer(element);
    if (!container)
        return {};
    const auto monitors = currentMonitors(element.environment());
    auto shown = [&]() -> std::optional<Rect> {
        auto frame = saneFrame(element);
        if (frame && isOnScreen(*frame, monitors) && inside(container->frame, *frame))
            return frame;
        return std::nullopt;
    };
    llm::systemLog("Element lies outside its scroll area; scrolling scroll area " +
                   platform::toString(container->frame) + " to item " + std::to_string(container->itemIndex));
    movePointerInto(element.environment(), container->frame);
    const AgentEnvironment& services = element.environment();
    std::optional<std::pair<size_t, size_t>> previous;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        if (auto frame = shown())
            return {frame, false};
        if (element.environment().runToken().isCancelled()) {
            llm::systemLog("Cancelled during scrolling");
            return {std::nullopt, true};
        }
        auto estimate = estimateScroll(element, *container);
        if (!estimate) {
            llm::systemLog("No visible sibling tells where the element lies; stop scrolling.");
            break;
        }
        if (estimate->visibleItems && previous && *estimate->visibleItems == *previous) {
            llm::systemLog("The visible items did not change; stop scrolling.");
            break;
        }
        previous = estimate->visibleItems;
        // Less than one notch of the wheel scrolls nothing at all.
        // The wheel is turned in 20-pixel chunks and a remainder below a chunk is dropped: round one
        // notch up to whole chunks.
        const double notch = std::ceil(std::max(1.0, services.pixelsPerWheelClick) / 20.0) * 20.0;
        const double amount =
            std::fabs(estimate->amount) < notch ? std::copysign(notch, estimate->amount) : estimate->amount;
        llm::systemLog("scroll mouse by " + platform::formatDouble(amount) + " towards item " +
                       std::to_string(container->itemIndex));
        if (Mouse::scrollMouseBy(element.environment(), amount) == OutcomeType::canceled)
            return {std::nullopt, true};
        services.clock->sleep(200ms);
        waitUntilFrameSettles(element);
    }
    return {shown(), false};
}

} // namespace kv::agent
