#include "agent/Kevolax/FrontPage.h"

#include "agent/element/TreeWalk.h"

#include <string>
#include <vector>

namespace kv::agent::Kevolax {

namespace {

constexpr const char* kWebAreaRole = "AXWebArea";

bool withoutPlace(const platform::AxResult<platform::AxValue>& frame) {
    const Rect* rect = frame ? frame->as<Rect>() : nullptr;
    return rect && (rect->size.width <= 0 || rect->size.height <= 0);
}

} // namespace

namespace {

struct Page {
    UIElement element;
    bool placed;
};

// Every web area of the window not inside another, and whether it has a place on screen.
std::vector<Page> pagesOf(const UIElement& window) {
    // Roles come from the caller's bulk read; frames are read for the few pages found only.
    std::vector<UIElement> pages;
    forEachBounded(window, [&](const UIElement& e, int depth) {
        if (depth > 0 && e.role() == std::optional<std::string>(kWebAreaRole)) {
            pages.push_back(e);
            return WalkStep::skipChildren;
        }
        return WalkStep::descend;
    });
    // A page is placed when it and every node above it up to the window have a place on screen, and
    // the chain of parents reaches the window. The pages of hidden tabs report their frames as if
    // shown; the views holding them have no place, or are cut from the tree above them (they name no
    // parent, so that hit tests pass them over). The frames of every page's chain are read in one
    // batch.
    std::vector<platform::NodeHandle> nodes;
    std::vector<std::size_t> chainEnds; // per page, the end of its chain in nodes
    std::vector<bool> cut;              // per page, whether its chain ends before the window
    for (const auto& page : pages) {
        nodes.push_back(page.node());
        std::optional<UIElement> above = page.parent();
        for (int level = 0; above && !(*above == window) && level < kMaxWalkDepth;
             ++level, above = above->parent())
            nodes.push_back(above->node());
        chainEnds.push_back(nodes.size());
        cut.push_back(!above);
    }
    static const std::vector<std::string> frame{"AXFrame"};
    std::vector<std::vector<platform::AxResult<platform::AxValue>>> frames;
    if (!nodes.empty())
        frames = window.backend().attributesOfNodes(nodes, frame);
    std::vector<Page> out;
    for (std::size_t i = 0, begin = 0; i < pages.size(); begin = chainEnds[i++]) {
        bool placed = !cut[i];
        for (std::size_t k = begin; k < chainEnds[i] && k < frames.size() && placed; ++k)
            placed = frames[k].empty() || !withoutPlace(frames[k].front());
        out.push_back({pages[i], placed});
    }
    return out;
}

} // namespace

std::optional<UIElement> frontPage(const UIElement& window) {
    std::optional<UIElement> front;
    for (const auto& page : pagesOf(window)) {
        if (!page.placed)
            continue;
        if (front)
            return std::nullopt;
        front = page.element;
    }
    return front;
}

std::vector<UIElement> pagesBehind(const UIElement& window) {
    std::vector<UIElement> behind;
    for (auto& page : pagesOf(window))
        if (!page.placed)
            behind.push_back(std::move(page.element));
    return behind;
}

} // namespace kv::agent::Kevolax
