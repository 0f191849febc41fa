#pragma once
// The accessibility backend: read and act on the user-interface elements of running applications.
//
// Contract
// - Names: attributes, roles, subroles, role descriptions and actions use the AX vocabulary
//   ("AXRole", "AXTitle", "AXDescription", "AXFrame", "AXChildren", "AXButton", "AXWebArea",
//   "HTML content", "group", "AXPress", ...). A backend for another platform translates its own model
//   into these names; no native name leaks through (the raw native role is readable as "KVNativeRole").
// - Threading: every method may be called from any thread except the GTK main thread. The AT-SPI
//   backend runs all bus traffic on one accessibility executor thread; a call from the main thread is
//   refused with cannotComplete (debug builds abort), because reading our own process from the main
//   thread would deadlock until the time-out. Notification callbacks run on the executor thread.
// - Errors (values of AxError, the platform's numeric codes):
//     illegalArgument       a malformed request (unknown attribute name for a write, wrong value type,
//                           negative pid, non-finite point)
//     invalidElement        the node no longer exists (its application quit or it was destroyed)
//     cannotComplete        the application did not answer within the messaging time-out, or the bus
//                           failed
//     attributeUnsupported  the node does not offer that attribute
//     actionUnsupported     the node does not offer that action
//     noValue               the attribute exists but has no value now (e.g. no focused element, the
//                           value of a secure text field)
//     cancelled             the token of the work in progress was cancelled while the call waited
//                           for an application (or before it began); nothing of a partial read is
//                           returned, and a write or action given up this way may still take effect
//                           when the application answers. A backend that never blocks need not
//                           produce it.
// - Identity: two handles are equal when they name the same node (bus name + object path, plus the
//   index of a synthetic text run); a backend hands out equal handles for the same node every time.
// - Secure text fields (subrole "AXSecureTextField") never expose their value: AXValue reads noValue.

#include "platform/core/Geometry.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kv::platform {

enum class AxError : int32_t {
    failure = -25200,
    illegalArgument = -25201,
    invalidElement = -25202,
    invalidObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
    // Not one of the platform's codes: the work the call served was cancelled (see Cancellation).
    cancelled = -25290,
};

inline int32_t code(AxError e) {
    return static_cast<int32_t>(e);
}
// "invalidElement (-25202)".
std::string toString(AxError e);

template <class T> using AxResult = std::expected<T, AxError>;
using AxStatus = std::expected<void, AxError>;

// Names one node of one application. Copyable and cheap; equality and hash are the backend identity.
class NodeHandle {
public:
    NodeHandle() = default; // the null handle: names nothing
    NodeHandle(std::string bus, std::string path, int32_t textRun = -1)
        : bus_(std::move(bus)), path_(std::move(path)), textRun_(textRun) {}

    // The system-wide element, the same for every backend.
    static NodeHandle systemWide() { return NodeHandle("", "/kv/system-wide"); }

    const std::string& bus() const { return bus_; }
    const std::string& path() const { return path_; }
    // Index of a synthetic text run under the node named by bus and path; -1 for the node itself.
    int32_t textRun() const { return textRun_; }

    bool isNull() const { return path_.empty(); }
    bool isSystemWide() const { return *this == systemWide(); }
    bool isTextRun() const { return textRun_ >= 0; }
    NodeHandle withTextRun(int32_t run) const { return NodeHandle(bus_, path_, run); }
    NodeHandle withoutTextRun() const { return NodeHandle(bus_, path_); }

    std::size_t hash() const;
    // "<node :1.23 /org/a11y/atspi/accessible/42>" (with " run 3" for a text run).
    std::string debugText() const;

    friend bool operator==(const NodeHandle&, const NodeHandle&) = default;

private:
    std::string bus_;
    std::string path_;
    int32_t textRun_ = -1;
};

struct NodeHandleHash {
    std::size_t operator()(const NodeHandle& h) const { return h.hash(); }
};

// One attribute value. Lists nest (AXChildren is a list of node handles; a list may mix kinds).
struct AxValue {
    using List = std::vector<AxValue>;
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, Point, Size, Rect, Range,
                                 NodeHandle, List, AxError>;
    Storage v;

    AxValue() = default;
    AxValue(bool b) : v(b) {}
    AxValue(int i) : v(int64_t(i)) {}
    AxValue(int64_t i) : v(i) {}
    AxValue(double d) : v(d) {}
    AxValue(const char* s) : v(std::string(s)) {}
    AxValue(std::string s) : v(std::move(s)) {}
    AxValue(Point p) : v(p) {}
    AxValue(Size s) : v(s) {}
    AxValue(Rect r) : v(r) {}
    AxValue(Range r) : v(r) {}
    AxValue(NodeHandle n) : v(std::move(n)) {}
    AxValue(List l) : v(std::move(l)) {}
    AxValue(AxError e) : v(e) {}

    bool isEmpty() const { return std::holds_alternative<std::monostate>(v); }
    template <class T> bool is() const { return std::holds_alternative<T>(v); }
    template <class T> const T* as() const { return std::get_if<T>(&v); }

    // The nodes of a list value (non-node items skipped); empty for any other kind.
    std::vector<NodeHandle> nodes() const;

    friend bool operator==(const AxValue&, const AxValue&) = default;
};

// Debug rendering of a value ("\"Press Me\"", "(1.0, 2.0, 3.0, 4.0)", "[<node ...>, ...]").
std::string debugText(const AxValue& value);

// Test output.
std::ostream& operator<<(std::ostream& os, const NodeHandle& node);
std::ostream& operator<<(std::ostream& os, AxError error);
std::ostream& operator<<(std::ostream& os, const AxValue& value);

enum class TrustPrompt { no, yes };

// Which attributes a bulk walk reads for each node. Children are always read.
struct PrefetchSpec {
    // Web content keeps its text in runs between child elements; skipping them saves a text read per
    // text-holding node and a frame read per run when a walk needs no text.
    enum class TextRuns { include, skip };

    std::vector<std::string> attributes{"AXRole",  "AXSubrole",     "AXRoleDescription",
                                        "AXTitle", "AXDescription", "AXFrame"};
    int maxDepth = 256;            // the root is depth 0
    std::size_t maxNodes = 100000; // the walk stops (pre-order) after this many nodes
    TextRuns textRuns = TextRuns::include;
    // The walk that reads the snapshot prunes every node but the root whose frame misses this
    // rectangle, or that has none, before descending. Such nodes' text runs may then be left
    // unread (their children lists lack them): what the walk visits is the same.
    std::optional<Rect> clip;
    // Nodes with one of these roles ("AXWebArea") are read without what lies below them, and the
    // walk reads no other application than the root's in bulk: a walk that only looks for them (the
    // pages of a browser window) reads none of the pages' own trees.
    std::vector<std::string> leafRoles;
};

// One node of a bulk walk, in pre-order.
struct NodeSnapshot {
    NodeHandle node;
    int parentIndex = -1; // index of the parent in the returned list; -1 for the root
    int depth = 0;
    std::vector<NodeHandle> children;
    std::vector<std::pair<std::string, AxResult<AxValue>>> attributes; // in the order asked for

    // The entry for name, or nullptr when it was not asked for.
    const AxResult<AxValue>* find(std::string_view name) const;
};

using NotificationCallback = std::function<void(const NodeHandle& source, std::string_view notification)>;

class AccessibilityBackend {
public:
    virtual ~AccessibilityBackend() = default;

    // The system-wide element: AXFocusedUIElement, AXFocusedApplication, hit tests over all windows.
    virtual NodeHandle systemWide() { return NodeHandle::systemWide(); }
    // The root element of the application with this process id. illegalArgument for a negative pid,
    // invalidElement when no accessible application has it.
    virtual AxResult<NodeHandle> application(pid_t pid) = 0;

    // The names of the attributes the node offers.
    virtual AxResult<std::vector<std::string>> attributeNames(const NodeHandle& node) = 0;
    virtual AxResult<AxValue> attribute(const NodeHandle& node, std::string_view name) = 0;
    // Several attributes in one request; one result per name, in order.
    virtual std::vector<AxResult<AxValue>> attributes(const NodeHandle& node,
                                                      std::span<const std::string> names) = 0;
    // The same attributes of many nodes: one list per node, each as attributes() gives it. A backend
    // that can ask many nodes at once sends the whole lot in one batch.
    virtual std::vector<std::vector<AxResult<AxValue>>> attributesOfNodes(std::span<const NodeHandle> nodes,
                                                                          std::span<const std::string> names);
    virtual AxResult<bool> isSettable(const NodeHandle& node, std::string_view name) = 0;
    virtual AxStatus setAttribute(const NodeHandle& node, std::string_view name, const AxValue& value) = 0;

    virtual AxResult<std::vector<std::string>> parameterizedAttributeNames(const NodeHandle& node) = 0;
    virtual AxResult<AxValue> parameterizedAttribute(const NodeHandle& node, std::string_view name,
                                                     const AxValue& parameter) = 0;

    virtual AxResult<std::vector<std::string>> actionNames(const NodeHandle& node) = 0;
    virtual AxResult<std::string> actionDescription(const NodeHandle& node, std::string_view action) = 0;
    virtual AxStatus performAction(const NodeHandle& node, std::string_view action) = 0;

    virtual AxResult<pid_t> pid(const NodeHandle& node) = 0;

    // The deepest element under a screen point (the coordinates of AXFrame). scope is the system-wide
    // element (every window, in stacking order) or an application (its windows only). noValue when
    // nothing is there.
    virtual AxResult<NodeHandle> elementAtPosition(const NodeHandle& scope, float x, float y) = 0;
    // The element with keyboard focus, system-wide or within one application.
    virtual AxResult<NodeHandle> focusedElement(const NodeHandle& scope) = 0;

    // Time-out for calls on this node's application, in seconds; 0 restores the default. Set on the
    // system-wide element, it is the default for every application. invalidElement for a dead node.
    virtual AxStatus setMessagingTimeout(const NodeHandle& node, float seconds) = 0;

    // Whether this process may use the accessibility interface (with yes: also ask to enable it).
    virtual bool isProcessTrusted(TrustPrompt prompt) = 0;

    // Calls back when one of the notifications ("AXLoadComplete", "AXFocusedUIElementChanged",
    // "AXValueChanged", "AXUIElementDestroyed", ...) fires for node's application. One watch for them
    // all: the node is checked once. Returns an id for removeNotification.
    virtual AxResult<uint64_t> addNotifications(const NodeHandle& node,
                                                std::span<const std::string_view> notifications,
                                                NotificationCallback callback) = 0;
    AxResult<uint64_t> addNotification(const NodeHandle& node, std::string_view notification,
                                       NotificationCallback callback) {
        return addNotifications(node, {&notification, 1}, std::move(callback));
    }
    virtual void removeNotification(uint64_t id) = 0;

    // Reads the subtree under root in bulk, pre-order, with the attributes spec asks for. Much faster
    // than reading node by node; the values equal what attribute() returns.
    virtual AxResult<std::vector<NodeSnapshot>> prefetchSubtree(const NodeHandle& root,
                                                                const PrefetchSpec& spec) = 0;

    // The platform's own description of the node, for text forms.
    virtual std::string debugDescription(const NodeHandle& node) { return node.debugText(); }
};

} // namespace kv::platform

template <> struct std::hash<kv::platform::NodeHandle> {
    std::size_t operator()(const kv::platform::NodeHandle& h) const { return h.hash(); }
};
