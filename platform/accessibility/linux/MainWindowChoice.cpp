/*
 * Picks a window by trying ever looser rules over the same list and returning the first hit as an
 * index into it. One test of whether a window qualifies is shared by all the passes, and its
 * strictness is settled once from the whole list.
 */
#include "platform/accessibility/linux/MainWindowChoice.h"

#include <algorithm>

namespace kv::platform {

namespace {

bool servesTheUser(X11WindowType type) {
    return type == X11WindowType::normal || type == X11WindowType::dialog;
}

double area(const MainWindowCandidate& c) {
    // Without a toplevel the area is 0, so such candidates tie with each other.
    return c.toplevel ? c.toplevel->frame.width() * c.toplevel->frame.height() : 0;
}

// The largest of the candidates that pass; the first of equals.
template <class Pass>
std::optional<std::size_t> largest(std::span<const MainWindowCandidate> candidates, const Pass& pass) {
    std::optional<std::size_t> best;
    // The strict comparison keeps the earlier index on a tie.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (pass(candidates[i]) && (!best || area(candidates[i]) > area(candidates[*best])))
            best = i;
    return best;
}

} // namespace

std::optional<std::size_t> chooseMainWindow(std::span<const MainWindowCandidate> candidates) {
    // One known toplevel is enough to disqualify every candidate that lacks one, even an active
    // one.
    const bool anyToplevel = std::any_of(candidates.begin(), candidates.end(),
                                         [](const auto& c) { return c.toplevel.has_value(); });
    auto qualifies = [&](const MainWindowCandidate& c) {
        return anyToplevel ? c.toplevel && servesTheUser(c.toplevel->type) : true;
    };
    // If several are active, the first in list order wins, whatever its size.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].active && qualifies(candidates[i]))
            return i;
    // Here a normal 800 by 600 window beats a 1200 by 900 dialog, which only the last pass would
    // accept.
    if (auto main = largest(candidates, [&](const MainWindowCandidate& c) {
            return qualifies(c) && c.toplevel && c.toplevel->type == X11WindowType::normal &&
                   c.toplevel->transientFor == 0;
        }))
        return main;
    return largest(candidates, qualifies);
}

} // namespace kv::platform
