#include "agent/element/OpenMenu.h"

#include <string>
#include <vector>

namespace kv::agent {
namespace {

using platform::NodeSnapshot;
using platform::PrefetchSpec;

// How deep below a window its menu bar may lie (Qt: a child of the window; GTK: of the box that fills
// it), and how many nodes the read of those levels takes at most: a search made in every window, with a
// bar or without, costs one small read.
constexpr int kMenuBarDepth = 2;
constexpr std::size_t kMaxBarSearchNodes = 64;

bool isMenu(const UIElement& element) {
    return element.role() == std::optional<std::string>("AXMenu");
}

std::optional<std::string> stringIn(const NodeSnapshot& node, std::string_view name) {
    const auto* value = node.find(name);
    if (!value || !*value)
        return std::nullopt;
    const std::string* text = (*value)->as<std::string>();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool showingIn(const NodeSnapshot& node) {
    const auto* value = node.find("AXShowing");
    const bool* showing = value && *value ? (*value)->as<bool>() : nullptr;
    return showing && *showing;
}

// The node and what lies up to `depth` levels below it, with roles and whether each is showing.
std::vector<NodeSnapshot> readBelow(platform::AccessibilityBackend& backend, const NodeHandle& node,
                                    int depth, std::size_t maxNodes) {
    PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXShowing"};
    spec.maxDepth = depth;
    spec.maxNodes = maxNodes;
    spec.textRuns = PrefetchSpec::TextRuns::skip;
    return backend.prefetchSubtree(node, spec).value_or(std::vector<NodeSnapshot>{});
}

std::optional<NodeHandle> menuBarBelow(const UIElement& window) {
    for (const auto& node : readBelow(window.backend(), window.node(), kMenuBarDepth, kMaxBarSearchNodes))
        if (stringIn(node, "AXRole") == "AXMenuBar")
            return node.node;
    return std::nullopt;
}

} // namespace

std::optional<UIElement> submenuOf(const UIElement& item) {
    if (isMenu(item))
        return item;
    if (item.role() != std::optional<std::string>("AXMenuItem"))
        return std::nullopt;
    for (const auto& child : item.children())
        if (isMenu(child))
            return child;
    return std::nullopt;
}

bool showsItems(const UIElement& menu) {
    for (const auto& item : menu.children()) {
        auto showing = item.boolAttribute("AXShowing");
        if (showing && *showing && **showing)
            return true;
    }
    return false;
}

std::optional<UIElement> openMenuOfBar(const UIElement& window) {
    const auto bar = menuBarBelow(window);
    if (!bar)
        return std::nullopt;
    // The titles, and below each what it opens: GTK's items, or Qt's pop-up.
    const auto read = readBelow(window.backend(), *bar, 2, kMaxBarSearchNodes);
    for (const auto& node : read)
        if (node.depth == 2 && showingIn(node) && node.parentIndex >= 0)
            return UIElement(window.backendPtr(), window.environmentPtr(),
                             read[std::size_t(node.parentIndex)].node);
    return std::nullopt;
}

} // namespace kv::agent
