#include "agent/Kevolax/SimpleTree.h"

#include "agent/Utilities/StringUtilities.h"
#include "agent/element/GroundingServices.h"
#include "agent/element/TreeWalk.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace kv::agent::Kevolax {

std::string simpleDescription(const UIElement& element) {
    std::vector<std::string> parts;
    for (agent::Attribute a :
         {agent::Attribute::roleDescription, agent::Attribute::description, agent::Attribute::value}) {
        auto r = element.stringAttribute(a);
        if (r && *r)
            parts.push_back(**r);
    }
    return trimWhitespaceAndNewlines(join(parts, " "));
}

namespace {

std::shared_ptr<SimpleTree> simpleTreeOf(const UIElement& element, int depth, int maxDepth,
                                         WalkGuard& guard) {
    if (maxDepth < depth || !guard.enter(element, depth))
        return nullptr;
    auto node = std::make_shared<SimpleTree>();
    node->description = simpleDescription(element);
    auto kids = element.arrayAttribute(agent::Attribute::children);
    std::vector<UIElement> list = kids && *kids ? **kids : std::vector<UIElement>{};
    const bool collapsible = trimWhitespaceAndNewlines(node->description) == "group" && list.size() == 1;
    for (const auto& child : list) {
        auto tree = simpleTreeOf(child, depth + 1, maxDepth, guard);
        if (!tree)
            continue;
        if (collapsible)
            return tree;
        node->children.push_back(std::move(tree));
    }
    return node;
}

nlohmann::ordered_json toJson(const SimpleTree& tree) {
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const auto& child : tree.children)
        children.push_back(toJson(*child));
    return {{"description", tree.description}, {"children", std::move(children)}};
}

} // namespace

std::shared_ptr<SimpleTree> buildSimpleTree(const UIElement& element, int depth, int maxDepth) {
    WalkGuard guard(std::min(maxDepth, kMaxWalkDepth));
    return simpleTreeOf(element, depth, std::min(maxDepth, kMaxWalkDepth), guard);
}

std::optional<std::string> traverseIntoJson(const UIElement& element, int maxDepth) {
    auto tree = buildSimpleTree(element, 0, maxDepth);
    if (!tree)
        return std::nullopt;
    return encodeSimpleTree(*tree);
}

std::size_t BoxWithDescHash::operator()(const BoxWithDesc& b) const {
    auto h = [](double d) { return std::hash<double>{}(d == 0 ? 0.0 : d); }; // -0 and 0 alike
    std::size_t seed = 0;
    for (std::size_t v : {h(b.minX), h(b.minY), h(b.width), h(b.height), std::hash<std::string>{}(b.desc)})
        seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

SubtreeDescription::SubtreeDescription(UIElement r) : root(std::move(r)) {
    populateTreeDescriptions(root);
}

std::string SubtreeDescription::populateTreeDescriptions(const UIElement& element) {
    // Post-order with an explicit stack: children are described (and stored) before the parent.
    struct Frame {
        UIElement element;
        std::string own;
        std::vector<UIElement> kids;
        size_t next = 0;
        std::vector<std::string> parts;
    };
    auto services = groundingServices(element.environment());
    WalkGuard guard;
    std::vector<Frame> stack;
    auto push = [&](const UIElement& e, int depth) {
        if (!guard.enter(e, depth))
            return false;
        std::string own = services->getDescriptionFromElement(e, {});
        stack.push_back({e, own, e.children(), 0, {own}});
        return true;
    };
    if (!push(element, 0))
        return "";
    std::string last;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.kids.size()) {
            UIElement child = top.kids[top.next++];
            push(child, int(stack.size()));
            continue;
        }
        std::string text = join(top.parts, " / ");
        treeDescriptions[top.own] = text;
        stack.pop_back();
        if (!stack.empty())
            stack.back().parts.push_back(text);
        last = std::move(text);
    }
    return last;
}

std::optional<std::string>
SubtreeDescription::getDescription(const std::string& fromElementDescription) const {
    auto it = treeDescriptions.find(fromElementDescription);
    if (it == treeDescriptions.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> SubtreeDescription::getDescription(const UIElement& fromElement) const {
    return getDescription(
        groundingServices(fromElement.environment())->getDescriptionFromElement(fromElement, {}));
}

} // namespace kv::agent::Kevolax

namespace kv::agent {

std::optional<std::string> encodeSimpleTree(const Kevolax::SimpleTree& tree) {
    try {
        std::string text = Kevolax::toJson(tree).dump();
        // "/" appears in JSON text only inside strings, so escaping every one is exact.
        return replaceAll(std::move(text), "/", "\\/");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kv::agent
