#pragma once
// The accessibility backend over AT-SPI 2.
//
// All bus traffic runs on one accessibility executor thread with its own GLib main context: libatspi
// (event listeners for focus, load and value changes) is attached to that context, and reads, writes
// and actions go as D-Bus calls on one connection to the accessibility bus, each with the messaging
// time-out of its application. Reads that need several calls pipeline them; prefetchSubtree walks a
// whole subtree a level at a time with every call of a level in flight at once; where an application
// keeps an accessibility cache (web pages do), the subtree is read from the cache in bulk instead: one
// Collection.GetMatches makes the application list every descendant, one Cache.GetItems returns their
// roles, names, states, interfaces and places in the tree, and the frames follow in one pipelined batch.
//
// AT-SPI facts are translated into AX names by mapAtspiNode (AtspiMapping.h). GTK 4 reports
// window-relative extents, so frames of GTK 4 applications get the X11 toplevel's origin added.
//
// Web content keeps its text in its elements' Text interfaces, not in objects. Each run of text
// between embedded objects becomes a virtual AXStaticText child (AtspiTextRuns.h) placed among the
// real children, named by its parent's handle and the run's index: its value is the run's text, its
// frame the run's range extents; it has no children and no actions and takes no focus. Reading a run
// alone reads its parent's text; a bulk read fetches the texts with the level's other reads and the
// runs' frames in the round after.
//
// Cancellation: the backend asks its cancellation provider for the token of the work in progress (an
// agent's run) at the start of every call. A call that waits for applications stops waiting as soon
// as that token is cancelled and returns AxError::cancelled, never a partial read; the calls a walk
// would still make are not sent, and replies that arrive later are dropped. Calls run one at a time on
// the executor, so a call queued behind another waits for it: the calls of one run share its token,
// which ends the one in progress too.

#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/accessibility/linux/TreeMirrorLimits.h"
#include "platform/core/Cancellation.h"

#include <functional>
#include <memory>

namespace kv::platform {

// How prefetchSubtree reads subtrees: through applications' caches where they offer one (the
// default), or always by walking level by level (for comparison).
enum class BulkReads { cache, walkOnly };

// Whether the changes applications report reach the tree mirror; tests drop them to play an
// application whose events get lost.
enum class TreeEvents { apply, drop };

// The token of the work in progress, asked for on the caller's thread at the start of each call; it
// must be safe to call from any thread. Unset, nothing cancels the backend's calls.
using CancellationProvider = std::function<CancellationToken()>;

class AtspiBackend final : public AccessibilityBackend {
public:
    // Connects to the accessibility bus and starts the executor. cannotComplete when there is no
    // accessibility bus.
    static AxResult<std::unique_ptr<AtspiBackend>> create(BulkReads bulkReads = BulkReads::cache,
                                                          CancellationProvider cancellation = {},
                                                          TreeMirrorLimits mirrorLimits = {});
    ~AtspiBackend() override;

    AxResult<NodeHandle> application(pid_t pid) override;
    AxResult<std::vector<std::string>> attributeNames(const NodeHandle& node) override;
    AxResult<AxValue> attribute(const NodeHandle& node, std::string_view name) override;
    std::vector<AxResult<AxValue>> attributes(const NodeHandle& node,
                                              std::span<const std::string> names) override;
    std::vector<std::vector<AxResult<AxValue>>>
    attributesOfNodes(std::span<const NodeHandle> nodes, std::span<const std::string> names) override;
    AxResult<bool> isSettable(const NodeHandle& node, std::string_view name) override;
    AxStatus setAttribute(const NodeHandle& node, std::string_view name, const AxValue& value) override;
    AxResult<std::vector<std::string>> parameterizedAttributeNames(const NodeHandle& node) override;
    AxResult<AxValue> parameterizedAttribute(const NodeHandle& node, std::string_view name,
                                             const AxValue& parameter) override;
    AxResult<std::vector<std::string>> actionNames(const NodeHandle& node) override;
    AxResult<std::string> actionDescription(const NodeHandle& node, std::string_view action) override;
    AxStatus performAction(const NodeHandle& node, std::string_view action) override;
    AxResult<pid_t> pid(const NodeHandle& node) override;
    AxResult<NodeHandle> elementAtPosition(const NodeHandle& scope, float x, float y) override;
    AxResult<NodeHandle> focusedElement(const NodeHandle& scope) override;
    AxStatus setMessagingTimeout(const NodeHandle& node, float seconds) override;
    bool isProcessTrusted(TrustPrompt prompt) override;
    AxResult<uint64_t> addNotifications(const NodeHandle& node,
                                        std::span<const std::string_view> notifications,
                                        NotificationCallback callback) override;
    void removeNotification(uint64_t id) override;
    AxResult<std::vector<NodeSnapshot>> prefetchSubtree(const NodeHandle& root,
                                                        const PrefetchSpec& spec) override;
    std::string debugDescription(const NodeHandle& node) override;

    // The tree mirror (TreeMirror.h): how many nodes it holds, forgetting it, and whether reported
    // changes reach it.
    std::size_t mirroredNodes();
    void forgetMirror();
    void setTreeEvents(TreeEvents events);

    struct Impl;

private:
    explicit AtspiBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace kv::platform
