/*
 * Holds one node map per application bus and tells a reader which parts of it still stand. Changes
 * arrive through record(), possibly on another thread, and applyRecorded() later turns them into
 * stale marks, dropped child lists or erased entries. Results of reads come back through fill(),
 * update(), setChildren() and keepActions(), and walk() lists what is reachable and what has to be
 * read first. recordedMutex_ guards only the queue of recorded changes, so the maps and the list
 * of departed buses need callers on a single thread.
 */
#include "platform/accessibility/linux/TreeMirror.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>

namespace kv::platform {

namespace {

// Name and description do not count: a renamed button keeps its action names, while a check box
// whose states change loses them.
bool sameKind(const AtspiFacts& a, const AtspiFacts& b) {
    return a.role == b.role && a.states == b.states && a.interfaces == b.interfaces;
}

// The action names before says, carried into now when the node is still the same kind of node.
void carryActions(MirroredNode& before, MirroredNode& now) {
    // Names that now already has win over older ones. The move guts before, so callers pass an
    // entry they are about to replace.
    if (!now.actions && before.actions && sameKind(before.facts, now.facts))
        now.actions = std::move(before.actions);
}

} // namespace

void TreeMirror::record(TreeChange change) {
    std::lock_guard lock(recordedMutex_);
    recorded_.push_back(std::move(change));
}

void TreeMirror::applyRecorded(Clock::time_point now) {
    std::vector<TreeChange> changes;
    {
        std::lock_guard lock(recordedMutex_);
        // Swapping keeps the lock short for the recording thread; a change recorded while these
        // are applied waits for the next call.
        changes.swap(recorded_);
    }
    for (const auto& c : changes)
        apply(c, now);
}

void TreeMirror::apply(const TreeChange& change, Clock::time_point) {
    const std::string& bus = change.node.bus();
    if (change.kind == TreeChange::Kind::applicationGone) {
        // A full list is dropped whole and the loss flagged, since a partial list would look
        // complete. The 4097th departure clears 4096 names and is then stored alone.
        if (departed_.size() >= kMaxDeparted) {
            departed_.clear();
            departuresLost_ = true;
        }
        departed_.push_back(bus);
        forget(bus);
        return;
    }
    // Noted before the lookup below, so an application that speaks before its first fill still
    // earns the longer trust.
    heard_.insert(bus);
    auto app = applications_.find(bus);
    if (app == applications_.end())
        return; // nothing mirrored: the next fill reads it all
    Nodes& nodes = app->second.nodes;
    auto it = nodes.find(change.node);
    switch (change.kind) {
    case TreeChange::Kind::added: {
        if (!change.item)
            return;
        MirroredNode node = *change.item;
        node.stale = false;
        // A count of 0 makes an empty list that needs no read. Otherwise the old list survives
        // only under an equal count, and two unknown counts (-1 and -1) are equal here.
        if (node.childCount == 0)
            node.children.emplace();
        else if (it != nodes.end() && it->second.childCount == node.childCount)
            node.children = std::move(it->second.children);
        else
            node.children.reset();
        if (it != nodes.end() && !it->second.stale)
            carryActions(it->second, node);
        // The parent's list may lack this node or hold it elsewhere. This has to come before the
        // next line, which moves node away.
        forgetChildren(node.parent);
        nodes.insert_or_assign(change.node, std::move(node));
        return;
    }
    case TreeChange::Kind::removed:
        if (it == nodes.end())
            return;
        // The parent is looked up in the mirror, and before removeSubtree erases the entry that it
        // points to.
        forgetChildren(it->second.parent);
        removeSubtree(app->second, change.node);
        return;
    case TreeChange::Kind::childrenChanged:
        forgetChildren(change.node);
        return;
    case TreeChange::Kind::factsChanged:
        if (it != nodes.end())
            it->second.stale = true;
        return;
    case TreeChange::Kind::applicationGone:
        return;
    }
}

void TreeMirror::fill(const std::string& bus, Nodes nodes, Clock::time_point now) {
    std::unordered_map<NodeHandle, std::vector<std::pair<int, NodeHandle>>, NodeHandleHash> kids;
    for (const auto& [handle, node] : nodes)
        if (!node.parent.isNull())
            kids[node.parent].emplace_back(node.index, handle);
    for (auto& [handle, node] : nodes) {
        node.children.reset();
        if (node.childCount < 0)
            continue; // the application keeps these children out of its cache
        auto& list = kids[handle];
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (int(list.size()) != node.childCount)
            continue;
        std::vector<NodeHandle> ordered;
        ordered.reserve(list.size());
        // After sorting, the indices must run 0, 1, 2 without gap or repeat. Indices 0 and 2 stop
        // at position 1 with one of two children taken, so the node gets no list.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].first != int(i))
                break;
            ordered.push_back(list[i].second);
        }
        if (ordered.size() == list.size())
            node.children = std::move(ordered);
    }
    Application& app = applications_[bus];
    for (auto& [handle, node] : nodes) {
        auto before = app.nodes.find(handle);
        if (before == app.nodes.end())
            continue;
        if (!before->second.stale)
            carryActions(before->second, node);
        // Where the cache gives no counts, -1 matches -1, and a list found by a live read or a
        // complete listing survives the refill.
        if (!node.children && before->second.children && before->second.childCount == node.childCount)
            node.children = std::move(before->second.children);
    }
    app.nodes = std::move(nodes);
    app.filledAt = now;
    // Has to stay last: it may erase this very application, which leaves the reference app
    // dangling.
    keepWithinLimit(bus);
}

void TreeMirror::update(const NodeHandle& node, MirroredNode fresh) {
    auto app = applications_.find(node.bus());
    if (app == applications_.end())
        return;
    fresh.stale = false;
    auto it = app->second.nodes.find(node);
    if (it != app->second.nodes.end()) {
        if (!it->second.stale)
            carryActions(it->second, fresh);
        if (!fresh.children && it->second.childCount == fresh.childCount)
            fresh.children = std::move(it->second.children);
    }
    app->second.nodes.insert_or_assign(node, std::move(fresh));
}

void TreeMirror::keepActions(const NodeHandle& node, const AtspiFacts& readWith,
                             std::vector<std::string> actions) {
    auto app = applications_.find(node.bus());
    if (app == applications_.end())
        return;
    auto it = app->second.nodes.find(node);
    // The node may have changed between the read of its actions and this call; comparing with
    // readWith keeps outdated names out.
    if (it != app->second.nodes.end() && !it->second.stale && sameKind(it->second.facts, readWith))
        it->second.actions = std::move(actions);
}

bool TreeMirror::trusted(const std::string& bus, Clock::time_point now) const {
    auto app = applications_.find(bus);
    if (app == applications_.end())
        return false;
    const auto age = now - app->second.filledAt;
    // The age runs from the last fill; update() does not renew it. With the default limits, an age
    // of 3 s is trusted only if the bus was heard, and exactly 30 s no longer is.
    return age < (heard_.contains(bus) ? limits_.maxTrust : limits_.quietTrust);
}

std::optional<TreeMirror::Clock::time_point> TreeMirror::filledAt(const std::string& bus) const {
    auto app = applications_.find(bus);
    if (app == applications_.end())
        return std::nullopt;
    return app->second.filledAt;
}

const MirroredNode* TreeMirror::find(const NodeHandle& node) const {
    auto app = applications_.find(node.bus());
    if (app == applications_.end())
        return nullptr;
    auto it = app->second.nodes.find(node);
    return it == app->second.nodes.end() ? nullptr : &it->second;
}

TreeMirror::Walk TreeMirror::walk(const NodeHandle& root, std::size_t maxNodes) const {
    Walk out;
    std::unordered_set<NodeHandle, NodeHandleHash> seen{root};
    std::deque<NodeHandle> queue{root};
    while (!queue.empty() && out.members.size() < maxNodes) {
        NodeHandle node = std::move(queue.front());
        queue.pop_front();
        const MirroredNode* m = find(node);
        // A stale node still has its child list followed below, so one changed name does not hide
        // the nodes under it.
        if (!m || m->stale)
            out.toRead.push_back(node);
        else if (!m->children)
            out.childrenToRead.push_back(node);
        if (!m || !m->children)
            continue;
        for (const auto& c : *m->children)
            if (c.bus() == root.bus() && seen.insert(c).second) { // another application's nodes are its own
                out.members.push_back(c);
                queue.push_back(c);
            }
    }
    return out;
}

void TreeMirror::setChildren(const NodeHandle& node, std::vector<NodeHandle> children) {
    auto app = applications_.find(node.bus());
    if (app == applications_.end())
        return;
    if (auto it = app->second.nodes.find(node); it != app->second.nodes.end())
        it->second.children = std::move(children);
}

void TreeMirror::forgetChildren(const NodeHandle& node) {
    auto app = applications_.find(node.bus());
    if (app == applications_.end())
        return;
    if (auto it = app->second.nodes.find(node); it != app->second.nodes.end())
        it->second.children.reset();
}

void TreeMirror::forget(const std::string& bus) {
    applications_.erase(bus);
    heard_.erase(bus);
}

void TreeMirror::forgetAll() {
    applications_.clear();
    heard_.clear();
}

std::optional<std::vector<std::string>> TreeMirror::takeDeparted() {
    const bool lost = std::exchange(departuresLost_, false);
    // Both fields are reset before the loss is reported, so the names stored after the overflow do
    // not turn up in the next call as a full answer.
    auto departed = std::exchange(departed_, {});
    if (lost)
        return std::nullopt;
    return departed;
}

std::size_t TreeMirror::size() const {
    std::size_t n = 0;
    for (const auto& [bus, app] : applications_)
        n += app.nodes.size();
    return n;
}

std::size_t TreeMirror::size(const std::string& bus) const {
    auto app = applications_.find(bus);
    return app == applications_.end() ? 0 : app->second.nodes.size();
}

void TreeMirror::removeSubtree(Application& app, const NodeHandle& node) {
    std::vector<NodeHandle> pending{node};
    std::unordered_set<NodeHandle, NodeHandleHash> seen{node};
    while (!pending.empty()) {
        NodeHandle current = std::move(pending.back());
        pending.pop_back();
        auto it = app.nodes.find(current);
        if (it == app.nodes.end())
            continue;
        // The children are copied out first, because erasing the entry destroys the list they
        // stand in.
        if (it->second.children)
            for (const auto& c : *it->second.children)
                if (seen.insert(c).second)
                    pending.push_back(c);
        app.nodes.erase(it);
    }
}

void TreeMirror::keepWithinLimit(const std::string& keep) {
    while (size() > limits_.maxNodes) {
        auto oldest = applications_.end();
        for (auto it = applications_.begin(); it != applications_.end(); ++it)
            if (it->first != keep &&
                (oldest == applications_.end() || it->second.filledAt < oldest->second.filledAt))
                oldest = it;
        if (oldest == applications_.end()) {
            applications_.erase(keep); // too large alone: not mirrored
            return;
        }
        // The bus stays in heard_, so the evicted application gets the longer trust again once it
        // is refilled.
        applications_.erase(oldest);
    }
}

} // namespace kv::platform
