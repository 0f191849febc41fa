#include "agent/element/SearchMemoBackend.h"

namespace kv::agent {

using platform::AxResult;
using platform::AxValue;
using platform::NodeHandle;

void SearchMemoBackend::prefetch(const NodeHandle& root) {
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole",        "AXSubrole", "AXRoleDescription",  "AXTitle",
                       "AXDescription", "AXValue",   "AXPlaceholderValue", "AXFrame",
                       "AXParent",      "AXHelp",    "AXShowing"};
    auto nodes = inner_->prefetchSubtree(root, spec);
    if (!nodes)
        return;
    std::lock_guard lock(mutex_);
    for (const auto& n : *nodes) {
        for (const auto& [name, value] : n.attributes)
            memo_.emplace(Key{n.node, name}, value);
        AxValue::List children;
        for (const auto& child : n.children)
            children.push_back(AxValue(child));
        memo_.emplace(Key{n.node, "AXChildren"}, AxValue(std::move(children)));
    }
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
