#include "agent/element/SearchMemoBackend.h"

#include <algorithm>

namespace kv::agent {

using platform::AxResult;
using platform::AxValue;
using platform::NodeHandle;

namespace {

// A bulk read of root made with `made` holds everything `asked` asks for.
bool covers(const platform::PrefetchSpec& made, const platform::PrefetchSpec& asked) {
    for (const auto& name : asked.attributes)
        if (std::find(made.attributes.begin(), made.attributes.end(), name) == made.attributes.end())
            return false;
    return asked.maxDepth == made.maxDepth && asked.maxNodes == made.maxNodes &&
           asked.textRuns == made.textRuns;
}

} // namespace

void SearchMemoBackend::prefetch(const NodeHandle& root) {
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole",        "AXSubrole", "AXRoleDescription",  "AXTitle",
                       "AXDescription", "AXValue",   "AXPlaceholderValue", "AXFrame",
                       "AXParent",      "AXHelp",    "AXShowing"};
    auto nodes = inner_->prefetchSubtree(root, spec);
    if (!nodes)
        return;
    std::lock_guard lock(mutex_);
    prefetchedRoot_ = root;
    prefetchedSpec_ = spec;
    snapshots_ = *nodes;
    for (const auto& n : *nodes) {
        for (const auto& [name, value] : n.attributes)
            memo_.emplace(Key{n.node, name}, value);
        AxValue::List children;
        for (const auto& child : n.children)
            children.push_back(AxValue(child));
        memo_.emplace(Key{n.node, "AXChildren"}, AxValue(std::move(children)));
    }
}

AxResult<std::vector<platform::NodeSnapshot>>
SearchMemoBackend::prefetchSubtree(const NodeHandle& root, const platform::PrefetchSpec& spec) {
    if (!sealed_) {
        std::lock_guard lock(mutex_);
        if (prefetchedRoot_ == root && covers(prefetchedSpec_, spec)) {
            std::vector<platform::NodeSnapshot> answer = snapshots_;
            for (auto& n : answer) {
                std::vector<std::pair<std::string, AxResult<AxValue>>> asked;
                for (const auto& name : spec.attributes)
                    if (auto* value = n.find(name))
                        asked.emplace_back(name, *value);
                n.attributes = std::move(asked);
            }
            return answer;
        }
    }
    return inner_->prefetchSubtree(root, spec);
}

AxResult<AxValue> SearchMemoBackend::attribute(const NodeHandle& node, std::string_view name) {
    if (sealed_)
        return inner_->attribute(node, name);
    Key key{node, std::string(name)};
    {
        std::lock_guard lock(mutex_);
        if (auto it = memo_.find(key); it != memo_.end())
            return it->second;
    }
    auto value = inner_->attribute(node, name);
    std::lock_guard lock(mutex_);
    memo_.emplace(std::move(key), value);
    return value;
}

std::vector<AxResult<AxValue>> SearchMemoBackend::attributes(const NodeHandle& node,
                                                             std::span<const std::string> names) {
    std::vector<AxResult<AxValue>> out;
    out.reserve(names.size());
    for (const auto& name : names)
        out.push_back(attribute(node, name));
    return out;
}

platform::AxStatus SearchMemoBackend::setAttribute(const NodeHandle& node, std::string_view name,
                                                   const AxValue& value) {
    {
        std::lock_guard lock(mutex_);
        memo_.erase(Key{node, std::string(name)});
    }
    return inner_->setAttribute(node, name, value);
}

} // namespace kv::agent
