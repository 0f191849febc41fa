#pragma once
// Compact forms of a subtree: the JSON tree of simple descriptions, the frame-and-description key
// that the element query de-duplicates with, and the cache of subtree description texts.

#include "agent/element/UIElement.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent::Kevolax {

struct SimpleTree {
    std::string description;
    std::vector<std::shared_ptr<SimpleTree>> children;
};

// Role description, description and value (text values only), joined by blanks, trimmed.
std::string simpleDescription(const UIElement& element);
// Nodes for depths depth...maxDepth; a "group" node with exactly one child is replaced by that child.
std::shared_ptr<SimpleTree> buildSimpleTree(const UIElement& element, int depth, int maxDepth);
std::optional<std::string> traverseIntoJson(const UIElement& element, int maxDepth);

struct BoxWithDesc {
    double minX = 0, minY = 0, width = 0, height = 0;
    std::string desc;
    friend bool operator==(const BoxWithDesc&, const BoxWithDesc&) = default;
};

struct BoxWithDescHash {
    std::size_t operator()(const BoxWithDesc& b) const;
};

class SubtreeDescription {
public:
    explicit SubtreeDescription(UIElement root);

    UIElement root;
    std::map<std::string, std::string> treeDescriptions;

    std::string populateTreeDescriptions(const UIElement& element);
    std::optional<std::string> getDescription(const std::string& fromElementDescription) const;
    // Looked up under the same key the cache was filled with (the element description).
    std::optional<std::string> getDescription(const UIElement& fromElement) const;
};

} // namespace kv::agent::Kevolax

namespace kv::agent {
// JSON text with forward slashes escaped as "\/"; absent on an encoding failure.
std::optional<std::string> encodeSimpleTree(const Kevolax::SimpleTree& tree);
} // namespace kv::agent
