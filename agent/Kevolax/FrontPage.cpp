#include "agent/Kevolax/FrontPage.h"

#include "agent/element/TreeWalk.h"

#include <string>
#include <vector>

namespace kv::agent::Kevolax {

namespace {

constexpr const char* kWebAreaRole = "AXWebArea";

bool withoutPlace(const UIElement& element) {
    const auto frame = element.frame();
    return frame && (frame->size.width <= 0 || frame->size.height <= 0);
}

// The page and every node above it up to the window have a place on screen. The pages of hidden
// tabs report their frames as if shown; the views holding them do not.
bool placed(const UIElement& page, const UIElement& window) {
    if (withoutPlace(page))
        return false;
    std::optional<UIElement> above = page.parent();
    for (int level = 0; above && !(*above == window) && level < kMaxWalkDepth;
         ++level, above = above->parent())
        if (withoutPlace(*above))
            return false;
    return true;
}

} // namespace

std::optional<UIElement> frontPage(const UIElement& window) {
    // Roles come from the caller's bulk read; frames are read for the few pages found only.
    std::vector<UIElement> pages;
    forEachBounded(window, [&](const UIElement& e, int depth) {
        if (depth > 0 && e.role() == std::optional<std::string>(kWebAreaRole)) {
            pages.push_back(e);
            return WalkStep::skipChildren;
        }
        return WalkStep::descend;
    });
    std::optional<UIElement> front;
    for (const auto& page : pages) {
        if (!placed(page, window))
            continue;
        if (front)
            return std::nullopt;
        front = page;
    }
    return front;
}

} // namespace kv::agent::Kevolax
