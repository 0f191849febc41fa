#pragma once
// An in-memory desktop of accessible nodes for unit tests, loaded from JSON.
//
// {
//   "apps": [                                   // front-most first (hit tests go in this order)
//     { "pid": 100, "root": NODE }
//   ],
//   "focused": "entry",                         // id of the focused node (optional)
//   "hitTest": [ { "rect": [x, y, w, h], "node": "id" } ]   // optional, top-most first; without it
//                                               // the deepest node whose frame holds the point wins,
//                                               // later siblings lying above earlier ones
// }
// NODE = {
//   "id": "button",                             // unique; the handle is (":fake.<pid>", "/<id>")
//   "frame": [x, y, w, h],                      // gives AXFrame, AXPosition and AXSize
//   "attributes": { "AXRole": "AXButton", "AXTitle": "Press Me", "AXEnabled": true, "AXValue": 3,
//                   "AXSomething": {"rect": [..]} | {"point": [x, y]} | {"size": [w, h]}
//                                 | {"range": [loc, len]} | {"node": "id"} | {"nodes": ["id", ..]}
//                                 | {"error": -25204} | [values...] },
//   "errors": { "AXTitle": -25204 },            // reads of these attributes fail with the code
//   "settable": ["AXValue"],
//   "actions": ["AXPress"],
//   "dead": true,                               // every read fails with invalidElement
//   "parent": "id",                             // overrides the tree parent (makes cycles possible)
//   "children": [ NODE, ... ],
//   "childRefs": ["id", ...]                    // further children that are nodes defined elsewhere
// }
// AXParent and AXChildren come from the tree unless given. Every call that reads a node counts as one
// live read of that node, so tests can prove that a caller made none.

#include "platform/accessibility/AccessibilityBackend.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace kv::platform {

class FakeAccessibilityBackend final : public AccessibilityBackend {
public:
    using ActionHandler = std::function<void(FakeAccessibilityBackend&)>;

    static std::expected<std::unique_ptr<FakeAccessibilityBackend>, std::string>
    fromJson(std::string_view json);
    static std::expected<std::unique_ptr<FakeAccessibilityBackend>, std::string>
    fromFile(const std::string& path);

    // The handle of the node with this id (a handle naming nothing when there is none).
    NodeHandle node(std::string_view id) const;
    // The id a handle names ("" when none).
    std::string idOf(const NodeHandle& handle) const;

    // Live reads of a node (every backend call that touched it) and of all nodes; resetCounters also
    // forgets the bulk reads.
    std::size_t liveReads(const NodeHandle& node) const;
    std::size_t totalLiveReads() const;
    void resetCounters();

    // Test controls. They do not count as reads.
    void set(std::string_view id, std::string_view attribute, AxValue value);
    void fail(std::string_view id, std::string_view attribute, AxError error);
    void kill(std::string_view id);
    void onAction(std::string_view id, std::string_view action, ActionHandler handler);
    // Moves the focus and fires "AXFocusedUIElementChanged" for the node's application.
    void focus(std::string_view id);
    // Fires a notification as the application of node id would.
    void post(std::string_view id, std::string_view notification);
    std::vector<std::pair<std::string, std::string>> performedActions() const; // (id, action)
    std::vector<PrefetchSpec> bulkReads() const;          // what every prefetchSubtree asked for, in order
    float messagingTimeout(const NodeHandle& node) const; // 0 when never set
    void setTrusted(bool trusted);

    AxResult<NodeHandle> application(pid_t pid) override;
    AxResult<std::vector<std::string>> attributeNames(const NodeHandle& node) override;
    AxResult<AxValue> attribute(const NodeHandle& node, std::string_view name) override;
    std::vector<AxResult<AxValue>> attributes(const NodeHandle& node,
                                              std::span<const std::string> names) override;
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

    struct Node {
        std::string id;
        pid_t pid = 0;
        std::map<std::string, AxValue, std::less<>> attributes;
        std::map<std::string, AxError, std::less<>> errors;
        std::set<std::string, std::less<>> settable;
        std::vector<std::string> actions;
        std::vector<std::string> children; // ids
        std::optional<std::string> parent; // id
        bool dead = false;
        std::optional<Rect> frame;
    };

private:
    struct Observer {
        pid_t pid;
        std::vector<std::string> notifications;
        NotificationCallback callback;
    };

    Node* find(const NodeHandle& handle);
    const Node* find(const NodeHandle& handle) const;
    Node* findId(std::string_view id);
    NodeHandle handleOf(const Node& node) const;
    AxResult<AxValue> readLocked(Node& node, std::string_view name);
    AxResult<Node*> liveLocked(const NodeHandle& handle); // counts a read
    std::optional<NodeHandle> hitLocked(const std::string& id, Point p);
    void notifyUnlocked(pid_t pid, const NodeHandle& source, std::string_view notification);

    friend class FakeTreeLoader;

    mutable std::mutex mutex_;
    std::map<std::string, Node, std::less<>> nodes_;
    std::vector<std::string> appRoots_; // front-most first
    std::vector<std::pair<Rect, std::string>> hitMap_;
    std::optional<std::string> focused_;
    std::unordered_map<NodeHandle, std::size_t, NodeHandleHash> reads_;
    std::map<std::pair<std::string, std::string>, ActionHandler> handlers_;
    std::vector<std::pair<std::string, std::string>> performed_;
    std::vector<PrefetchSpec> bulkReads_;
    std::map<pid_t, float> timeouts_;
    float globalTimeout_ = 0;
    bool trusted_ = true;
    uint64_t nextObserver_ = 1;
    std::map<uint64_t, Observer> observers_;
};

} // namespace kv::platform
