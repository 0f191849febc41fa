#include "agent/Control/ElementMotion.h"

#include "agent/Control/MenuPath.h"
#include "agent/Control/OffscreenScroll.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/GroundingRelations.h"
#include "agent/Perception/ScreenManager.h"
#include "agent/element/AncestorChain.h"
#include "agent/element/ElementHitTesting.h"
#include "llm/Log.h"
#include "platform/input/PointerActions.h"

#include <chrono>
#include <cmath>
#include <future>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using llm::printLine;
using llm::systemLog;

void movePointer(const AgentEnvironment& environment, Point point) {
    if (auto input = environment.input; input && platform::isUsableCoordinate(point))
        (void)input->moveTo(point);
}

// The state one move shares between its scrolling passes.
struct MoveState {
    UIElement element;
    AncestorChain chain; // the element's parents, read once for every check of the move
    Point target;
    double targetY = 0;
    double elementHeight = 0;
    // The element's frame and what its scrolling ancestors show, as read before anything scrolled;
    // absent once a scroll may have moved them.
    std::optional<Rect> frame;
    std::optional<std::optional<Rect>> clip;
    // The last hit test of the move (or the caller's, at the pointer), while nothing has scrolled.
    std::optional<HitAt> hit;

    void forgetFrames() {
        frame.reset();
        clip.reset();
        hit.reset();
    }

    std::optional<Rect> scrollingClip() {
        if (!clip)
            clip = kv::agent::scrollingClip(chain, saneFrame(element));
        return *clip;
    }

    // Frames that are absent or absurd (rows scrolled out of a list) leave the target where it was.
    void follow() {
        if (auto frame = saneFrame(element)) {
            target = frame->center();
            elementHeight = frame->height();
            targetY = frame->midY();
        }
    }

    // A snapshotted element answers from its frozen frame; look for its successor by description.
    void reacquire() {
        if (auto backup = element.backup(); backup && backup->overallDescription) {
            Kevolax::GetElementsArguments query;
            query.elemOverallDescription = element.overallDescription();
            auto found = Kevolax::getElementArray(element.environment(), query);
            if (!found.empty() && found.front().overallDescription() == *backup->overallDescription) {
                printLine("Element " + element.textForm() + " has backup " + *backup->overallDescription +
                          ".");
                element = found.front();
                chain = AncestorChain(element);
                printLine("Reacquired element " + Kevolax::inlineElementDescription(element));
            }
        }
        follow();
    }
};

// The element a press at point would reach; absent when the hit test cannot tell.
std::optional<UIElement> elementUnder(const UIElement& element, Point point) {
    auto hit =
        SystemWideElement::forBackend(element.backendPtr()).elementAtPosition(float(point.x), float(point.y));
    if (!hit || !*hit)
        return std::nullopt;
    return **hit;
}

// After the pointer arrived: what lies under it must be the element, inside it, or a container of
// it. Anything else (a dialog or window on top, a neighbour the element has moved under) would take
// the press. A hit test made at the same point while the pointer has not moved since is its answer.
std::optional<std::string> pressWouldMiss(AncestorChain& chain, Point point,
                                          const std::optional<HitAt>& earlier) {
    const UIElement& element = chain.element();
    auto hit = earlier && earlier->answersAt(point) ? std::optional<UIElement>(earlier->element)
                                                    : elementUnder(element, point);
    if (!hit) {
        printLine("No element found under " + platform::toString(point) +
                  "; the target cannot be confirmed.");
        return std::nullopt;
    }
    if (*hit == element)
        return std::nullopt;
    // A hit test that stops at a container of the element (toolkits do, over children without a
    // component of their own) says nothing covers it from elsewhere. The container's handle names
    // it in the log: describing it would read its attributes one by one.
    if (chain.contains(*hit)) {
        printLine("The hit test stopped at a container of the element: " + hit->node().debugText());
        return std::nullopt;
    }
    if (isAncestor(element, *hit) || sameElement(*hit, element))
        return std::nullopt;
    return "The element under the pointer at " + platform::toString(point) + " is " +
           Kevolax::inlineElementDescription(*hit) + ", not the target " +
           Kevolax::inlineElementDescription(element) + ": it is covered, so a click would not reach it.";
}

// The front application's focused window when it is modal and the element lies in another window of
// the same application: the modal window takes every press meant for the windows behind it.
std::optional<std::string> blockedByModalWindow(const UIElement& element) {
    // An element of another process (a page's, served by its web process) is in none of the front
    // application's windows: its focused window is not read for it.
    auto front = Kevolax::getFrontmostApplication(element.environment());
    if (!front)
        return std::nullopt;
    if (auto pid = element.pid(); pid && *pid != front->pid)
        return std::nullopt;
    auto focused = Kevolax::getFocusedWindowElement(element.environment(), front);
    if (!focused || focused->node().bus() != element.node().bus())
        return std::nullopt;
    auto modal = focused->boolAttribute(toAX(Attribute::modal));
    if (!modal || !*modal || !**modal)
        return std::nullopt;
    auto window = element.elementAttribute(Attribute::window);
    if (!window || !*window || **window == *focused)
        return std::nullopt;
    return "The element " + Kevolax::inlineElementDescription(element) + " lies behind the modal window " +
           Kevolax::inlineElementDescription(*focused) + ", which takes every click until it is closed.";
}

// Whether the element at the point is this element or lies inside it.
bool elementItselfAt(const UIElement& element, Point point) {
    auto hit = SystemWideElement::beside(element).elementAtPosition(float(point.x), float(point.y));
    return hit && *hit && (**hit == element || isAncestor(element, **hit));
}

std::shared_ptr<OutcomeV2> finalMove(MoveState& state, Point pointer,
                                     const std::shared_ptr<OutcomeV2>& outcome) {
    std::optional<Point> destination;
    if (certainlyVisible(state.chain, state.frame, &state.hit)) {
        printLine("Element is certainly Visible, moving");
        printLine("Window contains target point " + platform::toString(state.target) +
                  ", current: " + platform::toString(pointer));
        destination = state.target;
    } else if (auto point = clickablePoint(state.element)) {
        printLine("Found a clickable point within element");
        destination = *point;
    } else {
        const std::string message = "Cannot move pointer to the element. It might be covered.";
        printLine(message);
        outcome->addMessage(message);
        return outcome;
    }
    // A point outside what the element's scrolling ancestors show would press whatever lies there,
    // unless the element itself is what lies there: a box whose frame misses its items without
    // hiding them (a menu placed by absolute positioning reports the line it stands on).
    if (auto clip = state.scrollingClip();
        clip && !clip->contains(*destination) && !elementItselfAt(state.element, *destination)) {
        const std::string message = "The element " + Kevolax::inlineElementDescription(state.element) +
                                    " lies outside the visible part of its scrolling area at " +
                                    platform::toString(*destination) +
                                    " and could not be scrolled into view; a click there would reach "
                                    "something else.";
        printLine(message);
        outcome->addMessage(message);
        return outcome;
    }
    // A move the user took over is reported as such, never as a success at the target.
    const AgentEnvironment& environment = state.element.environment();
    const Point before = cgGetMouseLocation(environment);
    // Into an open menu from its title or the item that opened it, the pointer passes over nothing
    // that would open another menu or close this one.
    const std::optional<Rect> menu = openMenuFrame(state.chain);
    const std::optional<Point> entry = menu ? entryIntoMenu(before, *menu) : std::nullopt;
    if ((entry && slowlyMoveMouseTo(environment, *entry) == OutcomeType::canceled) ||
        slowlyMoveMouseTo(environment, *destination) == OutcomeType::canceled) {
        outcome->setResult(OutcomeType::canceled);
        return outcome;
    }
    // A pointer that did not have to move changed nothing under it: the covered check's hit test,
    // made just before at the same point, still answers. Once it moved, hovering may have opened
    // something over the target, and the point is hit-tested again.
    if (cgGetMouseLocation(environment) != before)
        state.hit.reset();
    if (auto missed = pressWouldMiss(state.chain, *destination, state.hit)) {
        printLine(*missed);
        outcome->addMessage(*missed);
        return outcome;
    }
    outcome->addMessage("Move to element succeeded.");
    outcome->update(OutcomeType::success, Value(*destination), "CGPoint");
    return outcome;
}

} // namespace

std::shared_ptr<OutcomeV2> moveToElem(const UIElement& elem, const MoveToElemOptions& options) {
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    if (elem.environment().runToken().isCancelled()) {
        outcome->setResult(OutcomeType::canceled);
        return outcome;
    }
    if (!options.ignoreWindow) {
        if (auto blocked = blockedByModalWindow(elem)) {
            printLine(*blocked);
            outcome->addMessage(*blocked);
            return outcome;
        }
    }
    const Point pointer = cgGetMouseLocation(elem.environment());
    // A tab selected here changes what the window shows.
    const bool tabSelected = !options.ignoreWindow && selectTabOutOfItsStrip(elem);
    // A frame that is absent, absurd or off every monitor may belong to an item scrolled out of its
    // list: bring it into view through its scroll area first. Without one, a sane frame off screen
    // still goes to the wheel loop below.
    // So does an element clipped by a scrolling ancestor (a row below the visible part of a list):
    // its frame is where it would lie unscrolled, over whatever is shown there.
    AncestorChain chain(elem);
    auto frame = saneFrame(elem);
    std::optional<std::optional<Rect>> clip;
    if (frame)
        clip = scrollingClip(chain, frame);
    std::optional<Rect> unscrolled = frame; // the frame, while nothing has scrolled since its read
    const bool clipped = clip && *clip && !(*clip)->contains(frame->center());
    // The caller's hit test at the pointer answers for the point while the pointer is where it was.
    std::optional<HitAt> hit = options.pointerHit;
    if (tabSelected || (hit && !hit->answersAt(pointer)))
        hit.reset();
    if (!options.ignoreWindow &&
        (clipped || !(frame && isOnScreen(*frame, currentMonitors(elem.environment()))))) {
        clip.reset(); // the scrolling below may move the clipping ancestors too
        hit.reset();
        // The application scrolls the boxes that hold the element in one request where it can; the
        // wheel, pass by pass, where it cannot.
        if (auto requested = scrollToVisibleOnRequest(elem)) {
            unscrolled = requested;
            frame = requested;
        } else {
            const ScrollIntoViewResult shown = scrollIntoView(elem);
            if (shown.canceled) {
                outcome->setResult(OutcomeType::canceled);
                return outcome;
            }
            unscrolled = shown.frame; // read once the scrolling ended
            if (shown.frame)
                frame = shown.frame;
        }
    }
    if (!frame) {
        const std::string message = "Cannot move to element because it has no frame.";
        printLine(message);
        outcome->addMessage(message);
        return outcome;
    }
    MoveState state{elem, std::move(chain), frame->center(), 0, frame->height(), unscrolled, clip, hit};
    printLine("Midpoint of target element frame: " + platform::toString(state.target));
    if (options.position != ElementPosition::center) {
        if (auto point = getCoordinate(options.position, elem))
            state.target = *point;
    }
    if (options.scrollOnly)
        state.target = {pointer.x, frame->midY()};
    state.targetY = state.target.y;

    const WindowContainment containment =
        controlGrounding(elem.environment())->checkInFocusedWindow(state.chain, state.target, unscrolled);
    printLine(std::string("Does focused region contain point: ") +
              (containment.contained ? "true" : "false") +
              ". windowFrame: " + platform::toString(containment.scrollFrame));
    if (options.ignoreWindow || !containment.scrollFrame || containment.contained ||
        elem.role() == std::optional<std::string>("AXDockItem"))
        return finalMove(state, pointer, outcome);
    state.forgetFrames(); // the wheel below scrolls the element and what clips it

    Rect scrollFrame = *containment.scrollFrame;
    const AgentEnvironment& services = elem.environment();
    systemLog("Window " + platform::toString(scrollFrame) + " does not contain target point " +
              platform::toString(state.target) + ", current mouse location: " + platform::toString(pointer));
    if (!scrollFrame.contains(pointer)) {
        systemLog("Window " + platform::toString(scrollFrame) +
                  " does not contain current mouse: " + platform::toString(pointer));
        movePointer(state.element.environment(), {state.target.x, scrollFrame.midY()});
        services.clock->sleep(1s);
    }
    if (auto ancestor = Kevolax::closestAncestor({}, elem, scrollFrame)) {
        if (auto ancestorFrame = ancestor->frame()) {
            systemLog("Moving mouse to center of closest ancestor within the frame");
            printLine("Closest ancestor description: " + Kevolax::inlineElementDescription(*ancestor));
            movePointer(state.element.environment(), ancestorFrame->center());
        }
    }
    ScreenManager& screen = sharedScreenManager();
    screen.checkScreenChange(state.element.environment());
    state.elementHeight = saneFrame(elem) ? saneFrame(elem)->height() : 0;
    systemLog("Scroll area " + platform::toString(scrollFrame) + ", target point " +
              platform::toString(state.target));

    double previousTargetY = 0;
    for (int pass = 0;;) {
        if (scrollFrame.minY() < state.targetY && state.targetY < scrollFrame.maxY() &&
            state.elementHeight >= 2)
            break;
        if (elem.environment().runToken().isCancelled()) {
            systemLog("Cancelled during scrolling");
            outcome->setResult(OutcomeType::canceled);
            return outcome;
        }
        const double usedTargetY = state.targetY;
        double deltaY = (scrollFrame.midY() - state.targetY) * 0.5;
        if (state.targetY == previousTargetY) {
            systemLog(
                "Target element y does not change. Potential issue on accessibility update. Use default "
                "deltaY = half of scrollFrame");
            deltaY = std::copysign(scrollFrame.height() / 2, deltaY == 0 ? 1.0 : deltaY);
        }
        systemLog("scroll mouse by " + platform::formatDouble(deltaY) +
                  ", mouse.y = " + platform::formatDouble(pointer.y) +
                  ", target.y = " + platform::formatDouble(state.targetY));
        if (Mouse::scrollMouseBy(elem.environment(), deltaY) == OutcomeType::canceled) {
            outcome->setResult(OutcomeType::canceled);
            return outcome;
        }
        services.clock->sleep(200ms);
        state.reacquire();
        screen.checkScreenChange(state.element.environment());
        if (!screen.changed()) {
            systemLog("no change in screen, stop scrolling.");
            break;
        }
        if (auto changedFrame = screen.changedFrame()) {
            if (changedFrame->height() != 0)
                state.follow();
            if (changedFrame->height() < scrollFrame.height()) {
                printLine("ChangedFrame during scrolling is smaller, update scrollFrame.");
                printLine("ChangedFrame (" + platform::toString(*changedFrame) + ") vs. scrollFrame (" +
                          platform::toString(scrollFrame) + ")");
                const double top = std::max(changedFrame->minY(), scrollFrame.minY());
                const double bottom = std::min(changedFrame->maxY(), scrollFrame.maxY());
                scrollFrame = Rect{scrollFrame.minX(), top, scrollFrame.width(), bottom - top};
            }
        }
        previousTargetY = usedTargetY;
        if (++pass >= 51) {
            systemLog("too many scrolling. stop.");
            break;
        }
    }
    return finalMove(state, pointer, outcome);
}

std::shared_ptr<OutcomeV2> clickElem(const UIElement& elem, bool moveOnly, ClickType clickType,
                                     ElementPosition position) {
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    outcome->copy(*moveToElem(elem, {.position = position}));
    if (outcome->result() == OutcomeType::canceled)
        return outcome; // the user took over: not an ordinary failure
    if (outcome->result() != OutcomeType::success) {
        outcome->setResult(OutcomeType::failure);
        return outcome;
    }
    if (moveOnly) {
        outcome->addMessage("Move to element succeeded.");
        outcome->setResult(OutcomeType::success);
        return outcome;
    }
    if (clickMouse(elem.environment(), std::nullopt, clickType, false)) {
        outcome->addMessage("Click on element succeeded.");
        outcome->setResult(OutcomeType::success);
    } else {
        outcome->addMessage("Click failed.");
        outcome->setResult(OutcomeType::failure);
    }
    return outcome;
}

namespace {

std::optional<UIElement> firstFound(ControlGrounding& grounding, const AgentEnvironment& environment,
                                    const std::string& conceptText) {
    ConceptQuery query;
    query.conceptText = conceptText;
    auto found = grounding.getElementsForConcept(environment, query);
    if (!found || found->empty())
        return std::nullopt;
    return found->front();
}

} // namespace

std::shared_ptr<OutcomeV2> clickOn(const AgentEnvironment& environment, const ClickOnArguments& a,
                                   const platform::CancellationToken& token) {
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    for (size_t i = 0; i < parseSpatialRelations(a.spatialRelation).size(); ++i)
        printLine("spatialRelation: " + a.spatialRelation);
    const auto relations = spatialRelationsByType(a.spatialRelation);
    auto grounding = controlGrounding(environment);
    // The relation is measured from the anchor: until it is found (a search whose read got no answer
    // finds nothing and is made again on the next attempt), nothing is clicked.
    const bool needsAnchor = !relations.empty() && !a.anchorConcept.empty();
    std::optional<UIElement> anchor;
    const int attempts = std::max(a.numRetries, 1);
    uint64_t pause = a.retrySleepTimeNano;
    const AgentEnvironment& services = environment;
    for (int i = 1; i <= attempts; ++i, pause *= 2) {
        if (!services.clock->sleep(std::chrono::nanoseconds(pause), token)) {
            outcome->addMessage("Sleep during click retry failed.");
            return outcome;
        }
        printLine("clickOn iteration " + std::to_string(i));
        if (needsAnchor && !anchor) {
            anchor = firstFound(*grounding, environment, a.anchorConcept);
            if (!anchor) {
                printLine("Anchor " + a.anchorConcept + " not found.");
                continue;
            }
            if (!anchor->frame()) {
                const std::string message = "The anchor " + a.anchorConcept +
                                            " has no frame, so the relation " + a.spatialRelation +
                                            " to it cannot be checked.";
                printLine(message);
                outcome->addMessage(message);
                return outcome;
            }
        }
        ConceptQuery query;
        query.conceptText = a.conceptText;
        query.spatialRelations = relations;
        query.anchorElem = anchor;
        query.prior = a.prior;
        query.describeChildren = a.describeChildren;
        query.includeInvisible = i == attempts;
        query.candidateSelectionStrategy = a.candidateSelectionStrategy;
        auto found = grounding->getElementsForConcept(environment, query);
        if (!found || found->empty()) {
            printLine("Concept " + a.conceptText + " not found.");
            continue;
        }
        const UIElement& chosen = found->front();
        printLine("chosen elem: " + chosen.node().debugText()); // the search's candidates line describes it
        outcome->copy(*moveToElem(chosen, {.ignoreWindow = a.ignoreWindow}));
        if (outcome->result() == OutcomeType::canceled)
            return outcome;
        if (outcome->result() != OutcomeType::success)
            continue;
        if (a.moveOnly) {
            outcome->setResult(OutcomeType::success);
            return outcome;
        }
        const bool clicked = clickMouse(environment, std::nullopt, a.clickType, false);
        if (!services.clock->sleep(std::chrono::nanoseconds(a.sleepTimeAfterClickNano), token))
            printLine("sleep after click failed");
        if (clicked) {
            outcome->setResult(OutcomeType::success);
            return outcome;
        }
    }
    outcome->addMessage(needsAnchor && !anchor ? "Anchor " + a.anchorConcept + " not found."
                                               : "Concept " + a.conceptText + " not found.");
    outcome->setResult(OutcomeType::failure);
    return outcome;
}

void scrollElementToMouse(const UIElement& elem) {
    auto frame = elem.rectAttribute("AXFrame");
    if (!frame || !*frame)
        return;
    const double dy = cgGetMouseLocation(elem.environment()).y - (*frame)->midY();
    std::promise<void> done;
    scrollMouseByAsync(elem.environment(), dy, [&done] { done.set_value(); });
    done.get_future().wait();
}

void moveMouseVerticalToElement(const UIElement& elem) {
    const double x = cgGetMouseLocation(elem.environment()).x;
    auto frame = elem.rectAttribute("AXFrame");
    if (frame && *frame)
        slowlyMoveMouseTo(elem.environment(), {x, (*frame)->midY()});
}

bool scrollToConcept(const AgentEnvironment& environment, const std::string& conceptText) {
    auto grounding = controlGrounding(environment);
    ConceptQuery query;
    query.conceptText = conceptText;
    auto found = grounding->getElementsForConcept(environment, query);
    if (!found || found->empty()) {
        query.includeInvisible = true;
        found = grounding->getElementsForConcept(environment, query);
    }
    if (!found || found->empty())
        return false;
    scrollElementToMouse(found->front());
    moveMouseVerticalToElement(found->front());
    return true;
}

} // namespace kv::agent
