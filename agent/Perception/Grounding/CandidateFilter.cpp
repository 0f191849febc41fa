/*
 * Decides which candidates of a search may go on. filterCandidates removes those not laid out, as
 * its options say and with exceptions for scrolled-away elements when nothing at all is laid out,
 * and then those around the pointer if a focused-window candidate is still left. preferInWindow is
 * a separate pass that selection runs after ranking. Both erase from their own by-value list, so
 * order is kept, and log what they drop.
 */
#include "agent/Perception/Grounding/CandidateFilter.h"

#include "llm/Log.h"

#include <algorithm>

namespace kv::agent {

bool isLaidOut(const Candidate& candidate) {
    // An optional without a value compares unequal to false, so a backend that does not tell
    // counts as showing.
    return candidate.frame.has_value() && candidate.showing != false;
}

bool isScrolledAway(const Candidate& candidate, const Rect& window) {
    const auto& frame = candidate.frame;
    // Here an unknown showing fails the test, and a frame that only touches the window's top or
    // bottom edge already counts as outside.
    return candidate.showing == false && frame && frame->width() > 1 && frame->height() > 1 &&
           frame->maxX() > window.minX() && frame->minX() < window.maxX() &&
           (frame->maxY() <= window.minY() || frame->minY() >= window.maxY());
}

bool isTabScrolledOutOfItsStrip(const Candidate& candidate) {
    if (isLaidOut(candidate) || candidate.elem.subrole() != "AXTabButton")
        return false;
    auto strip = candidate.elem.parent();
    if (!strip || strip->role() != "AXTabGroup")
        return false;
    auto frame = strip->liveFrame();
    auto showing = strip->boolAttribute("AXShowing");
    // Only an explicit false rules the strip out; an attribute without a value leaves the decision
    // to the frame.
    return frame && frame->width() > 1 && frame->height() > 1 && !(showing && *showing && **showing == false);
}

std::vector<Candidate> filterCandidates(std::vector<Candidate> candidates,
                                        const CandidateFilterOptions& options) {
    const bool anyLaidOut = std::any_of(candidates.begin(), candidates.end(), isLaidOut);
    // With keepAsFallback and nothing laid out, this block is skipped and every candidate stays.
    if (options.notLaidOut == NotLaidOut::drop || anyLaidOut) {
        const bool keepScrolledAway = !anyLaidOut && options.window;
        std::erase_if(candidates, [&](const Candidate& c) {
            if (isLaidOut(c) || (keepScrolledAway && isScrolledAway(c, *options.window)))
                return false;
            if (!anyLaidOut && isTabScrolledOutOfItsStrip(c))
                return false;
            llm::printLine("Dropping candidate that is not laid out: " + c.printedForm());
            return true;
        });
    }
    // Counted after the erasure above, so a hidden window candidate dropped there cannot push out
    // one around the pointer.
    const bool anyInWindow = std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) {
        return c.origin == CandidateOrigin::focusedWindow;
    });
    if (anyInWindow) {
        std::erase_if(candidates, [](const Candidate& c) {
            if (c.origin != CandidateOrigin::aroundPointer)
                return false;
            llm::printLine("Dropping candidate outside the focused window: " + c.printedForm());
            return true;
        });
    }
    return candidates;
}

std::vector<Candidate> preferInWindow(std::vector<Candidate> candidates, const Rect& window) {
    auto ofWindow = [](const Candidate& c) { return c.origin == CandidateOrigin::focusedWindow; };
    // A click lands on the centre: a frame reaching into the window from far away is not in it.
    auto inWindow = [&](const Candidate& c) {
        return ofWindow(c) && c.frame && window.contains(c.frame->center());
    };
    if (!std::any_of(candidates.begin(), candidates.end(), inWindow))
        return candidates;
    std::erase_if(candidates, [&](const Candidate& c) {
        // A candidate without a frame has no centre to judge, so it stays.
        if (!ofWindow(c) || !c.frame || inWindow(c))
            return false;
        llm::printLine("Dropping candidate drawn outside the window: " + c.printedForm());
        return true;
    });
    return candidates;
}

} // namespace kv::agent
