/*
 * Serves reads from a table of attributes per node, which bulk, batch and single reads fill, and
 * asks the inner backend for what the table lacks. A prefetch also keeps its raw snapshots with
 * their root and spec, so a later bulk read can be answered too. One mutex guards all of this but
 * is let go during inner reads, so two threads may read the same name at once; Put then settles
 * which value stays. The sealed flag is atomic and tested outside the lock.
 */
#include "agent/element/SearchMemoBackend.h"

#include "platform/accessibility/ActionNamesAttribute.h"

#include <algorithm>
#include <unordered_set>

namespace kv::agent {

using platform::AxResult;
using platform::AxValue;
using platform::NodeHandle;

namespace {

// A bulk read of root made with `made` holds everything `asked` asks for.
bool covers(const platform::PrefetchSpec& made, const platform::PrefetchSpec& asked) {
    // The names asked must be a subset of those read: a read of AXRole and AXTitle covers a
    // request for AXTitle, not the reverse. Depth and node count must be equal, because the answer
    // hands back the kept nodes without cutting any off.
    for (const auto& name : asked.attributes)
        if (std::find(made.attributes.begin(), made.attributes.end(), name) == made.attributes.end())
            return false;
    // A clipped read may lack what lies outside its clip, and one that stopped at some roles what lies
    // below them.
    return asked.maxDepth == made.maxDepth && asked.maxNodes == made.maxNodes &&
           asked.textRuns == made.textRuns && (!made.clip || made.clip == asked.clip) &&
           (made.leafRoles.empty() || made.leafRoles == asked.leafRoles);
}

// The read got no reply, or one that says nothing about the node: what it asked stays unknown.
bool unanswered(platform::AxError error) {
    using platform::AxError;
    return error == AxError::cannotComplete || error == AxError::failure || error == AxError::cancelled;
}

} // namespace

std::optional<platform::AxError> SearchMemoBackend::unansweredRead() const {
    std::lock_guard lock(mutex_);
    return unanswered_;
}

void SearchMemoBackend::noteLocked(const AxResult<AxValue>& value) {
    // The first such error stays; later ones do not overwrite it.
    if (!unanswered_ && !value && unanswered(value.error()))
        unanswered_ = value.error();
}

// The pointer leads into the table's own storage, so it is good only while the caller holds the
// lock and puts nothing. Callers copy the value out before the lock ends. A remembered error is
// found like any value.
const AxResult<AxValue>* SearchMemoBackend::findLocked(const NodeHandle& node, std::string_view name) const {
    auto it = memo_.find(node);
    if (it == memo_.end())
        return nullptr;
    for (const auto& r : it->second)
        if (r.name == name)
            return &r.value;
    return nullptr;
}

void SearchMemoBackend::putLocked(const NodeHandle& node, std::string_view name, AxResult<AxValue> value,
                                  Put put) {
    auto& remembered = memo_[node];
    for (auto& r : remembered)
        if (r.name == name) {
            // Under keep the value already there wins and the new one is dropped. Returning either
            // way keeps each name at most once per node, which the scan in findLocked relies on.
            if (put == Put::replace)
                r.value = std::move(value);
            return;
        }
    remembered.push_back({std::string(name), std::move(value)});
}

const std::vector<std::string>& SearchMemoBackend::everyDescriptionPart() {
    static const std::vector<std::string> names{"AXRole",        "AXSubrole", "AXRoleDescription",  "AXTitle",
                                                "AXDescription", "AXValue",   "AXPlaceholderValue", "AXFrame",
                                                "AXParent",      "AXHelp",    "AXShowing"};
    return names;
}

const std::vector<std::string>& SearchMemoBackend::descriptionPartsWithoutFrame() {
    static const std::vector<std::string> names = [] {
        // Copied from the full list and cut once, on first use, so a part added there shows up
        // here as well. Eleven names become ten.
        std::vector<std::string> parts = everyDescriptionPart();
        std::erase(parts, "AXFrame");
        return parts;
    }();
    return names;
}

const std::vector<std::string>& SearchMemoBackend::treeFacts() {
    static const std::vector<std::string> names{"AXRole", "AXSubrole", "AXRoleDescription", "AXParent",
                                                "AXShowing"};
    return names;
}

void SearchMemoBackend::prefetch(const NodeHandle& root, std::span<const std::string> attributes,
                                 platform::PrefetchSpec::TextRuns textRuns,
                                 std::optional<platform::Rect> clip) {
    platform::PrefetchSpec spec;
    spec.attributes.assign(attributes.begin(), attributes.end());
    spec.textRuns = textRuns;
    spec.clip = clip;
    prefetch(root, spec);
}

void SearchMemoBackend::prefetch(const NodeHandle& root, const platform::PrefetchSpec& spec) {
    auto nodes = inner_->prefetchSubtree(root, spec);
    // A bulk read that fails as a whole leaves the table, the kept root and the snapshots as they
    // were.
    if (!nodes)
        return;
    std::lock_guard lock(mutex_);
    // Root, spec and snapshots change under one lock because prefetchSubtree matches the first two
    // to hand out the third. Only the latest bulk read is kept this way: after one of the window
    // and one of the page, a bulk read of the window goes to the inner backend, while single
    // attributes from the first are still remembered.
    prefetchedRoot_ = root;
    prefetchedSpec_ = spec;
    memo_.reserve(memo_.size() + nodes->size());
    for (const auto& n : *nodes) {
        for (const auto& [name, value] : n.attributes) {
            noteLocked(value);
            putLocked(n.node, name, value, Put::replace);
        }
        // The snapshot carries children apart from its attributes, so the list is built here for
        // every node, empty for one without children. AXChildren is then answered from memory
        // although nobody named it.
        AxValue::List children;
        for (const auto& child : n.children)
            children.push_back(AxValue(child));
        putLocked(n.node, "AXChildren", AxValue(std::move(children)), Put::replace);
    }
    // Moved last, since the loop above still reads the nodes and only copies from them.
    snapshots_ = std::move(*nodes);
}

AxResult<std::vector<platform::NodeSnapshot>>
SearchMemoBackend::prefetchSubtree(const NodeHandle& root, const platform::PrefetchSpec& spec) {
    if (!sealed_) {
        std::lock_guard lock(mutex_);
        if (prefetchedRoot_ == root && covers(prefetchedSpec_, spec)) {
            // Trimmed on a copy, so the kept snapshots still hold every attribute for the next
            // request.
            std::vector<platform::NodeSnapshot> answer = snapshots_;
            for (auto& n : answer) {
                // Keeps only the names asked, in the order asked; a name the snapshot lacks is
                // left out. Built apart from n.attributes because find points into it.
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
    {
        std::lock_guard lock(mutex_);
        if (const auto* remembered = findLocked(node, name))
            return *remembered;
    }
    auto value = inner_->attribute(node, name);
    std::lock_guard lock(mutex_);
    noteLocked(value);
    // Errors are stored too, so a read that timed out is not tried again before sealing. If
    // another thread stored the name meanwhile, its value stays in the table and this call still
    // returns its own.
    putLocked(node, name, value, Put::keep);
    return value;
}

std::vector<AxResult<AxValue>> SearchMemoBackend::attributes(const NodeHandle& node,
                                                             std::span<const std::string> names) {
    if (sealed_)
        return inner_->attributes(node, names);
    std::vector<AxResult<AxValue>> out;
    out.reserve(names.size());
    // Each name not remembered costs an inner read of its own; attributesOfNodes is the one that
    // batches.
    for (const auto& name : names)
        out.push_back(attribute(node, name));
    return out;
}

std::vector<std::vector<AxResult<AxValue>>>
SearchMemoBackend::attributesOfNodes(std::span<const NodeHandle> nodes, std::span<const std::string> names) {
    if (sealed_)
        return inner_->attributesOfNodes(nodes, names);
    // The nodes with any name not remembered are read together, all names at once.
    std::vector<NodeHandle> missing;
    {
        std::lock_guard lock(mutex_);
        std::unordered_set<NodeHandle, platform::NodeHandleHash> listed;
        for (const auto& node : nodes)
            for (const auto& name : names)
                if (!findLocked(node, name)) {
                    // A node listed twice is read once but still gets two rows in the result. One
                    // missing name is enough to read all names of the node: with AXRole remembered
                    // and AXTitle not, both are read, and keep leaves the earlier AXRole in place.
                    if (listed.insert(node).second)
                        missing.push_back(node);
                    break;
                }
    }
    if (!missing.empty()) {
        auto read = inner_->attributesOfNodes(missing, names);
        std::lock_guard lock(mutex_);
        // Both bounds allow for a reply shorter than the request.
        for (std::size_t i = 0; i < missing.size() && i < read.size(); ++i)
            for (std::size_t k = 0; k < names.size() && k < read[i].size(); ++k) {
                // Must come before the put, which moves the value away.
                noteLocked(read[i][k]);
                putLocked(missing[i], names[k], std::move(read[i][k]), Put::keep);
            }
    }
    std::vector<std::vector<AxResult<AxValue>>> out;
    out.reserve(nodes.size());
    // The lock taken after the batch read ended with its block; std::mutex must not be locked
    // twice by one thread.
    std::lock_guard lock(mutex_);
    for (const auto& node : nodes) {
        std::vector<AxResult<AxValue>> values;
        values.reserve(names.size());
        for (const auto& name : names) {
            const auto* remembered = findLocked(node, name);
            // Nothing is remembered when the reply was short or setAttribute dropped the name in
            // between; the row still gets an entry, so values line up with names.
            values.push_back(remembered
                                 ? *remembered
                                 : AxResult<AxValue>(std::unexpected(platform::AxError::cannotComplete)));
        }
        out.push_back(std::move(values));
    }
    return out;
}

AxResult<std::vector<std::string>> SearchMemoBackend::actionNames(const NodeHandle& node) {
    if (!sealed_) {
        std::lock_guard lock(mutex_);
        // Only a list read in bulk answers: a backend that does not know the attribute answers the
        // bulk read with an error, and its own actionNames may still know.
        if (const auto* list = findLocked(node, platform::kActionNamesAttribute); list && *list)
            if (auto names = platform::actionNamesFrom(**list))
                return *names;
    }
    // The live answer is not stored, so the next call asks again.
    return inner_->actionNames(node);
}

platform::AxStatus SearchMemoBackend::setAttribute(const NodeHandle& node, std::string_view name,
                                                   const AxValue& value) {
    {
        std::lock_guard lock(mutex_);
        // Drops only this name, whether or not the write then succeeds, so the next read of it
        // goes to the inner backend.
        if (auto it = memo_.find(node); it != memo_.end())
            std::erase_if(it->second, [&](const Remembered& r) { return r.name == name; });
    }
    return inner_->setAttribute(node, name, value);
}

} // namespace kv::agent
