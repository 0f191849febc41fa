#pragma once
// The handle of one accessibility element of any application.
//
// Two layers:
// - element operations: thin typed wrappers over the accessibility backend that report failures
//   as AxError values (noValue and attributeUnsupported read as absent where the caller asks for
//   an optional value);
// - backed accessors that never fail: frame and parent overrides first, then the stored snapshot
//   (UIElementBackup), then the live element; a failed read gives absent (lists: empty).
//
// UIElement has reference semantics: copies share one object, and the overrides and snapshot
// written through one copy are seen by all. Those mutable fields sit behind a mutex, since agent
// tasks write them while other threads read. Equality is backend identity of the wrapped node.

#include "agent/Core/ElementRef.h"
#include "agent/element/ElementEnums.h"
#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/core/Geometry.h"

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

using platform::AxError;
using platform::AxValue;
using platform::NodeHandle;
using platform::Point;
using platform::Rect;
template <class T> using AxResult = std::expected<T, AxError>;

struct AgentEnvironment;
struct UIElementBackup;
class UIElementImpl;

class UIElement {
public:
    // An element of a bare backend: its environment is the empty one (default grounding services,
    // no workspace).
    UIElement(std::shared_ptr<platform::AccessibilityBackend> backend, NodeHandle node);
    // An element of the environment's accessibility backend; the elements reached from it (children,
    // parents, hit tests) belong to the same environment.
    UIElement(std::shared_ptr<const AgentEnvironment> environment, NodeHandle node);
    // An element of a backend that stands in for the environment's own (a memo of it, say).
    UIElement(std::shared_ptr<platform::AccessibilityBackend> backend,
              std::shared_ptr<const AgentEnvironment> environment, NodeHandle node);

    const NodeHandle& node() const;
    platform::AccessibilityBackend& backend() const;
    const std::shared_ptr<platform::AccessibilityBackend>& backendPtr() const;
    // The environment the element was reached in (the empty one for a bare backend's element).
    const AgentEnvironment& environment() const;
    const std::shared_ptr<const AgentEnvironment>& environmentPtr() const;
    // The shared object (as the dynamic value type holds it).
    std::shared_ptr<const ElementRef> ref() const;
    // The element a value holds, when the reference is one of ours.
    static std::optional<UIElement> fromRef(const std::shared_ptr<const ElementRef>& ref);
    // Whether two handles are the very same shared object (not merely the same element).
    bool sameObject(const UIElement& other) const { return impl_ == other.impl_; }

    friend bool operator==(const UIElement& a, const UIElement& b);

    // Overrides and snapshot.
    std::optional<Rect> newFrame() const;
    void setNewFrame(std::optional<Rect> frame) const;
    std::optional<UIElement> estrangedParent() const;
    void setEstrangedParent(std::optional<UIElement> parent) const;
    std::optional<UIElementBackup> backup() const;
    void setBackup(std::optional<UIElementBackup> backup) const;
    bool hasBackup() const;
    float messagingTimeout() const;
    // Stores max(seconds, 0) and applies it; an invalid element is ignored.
    void setMessagingTimeout(float seconds) const;

    static bool isProcessTrusted(const AgentEnvironment& environment, bool withPrompt);
    static float globalMessagingTimeout(const std::shared_ptr<const AgentEnvironment>& environment);
    static void setGlobalMessagingTimeout(const std::shared_ptr<const AgentEnvironment>& environment,
                                          float seconds);

    // Element operations.
    AxResult<std::vector<std::string>> attributesAsStrings() const;
    AxResult<std::vector<Attribute>> attributes() const;
    AxResult<bool> attributeIsSupported(std::string_view name) const;
    AxResult<bool> attributeIsSupported(Attribute a) const { return attributeIsSupported(toAX(a)); }
    AxResult<bool> attributeIsSettable(std::string_view name) const;
    AxResult<bool> attributeIsSettable(Attribute a) const { return attributeIsSettable(toAX(a)); }
    // Any value; noValue and attributeUnsupported give absent.
    AxResult<std::optional<AxValue>> attribute(std::string_view name) const;
    AxResult<std::optional<AxValue>> attribute(Attribute a) const { return attribute(toAX(a)); }
    // Typed reads; a value of another kind is illegalArgument.
    AxResult<std::optional<std::string>> stringAttribute(std::string_view name) const;
    AxResult<std::optional<std::string>> stringAttribute(Attribute a) const {
        return stringAttribute(toAX(a));
    }
    AxResult<std::optional<bool>> boolAttribute(std::string_view name) const;
    AxResult<std::optional<int64_t>> integerAttribute(std::string_view name) const;
    AxResult<std::optional<Rect>> rectAttribute(std::string_view name) const;
    AxResult<std::optional<UIElement>> elementAttribute(std::string_view name) const;
    AxResult<std::optional<UIElement>> elementAttribute(Attribute a) const {
        return elementAttribute(toAX(a));
    }
    // A list value; its element items as handles.
    AxResult<std::optional<std::vector<UIElement>>> arrayAttribute(std::string_view name) const;
    AxResult<std::optional<std::vector<UIElement>>> arrayAttribute(Attribute a) const {
        return arrayAttribute(toAX(a));
    }
    AxResult<std::optional<size_t>> valueCountForAttribute(std::string_view name) const;
    AxResult<void> setAttribute(std::string_view name, const AxValue& value) const;
    AxResult<void> setAttribute(Attribute a, const AxValue& value) const {
        return setAttribute(toAX(a), value);
    }
    // One result per name, in order (failed ones are absent from the map).
    std::map<std::string, AxValue> getMultipleAttributes(const std::vector<std::string>& names) const;
    std::map<Attribute, AxValue> getMultipleAttributes(const std::vector<Attribute>& attributes) const;
    AxResult<std::vector<std::string>> parameterizedAttributesAsStrings() const;
    AxResult<std::optional<AxValue>> parameterizedAttribute(std::string_view name,
                                                            const AxValue& param) const;
    AxResult<std::vector<std::string>> actionsAsStrings() const;
    AxResult<std::vector<Action>> actions() const;
    AxResult<std::optional<std::string>> actionDescription(std::string_view action) const;
    AxResult<void> performAction(std::string_view action) const;
    AxResult<void> performAction(Action a) const { return performAction(toAX(a)); }
    AxResult<pid_t> pid() const;
    // Hit test in this element's scope (the system-wide element: every window).
    AxResult<std::optional<UIElement>> elementAtPosition(float x, float y) const;
    // An element handle for another node of the same backend.
    UIElement wrap(const NodeHandle& node) const;

    // Backed accessors (never fail).
    std::optional<Rect> frame() const;
    // The frame read from the backend now, past a kept or backed-up one: it follows the page as it
    // scrolls.
    std::optional<Rect> liveFrame() const;
    std::optional<UIElement> parent() const;
    std::optional<std::string> role() const;
    std::optional<std::string> roleDescription() const;
    std::optional<std::string> subrole() const;
    std::optional<std::string> help() const;
    std::optional<std::string> description() const;
    std::optional<std::string> title() const;
    std::optional<std::string> value() const;
    std::optional<std::string> placeholderValue() const;
    std::vector<UIElement> children() const;
    std::vector<UIElement> childrenInNavigationOrder() const;
    std::string overallDescription() const;

    // Live-only tolerant readers.
    std::optional<std::string> valueDescription() const;
    std::optional<std::string> url() const;
    std::optional<UIElement> focusedUIElement() const;
    std::optional<UIElement> focusedWindow() const;
    std::optional<std::string> domIdentifier() const;
    std::map<Attribute, AxValue> getAttributesForConcept(const std::vector<Attribute>& attributes) const;
    std::map<std::string, AxValue> getAttributesFromString(const std::vector<std::string>& names) const;

    // Fixes the parent link and freezes the attributes into a snapshot.
    void createBackup(const std::optional<UIElement>& parent) const;

    // "<AXButton \"<node ...>\" (pid=100)>".
    std::string textForm() const;

private:
    friend class UIElementImpl;
    explicit UIElement(std::shared_ptr<UIElementImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<UIElementImpl> impl_;
};

struct UIElementBackup {
    std::optional<Rect> frame;
    std::optional<std::string> roleDescription;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<std::string> help;
    std::optional<AxValue> placeholderValue;
    std::optional<AxValue> value;
    std::optional<std::string> description;
    std::optional<std::vector<UIElement>> children;
    std::optional<std::vector<UIElement>> childrenInNavigationOrder;
    std::optional<UIElement> parent;
    std::optional<std::string> title;
    std::optional<std::string> overallDescription;
};

// A value rendered as text: text unchanged, integers in decimal, floating-point numbers in
// shortest form ("10.0"), Booleans as 1/0, rectangles "(10.0, 20.0, 300.0, 40.0)", points and
// sizes likewise, elements as their node text, lists as "[a, b]".
std::string renderValueText(const AxValue& value);

// A password field (subrole AXSecureTextField): its value never reaches texts, logs or dumps.
bool isSecureTextField(const UIElement& element);

// The system-wide element (hit tests at screen points), created once per backend.
class SystemWideElement {
public:
    // The environment's system-wide element: hit tests through it give elements of the environment.
    static UIElement of(const AgentEnvironment& environment);
    // The system-wide element of the element's own backend, in the element's environment.
    static UIElement beside(const UIElement& element);
    // A bare backend's system-wide element, created once per backend (the global messaging timeout).
    static UIElement forBackend(const std::shared_ptr<platform::AccessibilityBackend>& backend);
};

// The root element of one running application.
class Application {
public:
    // Absent for a negative pid, a pid with no running (non-terminated) application, or when the
    // backend has no accessible application for it.
    static std::optional<UIElement> fromPid(const AgentEnvironment& environment, pid_t pid);
    static std::optional<UIElement> fromRunningApplication(const AgentEnvironment& environment,
                                                           const struct RunningApplication& app);
};

} // namespace kv::agent

template <> struct std::hash<kv::agent::UIElement> {
    std::size_t operator()(const kv::agent::UIElement& e) const { return e.node().hash(); }
};
