#pragma once
// A mirror of each application's accessible tree: every node's facts (role, states, interfaces, name,
// description), its parent and its children, as a bulk read found them and as the application's
// events changed them since. Queries and walks read the mirror instead of asking the application for
// the whole subtree again; what an event says changed is marked and read live on the next read.
//
// Trust: an application's mirror is trusted for a while after it was filled: briefly while no event
// of the application was ever heard (it may send none at all), longer once one was. An application
// heard once is known to speak, mirrored then or not: a quiet spell after a fill (a user reading, a
// model thinking) says nothing changed, and does not cost a full read. A node an event touched is
// stale until read again; a node whose children changed has no child list until read again; an
// application that goes away takes its mirror with it.
//
// Bookkeeping only: the backend records the changes (from its connection's thread; record() is
// thread-safe), applies them on its executor, and does the reads. Every other member is for one
// thread.

#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/accessibility/linux/AtspiMapping.h"
#include "platform/accessibility/linux/TreeMirrorLimits.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv::platform {

struct MirroredNode {
    NodeHandle parent;
    int index = -1;      // in the parent's child list, as the application said; -1 when not known
    int childCount = -1; // -1 when not known
    AtspiFacts facts;
    std::optional<std::vector<NodeHandle>> children; // absent: to be read live
    bool stale = false;                              // the facts changed since they were read
    // The node's action names as a live read found them, while its role, states and interfaces
    // are those they were read with (a toolkit names its actions after what the node is and its
    // state, as a check box's "check" or "uncheck"); absent: to be read live.
    std::optional<std::vector<std::string>> actions;
};

// One change an application reported.
struct TreeChange {
    enum class Kind {
        added,           // the node entered the application's cache (item holds what it said)
        removed,         // the node left it, or became defunct
        childrenChanged, // the node's children changed
        factsChanged,    // the node's name, description, role, parent, states or text changed
        applicationGone, // the application left the bus (node names only its bus)
    };
    Kind kind;
    NodeHandle node;
    std::optional<MirroredNode> item;
};

class TreeMirror {
public:
    using Clock = std::chrono::steady_clock;
    using Nodes = std::unordered_map<NodeHandle, MirroredNode, NodeHandleHash>;

    explicit TreeMirror(TreeMirrorLimits limits = {}) : limits_(limits) {}
    void setLimits(TreeMirrorLimits limits) { limits_ = limits; }

    // Thread-safe: keeps the change for the next applyRecorded.
    void record(TreeChange change);
    // Applies the changes recorded so far, in their order.
    void applyRecorded(Clock::time_point now);
    void apply(const TreeChange& change, Clock::time_point now);

    // Replaces what is known of bus with nodes. Child lists come from the nodes' parents and indices
    // where those give every child exactly once; a node they do not give one keeps the list a live
    // read found before, as long as its child count is the same.
    void fill(const std::string& bus, Nodes nodes, Clock::time_point now);
    // What a live read found of one node: its facts are fresh, and so is its child list when given.
    // Every fill and update keeps the action names of a node whose role, states and interfaces stay.
    void update(const NodeHandle& node, MirroredNode fresh);
    // The action names a live read found of a node with these facts; kept only while the mirror
    // holds the node, fresh, with the same role, states and interfaces.
    void keepActions(const NodeHandle& node, const AtspiFacts& readWith, std::vector<std::string> actions);

    bool trusted(const std::string& bus, Clock::time_point now) const;
    const MirroredNode* find(const NodeHandle& node) const;
    // When the facts of bus's nodes were last read in bulk.
    std::optional<Clock::time_point> filledAt(const std::string& bus) const;

    // The nodes below root in root's application, breadth-first, and what a read must fetch first:
    // nodes that are missing or stale (toRead), and nodes known but without a child list.
    struct Walk {
        std::vector<NodeHandle> members;
        std::vector<NodeHandle> toRead;
        std::vector<NodeHandle> childrenToRead;
    };
    Walk walk(const NodeHandle& root, std::size_t maxNodes) const;

    // What a complete listing of the node's subtree found as its children (the application's cache
    // does not say how many it has); kept until an event says they changed.
    void setChildren(const NodeHandle& node, std::vector<NodeHandle> children);
    // The node's children are read again on the next walk.
    void forgetChildren(const NodeHandle& node);
    void forget(const std::string& bus);
    void forgetAll();

    // The buses that left since the last call (also those never mirrored), for what else the
    // backend keeps of them; none when more left than are kept, and everything known of any bus is
    // to be looked up again.
    static constexpr std::size_t kMaxDeparted = 4096;
    std::optional<std::vector<std::string>> takeDeparted();

    std::size_t size() const;
    std::size_t size(const std::string& bus) const;

private:
    struct Application {
        Nodes nodes;
        Clock::time_point filledAt;
    };

    // Drops node and every node below it that the child lists reach.
    static void removeSubtree(Application& app, const NodeHandle& node);
    void keepWithinLimit(const std::string& keep);

    TreeMirrorLimits limits_;
    std::map<std::string, Application> applications_;
    std::unordered_set<std::string> heard_; // the buses an event came from, until they leave
    std::vector<std::string> departed_;
    bool departuresLost_ = false;
    std::mutex recordedMutex_;
    std::vector<TreeChange> recorded_;
};

} // namespace kv::platform
