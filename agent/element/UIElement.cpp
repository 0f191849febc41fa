/*
 * Implements the element handle through which the agent reads and acts on accessibility nodes.
 * Copies of a handle share one implementation object holding the backend, the environment, the
 * node and some mutable overrides. Raw operations go to the backend and sort its answers into a
 * value, an absent value or an error. The accessors above them look first at overrides and at a
 * snapshot taken by createBackup, then read live and turn errors into absence. Factories at the
 * end build system-wide and application elements from an environment.
 */
#include "agent/element/UIElement.h"

#include "agent/Core/AgentEnvironment.h"

#include "agent/element/DesktopApplications.h"
#include "agent/element/GroundingServices.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace kv::agent {

using platform::AccessibilityBackend;

// The shared object behind every copy of a handle.
class UIElementImpl final : public ElementRef {
public:
    UIElementImpl(std::shared_ptr<AccessibilityBackend> backend,
                  std::shared_ptr<const AgentEnvironment> environment, NodeHandle node)
        : backend(std::move(backend)), environment(std::move(environment)), node(std::move(node)) {}

    std::string description() const override { return UIElement(self()).overallDescription(); }
    // Compares nodes, not objects, so two separately made handles to one node match. A reference
    // of another ElementRef type never matches.
    bool sameElement(const ElementRef& other) const override {
        auto* o = dynamic_cast<const UIElementImpl*>(&other);
        return o && o->node == node;
    }
    // Folds a missing backend and every failure code into false. Callers that need the reason use
    // UIElement::performAction, which returns the error.
    bool performAction(const std::string& action) const override {
        return backend && backend->performAction(node, action).has_value();
    }

    // Gives an owning pointer to this object so that a const method can build a full handle from
    // it. It depends on weakSelf, which only makeImpl sets; an object constructed directly would
    // yield null here.
    std::shared_ptr<UIElementImpl> self() const {
        return std::const_pointer_cast<UIElementImpl>(weakSelf.lock());
    }

    // May be null. Most operations then answer cannotComplete without touching the node.
    const std::shared_ptr<AccessibilityBackend> backend;
    const std::shared_ptr<const AgentEnvironment> environment; // the empty one when null
    const NodeHandle node;
    // Weak because an owning pointer to itself would keep the object alive for ever.
    std::weak_ptr<const UIElementImpl> weakSelf;

    // Guards the four mutable members below. The backend, environment and node are const after
    // construction and are read without it. It is not recursive, so no accessor may be called
    // while it is held.
    mutable std::mutex mutex;
    std::optional<Rect> newFrame;
    std::optional<UIElement> estrangedParent;
    std::optional<UIElementBackup> backup;
    float messagingTimeout = 0;

private:
    friend class UIElement;
    // UIElement built from an existing impl.
};

namespace {

// Tells "there is nothing here" apart from a real failure. Readers turn these two codes into an
// empty result and pass every other code on to the caller.
bool absentCode(AxError e) {
    return e == AxError::noValue || e == AxError::attributeUnsupported;
}

// Narrows a raw attribute result to one type and keeps three outcomes apart: errors pass through,
// an absent value stays absent, and a present value of another type becomes illegalArgument.
// Reading a number as a string is therefore an error, not an empty result.
template <class T> AxResult<std::optional<T>> typed(const AxResult<std::optional<AxValue>>& r) {
    if (!r)
        return std::unexpected(r.error());
    if (!*r)
        return std::optional<T>{};
    if (const T* v = (*r)->template as<T>())
        return std::optional<T>(*v);
    return std::unexpected(AxError::illegalArgument);
}

// The one place that creates implementation objects, because weakSelf can be filled only once a
// shared pointer owns the object.
std::shared_ptr<UIElementImpl> makeImpl(std::shared_ptr<AccessibilityBackend> backend,
                                        std::shared_ptr<const AgentEnvironment> environment,
                                        NodeHandle node) {
    auto impl = std::make_shared<UIElementImpl>(std::move(backend), std::move(environment), std::move(node));
    impl->weakSelf = impl;
    return impl;
}

} // namespace

UIElement::UIElement(std::shared_ptr<AccessibilityBackend> backend, NodeHandle node)
    : impl_(makeImpl(std::move(backend), nullptr, std::move(node))) {}

UIElement::UIElement(std::shared_ptr<AccessibilityBackend> backend,
                     std::shared_ptr<const AgentEnvironment> environment, NodeHandle node)
    : impl_(makeImpl(std::move(backend), std::move(environment), std::move(node))) {}

// Takes the backend from the environment; a null environment gives a handle without a backend. The
// environment is copied into the call rather than moved, since the neighbouring argument reads it
// and the order in which arguments are evaluated is unspecified.
UIElement::UIElement(std::shared_ptr<const AgentEnvironment> environment, NodeHandle node)
    : impl_(makeImpl(environment ? environment->accessibility : nullptr, environment, std::move(node))) {}

const NodeHandle& UIElement::node() const {
    return impl_->node;
}
// Requires a backend, as the pointer is dereferenced unchecked. Use backendPtr where it may be
// null.
AccessibilityBackend& UIElement::backend() const {
    return *impl_->backend;
}
const std::shared_ptr<AccessibilityBackend>& UIElement::backendPtr() const {
    return impl_->backend;
}
// Substitutes the empty environment for a null one, so callers need no check. environmentPtr
// returns the stored pointer as it is, and SystemWideElement::beside uses that to see whether an
// environment was given at all.
const AgentEnvironment& UIElement::environment() const {
    return impl_->environment ? *impl_->environment : *emptyAgentEnvironment();
}
const std::shared_ptr<const AgentEnvironment>& UIElement::environmentPtr() const {
    return impl_->environment;
}
// Recovers the handle behind an opaque reference. A null reference or one of another type gives
// nullopt. The result shares the original implementation object, so overrides and the snapshot set
// through either are seen by both. The const cast is needed because handles hold a non-const
// pointer while ref() exposes a const one.
std::optional<UIElement> UIElement::fromRef(const std::shared_ptr<const ElementRef>& ref) {
    auto impl = std::dynamic_pointer_cast<const UIElementImpl>(ref);
    if (!impl)
        return std::nullopt;
    return UIElement(std::const_pointer_cast<UIElementImpl>(impl));
}

std::shared_ptr<const ElementRef> UIElement::ref() const {
    return impl_;
}

// Equal handles need not share state: two objects for the same node compare equal, yet a snapshot
// set on one is invisible to the other. The pointer test is a shortcut that spares comparing the
// nodes.
bool operator==(const UIElement& a, const UIElement& b) {
    return a.impl_ == b.impl_ || a.node() == b.node();
}

// Makes a handle for a related node with the same backend and environment. It starts fresh, with
// no frame override, estranged parent, snapshot or timeout taken from this element.
UIElement UIElement::wrap(const NodeHandle& node) const {
    return UIElement(makeImpl(impl_->backend, impl_->environment, node));
}

// Overrides and snapshot.

std::optional<Rect> UIElement::newFrame() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->newFrame;
}
// Const because only the shared object changes, not the handle; every copy of the handle sees the
// new frame. Passing nullopt removes the override, and frame() falls back to the snapshot or the
// live value.
void UIElement::setNewFrame(std::optional<Rect> frame) const {
    std::lock_guard lock(impl_->mutex);
    impl_->newFrame = frame;
}
std::optional<UIElement> UIElement::estrangedParent() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->estrangedParent;
}
void UIElement::setEstrangedParent(std::optional<UIElement> parent) const {
    std::lock_guard lock(impl_->mutex);
    impl_->estrangedParent = std::move(parent);
}
std::optional<UIElementBackup> UIElement::backup() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->backup;
}
void UIElement::setBackup(std::optional<UIElementBackup> backup) const {
    std::lock_guard lock(impl_->mutex);
    impl_->backup = std::move(backup);
}
bool UIElement::hasBackup() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->backup.has_value();
}
float UIElement::messagingTimeout() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->messagingTimeout;
}
void UIElement::setMessagingTimeout(float seconds) const {
    // Negative timeouts are raised to zero, so -2 is stored and sent as 0.
    const float value = std::max(seconds, 0.0f);
    {
        // The lock covers only the stored value and is released before the backend call, so a slow
        // backend does not block other threads that read this element's overrides.
        std::lock_guard lock(impl_->mutex);
        impl_->messagingTimeout = value;
    }
    if (impl_->backend)
        (void)impl_->backend->setMessagingTimeout(node(), value); // invalidElement ignored
}

// Without a backend the answer is false and no prompt can be shown.
bool UIElement::isProcessTrusted(const AgentEnvironment& environment, bool withPrompt) {
    const auto& backend = environment.accessibility;
    return backend &&
           backend->isProcessTrusted(withPrompt ? platform::TrustPrompt::yes : platform::TrustPrompt::no);
}
// The global timeout is the one stored on the backend's shared system-wide element. Getter and
// setter both go through forBackend, so they reach the same object as long as the backend is the
// same. The environment pointer must not be null.
float UIElement::globalMessagingTimeout(const std::shared_ptr<const AgentEnvironment>& environment) {
    return SystemWideElement::forBackend(environment->accessibility).messagingTimeout();
}
void UIElement::setGlobalMessagingTimeout(const std::shared_ptr<const AgentEnvironment>& environment,
                                          float seconds) {
    SystemWideElement::forBackend(environment->accessibility).setMessagingTimeout(seconds);
}

// Element operations.

AxResult<std::vector<std::string>> UIElement::attributesAsStrings() const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    auto r = impl_->backend->attributeNames(node());
    if (!r) {
        // An element that reports no attributes gives an empty list rather than an error. The
        // parameterized attribute and action lists below follow the same rule.
        if (absentCode(r.error()))
            return std::vector<std::string>{};
        return std::unexpected(r.error());
    }
    return *r;
}

// Maps the names to known attributes. Names without a mapping are printed and left out, so the
// result can be shorter than attributesAsStrings.
AxResult<std::vector<Attribute>> UIElement::attributes() const {
    auto names = attributesAsStrings();
    if (!names)
        return std::unexpected(names.error());
    std::vector<Attribute> out;
    for (const auto& name : *names) {
        if (auto a = attributeFromAX(name))
            out.push_back(*a);
        else
            std::printf("Unrecognized attribute: %s\n", name.c_str());
    }
    return out;
}

AxResult<bool> UIElement::attributeIsSupported(std::string_view name) const {
    auto r = attribute(name);
    if (r)
        return true;
    return std::unexpected(r.error());
}

AxResult<bool> UIElement::attributeIsSettable(std::string_view name) const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    auto r = impl_->backend->isSettable(node(), name);
    if (!r) {
        // An attribute that is missing or has no value counts as not settable, not as a failure.
        if (absentCode(r.error()))
            return false;
        return std::unexpected(r.error());
    }
    return *r;
}

// The base of the typed readers below. It always asks the backend, ignoring overrides and the
// snapshot, and returns a value, an empty optional when there is nothing to read, or an error.
AxResult<std::optional<AxValue>> UIElement::attribute(std::string_view name) const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    auto r = impl_->backend->attribute(node(), name);
    if (!r) {
        if (absentCode(r.error()))
            return std::optional<AxValue>{};
        return std::unexpected(r.error());
    }
    if (r->isEmpty())
        return std::optional<AxValue>{};
    // A read can succeed and still carry an error code as its value. Unpacking it here keeps the
    // typed readers from reporting such a value as a type mismatch.
    if (const AxError* e = r->as<AxError>())
        return std::unexpected(*e);
    return std::optional<AxValue>(std::move(*r));
}

AxResult<std::optional<std::string>> UIElement::stringAttribute(std::string_view name) const {
    return typed<std::string>(attribute(name));
}
AxResult<std::optional<bool>> UIElement::boolAttribute(std::string_view name) const {
    auto r = attribute(name);
    // Any non-zero number counts as true: 1 and 5 give true, 0 gives false. Other types than
    // number and Boolean end as illegalArgument in typed.
    if (r && *r && (*r)->is<int64_t>()) // platform Booleans may arrive as numbers
        return std::optional<bool>(*(*r)->as<int64_t>() != 0);
    return typed<bool>(r);
}
AxResult<std::optional<int64_t>> UIElement::integerAttribute(std::string_view name) const {
    return typed<int64_t>(attribute(name));
}
AxResult<std::optional<Rect>> UIElement::rectAttribute(std::string_view name) const {
    return typed<Rect>(attribute(name));
}
AxResult<std::optional<UIElement>> UIElement::elementAttribute(std::string_view name) const {
    auto r = typed<NodeHandle>(attribute(name));
    if (!r)
        return std::unexpected(r.error());
    // A null node handle is treated as an absent element, so callers never receive a handle that
    // wraps a null node from here.
    if (!*r || (*r)->isNull())
        return std::optional<UIElement>{};
    return std::optional<UIElement>(wrap(**r));
}

// Reads a list of elements. An empty list comes back as a present, empty vector, which differs
// from an absent attribute. The order of the platform's list is kept.
AxResult<std::optional<std::vector<UIElement>>> UIElement::arrayAttribute(std::string_view name) const {
    auto r = attribute(name);
    if (!r)
        return std::unexpected(r.error());
    if (!*r)
        return std::optional<std::vector<UIElement>>{};
    const auto* list = (*r)->as<AxValue::List>();
    if (!list)
        return std::unexpected(AxError::illegalArgument);
    std::vector<UIElement> out;
    out.reserve(list->size());
    for (const auto& item : *list) {
        const NodeHandle* n = item.as<NodeHandle>();
        // One item that is not a node fails the whole read, so the caller never gets a list with
        // silent gaps.
        if (!n)
            return std::unexpected(AxError::illegalArgument);
        out.push_back(wrap(*n));
    }
    return std::optional<std::vector<UIElement>>(std::move(out));
}

// Fetches the value and counts it: a list of three gives 3, any other single value gives 1, and an
// absent one gives an empty optional. An illegalArgument error is also reported as absent here,
// unlike in attribute().
AxResult<std::optional<size_t>> UIElement::valueCountForAttribute(std::string_view name) const {
    auto r = attribute(name);
    if (!r) {
        if (r.error() == AxError::illegalArgument)
            return std::optional<size_t>{};
        return std::unexpected(r.error());
    }
    if (!*r)
        return std::optional<size_t>{};
    if (const auto* list = (*r)->as<AxValue::List>())
        return std::optional<size_t>(list->size());
    return std::optional<size_t>(1);
}

AxResult<void> UIElement::setAttribute(std::string_view name, const AxValue& value) const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    return impl_->backend->setAttribute(node(), name, value);
}

// Reads several attributes with one backend call. Failed, empty and error-valued entries are left
// out, so a missing key does not tell the caller which of these happened. No backend or no names
// gives an empty map.
std::map<std::string, AxValue> UIElement::getMultipleAttributes(const std::vector<std::string>& names) const {
    std::map<std::string, AxValue> out;
    if (!impl_->backend || names.empty())
        return out;
    auto results = impl_->backend->attributes(node(), names);
    // Results are matched to names by position. Stopping at the shorter of the two lists avoids
    // reading past the end if the backend answers with fewer entries than were asked for.
    for (size_t i = 0; i < names.size() && i < results.size(); ++i) {
        if (results[i] && !results[i]->isEmpty() && !results[i]->is<AxError>())
            out[names[i]] = *results[i];
    }
    return out;
}

// Translates to platform names, uses the string overload, then maps the returned names back to
// attributes, with the same omissions.
std::map<Attribute, AxValue>
UIElement::getMultipleAttributes(const std::vector<Attribute>& attributes) const {
    std::vector<std::string> names;
    for (Attribute a : attributes)
        names.emplace_back(toAX(a));
    std::map<Attribute, AxValue> out;
    for (auto& [name, value] : getMultipleAttributes(names))
        if (auto a = attributeFromAX(name))
            out[*a] = std::move(value);
    return out;
}

AxResult<std::vector<std::string>> UIElement::parameterizedAttributesAsStrings() const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    auto r = impl_->backend->parameterizedAttributeNames(node());
    if (!r && absentCode(r.error()))
        return std::vector<std::string>{};
    return r;
}

AxResult<std::optional<AxValue>> UIElement::parameterizedAttribute(std::string_view name,
                                                                   const AxValue& param) const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    auto r = impl_->backend->parameterizedAttribute(node(), name, param);
    if (!r) {
        // Besides the usual two codes, parameterized reads have their own "unsupported" code,
        // which is also reported as absence.
        if (absentCode(r.error()) || r.error() == AxError::parameterizedAttributeUnsupported)
            return std::optional<AxValue>{};
        return std::unexpected(r.error());
    }
    if (r->isEmpty())
        return std::optional<AxValue>{};
    return std::optional<AxValue>(std::move(*r));
}

AxResult<std::vector<std::string>> UIElement::actionsAsStrings() const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    auto r = impl_->backend->actionNames(node());
    if (!r && absentCode(r.error()))
        return std::vector<std::string>{};
    return r;
}

// Actions without a known mapping, such as ones an application defines for itself, are dropped
// silently. Use actionsAsStrings to see every name.
AxResult<std::vector<Action>> UIElement::actions() const {
    auto names = actionsAsStrings();
    if (!names)
        return std::unexpected(names.error());
    std::vector<Action> out;
    for (const auto& name : *names)
        if (auto a = actionFromAX(name))
            out.push_back(*a);
    return out;
}

AxResult<std::optional<std::string>> UIElement::actionDescription(std::string_view action) const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    auto r = impl_->backend->actionDescription(node(), action);
    if (!r) {
        // The absent codes differ from those for attributes: here an unsupported action, not an
        // unsupported attribute, means there is no description.
        if (r.error() == AxError::noValue || r.error() == AxError::actionUnsupported)
            return std::optional<std::string>{};
        return std::unexpected(r.error());
    }
    return std::optional<std::string>(*r);
}

AxResult<void> UIElement::performAction(std::string_view action) const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    return impl_->backend->performAction(node(), action);
}

AxResult<pid_t> UIElement::pid() const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    return impl_->backend->pid(node());
}

// Hit-tests from this node. Both a noValue error and a null handle mean that nothing was found at
// the point; other errors are passed on.
AxResult<std::optional<UIElement>> UIElement::elementAtPosition(float x, float y) const {
    if (!impl_->backend)
        return std::unexpected(AxError::cannotComplete);
    auto r = impl_->backend->elementAtPosition(node(), x, y);
    if (!r) {
        if (r.error() == AxError::noValue)
            return std::optional<UIElement>{};
        return std::unexpected(r.error());
    }
    if (r->isNull())
        return std::optional<UIElement>{};
    return std::optional<UIElement>(wrap(*r));
}

// Backed accessors.

namespace {

// Used by the tolerant accessors: it drops the error code, so a failed read and an absent value
// look the same to their callers.
template <class T> std::optional<T> orAbsent(const AxResult<std::optional<T>>& r) {
    if (!r)
        return std::nullopt;
    return *r;
}

} // namespace

// Order of precedence: the frame override, then the snapshot, then the live value. A snapshot
// without a frame yields nullopt and does not fall through to a live read. The inner scope
// releases the lock before the backend is asked.
std::optional<Rect> UIElement::frame() const {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->newFrame)
            return impl_->newFrame;
        if (impl_->backup)
            return impl_->backup->frame;
    }
    return orAbsent(rectAttribute(toAX(Attribute::frame)));
}

// Goes past both the override and the snapshot, for callers that need the element's present
// position.
std::optional<Rect> UIElement::liveFrame() const {
    return orAbsent(rectAttribute(toAX(Attribute::frame)));
}

// The estranged parent wins over the snapshot's parent, and either one prevents a live read. A
// snapshot with no parent answers nullopt even if the live element has one.
std::optional<UIElement> UIElement::parent() const {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->estrangedParent)
            return impl_->estrangedParent;
        if (impl_->backup)
            return impl_->backup->parent;
    }
    return orAbsent(elementAttribute(Attribute::parent));
}

// Generates text accessors that share one rule: once a snapshot exists its field is the answer,
// even when empty, and the live attribute is read only without a snapshot. The first argument
// names both the method and the snapshot field, the second the attribute.
#define KV_BACKED_TEXT(name, attr)                                                                           \
    std::optional<std::string> UIElement::name() const {                                                     \
        {                                                                                                    \
            std::lock_guard lock(impl_->mutex);                                                              \
            if (impl_->backup)                                                                               \
                return impl_->backup->name;                                                                  \
        }                                                                                                    \
        return orAbsent(stringAttribute(Attribute::attr));                                                   \
    }

KV_BACKED_TEXT(role, role)
KV_BACKED_TEXT(roleDescription, roleDescription)
KV_BACKED_TEXT(subrole, subrole)
KV_BACKED_TEXT(help, help)
KV_BACKED_TEXT(description, description)
KV_BACKED_TEXT(title, title)
#undef KV_BACKED_TEXT

std::optional<std::string> UIElement::value() const {
    {
        std::lock_guard lock(impl_->mutex);
        // A snapshot without a value gives an empty string, while a live element without one gives
        // nullopt. Callers that test for presence see this difference.
        if (impl_->backup)
            return impl_->backup->value ? renderValueText(*impl_->backup->value) : std::string();
    }
    auto r = attribute(Attribute::value);
    if (!r || !*r)
        return std::nullopt;
    // The backend withholds secure fields' values; this check keeps a misbehaving backend from
    // leaking a password into texts and logs.
    if (isSecureTextField(*this))
        return std::nullopt;
    return renderValueText(**r);
}

// Follows value() for a snapshot, including the empty string for a missing field. A live
// placeholder is accepted only as a string; a value of another type gives nullopt instead of being
// rendered.
std::optional<std::string> UIElement::placeholderValue() const {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->backup)
            return impl_->backup->placeholderValue ? renderValueText(*impl_->backup->placeholderValue)
                                                   : std::string();
    }
    auto r = attribute(Attribute::placeholderValue);
    if (!r || !*r || !(*r)->is<std::string>())
        return std::nullopt;
    return *(*r)->as<std::string>();
}

// A snapshot without children means an empty list, not a live read. Tree walks in snapshotFirst
// mode rely on this to stay inside the snapshot. Without a snapshot, read errors also give an
// empty list.
std::vector<UIElement> UIElement::children() const {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->backup)
            return impl_->backup->children.value_or(std::vector<UIElement>{});
    }
    auto r = arrayAttribute(Attribute::children);
    if (!r || !*r)
        return {};
    return std::move(**r);
}

std::vector<UIElement> UIElement::childrenInNavigationOrder() const {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->backup)
            return impl_->backup->childrenInNavigationOrder.value_or(std::vector<UIElement>{});
    }
    auto r = arrayAttribute(Attribute::childrenInNavigationOrder);
    if (!r || !*r)
        return {};
    return std::move(**r);
}

// The snapshot's text wins, with an empty string if it has none. Otherwise the grounding services
// are asked for a description, and their general description builder is used only when
// describeElement returns nothing.
std::string UIElement::overallDescription() const {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->backup)
            return impl_->backup->overallDescription.value_or("");
    }
    auto services = groundingServices(environment());
    if (auto text = services->describeElement(*this))
        return *text;
    return services->getDescriptionFromElement(*this, {});
}

// Live-only tolerant readers.

std::optional<std::string> UIElement::valueDescription() const {
    // Reads live even when a snapshot exists, as do the other readers in this group. A value that
    // is not a string is rendered as text.
    auto r = attribute(Attribute::valueDescription);
    if (!r || !*r)
        return std::nullopt;
    return renderValueText(**r);
}
std::optional<std::string> UIElement::url() const {
    return orAbsent(stringAttribute(Attribute::url));
}
std::optional<UIElement> UIElement::focusedUIElement() const {
    return orAbsent(elementAttribute(Attribute::focusedUIElement));
}
std::optional<UIElement> UIElement::focusedWindow() const {
    return orAbsent(elementAttribute(Attribute::focusedWindow));
}
std::optional<std::string> UIElement::domIdentifier() const {
    return orAbsent(stringAttribute(Attribute::domIdentifier));
}
std::map<Attribute, AxValue>
UIElement::getAttributesForConcept(const std::vector<Attribute>& attributes) const {
    return getMultipleAttributes(attributes);
}
std::map<std::string, AxValue>
UIElement::getAttributesFromString(const std::vector<std::string>& names) const {
    return getMultipleAttributes(names);
}

// Freezes the element's readable state so that later accessor calls need no live read. The fields
// are collected through the normal accessors, each of which takes the mutex itself, so the mutex
// must not be held here. If a snapshot is already set, those accessors answer from it; clear it
// with setBackup(nullopt) first to capture live values.
void UIElement::createBackup(const std::optional<UIElement>& parent) const {
    // Makes parent() answer with the given parent from now on. Passing nullopt clears an earlier
    // estranged parent.
    setEstrangedParent(parent);
    UIElementBackup b;
    // Goes through frame(), so a frame override that is set at this moment is what the snapshot
    // keeps.
    b.frame = frame();
    b.roleDescription = roleDescription();
    b.role = role();
    b.subrole = subrole();
    b.help = help();
    if (auto p = placeholderValue())
        b.placeholderValue = AxValue(*p);
    // The value is stored in its rendered form as a string. For a live secure text field value()
    // returns nothing, so the snapshot holds no value either.
    if (auto v = value())
        b.value = AxValue(*v);
    b.description = description();
    b.children = children();
    b.childrenInNavigationOrder = childrenInNavigationOrder();
    b.parent = parent;
    b.title = title();
    b.overallDescription = overallDescription();
    // Stored last: once it is set the accessors above stop reading live, so installing it earlier
    // would leave the remaining fields empty.
    setBackup(std::move(b));
}

// Builds a short diagnostic text from role, label and process id. The role and title are read
// live, so the text shows the element's current state even when a snapshot exists.
std::string UIElement::textForm() const {
    std::string r;
    std::optional<Role> roleCase;
    auto roleRead = stringAttribute(Attribute::role);
    // A dead element is named apart from one whose role read failed for another reason. A role
    // that is absent or not recognised ends in the last branch, leaving roleCase empty.
    if (!roleRead)
        r = roleRead.error() == AxError::invalidElement ? "InvalidUIElement" : "UnknownUIElement";
    else if (*roleRead && (roleCase = roleFromAX(**roleRead)))
        r = std::string(toAX(*roleCase));
    else
        r = "UIElementNoRole";

    auto pidRead = pid();
    std::string label;
    // The label depends on the role: windows use their title, applications their bundle
    // identifier, and everything else the backend's debug text. An empty roleCase takes the last
    // branch.
    if (roleCase == Role::window) {
        label = orAbsent(stringAttribute(Attribute::title)).value_or("");
    } else if (roleCase == Role::application) {
        // The bundle identifier is looked up by process id, so the label stays empty if the id
        // cannot be read or no running application matches it.
        if (pidRead)
            if (auto app = workspace(environment())->runningApplication(*pidRead))
                label = app->bundleIdentifier.value_or("");
    } else {
        label = impl_->backend ? impl_->backend->debugDescription(node()) : node().debugText();
    }
    return "<" + r + " \"" + label + "\" (pid=" + (pidRead ? std::to_string(*pidRead) : std::string("??")) +
           ")>";
}

// Turns any attribute value into text by visiting its variant, so a new alternative in AxValue
// needs an overload here to compile or it may convert to an existing one. An empty value gives an
// empty string, and Booleans print as 1 or 0.
std::string renderValueText(const AxValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return ""; }
        std::string operator()(bool b) const { return b ? "1" : "0"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return platform::formatDouble(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(Point p) const { return platform::toString(p); }
        std::string operator()(platform::Size s) const { return platform::toString(s); }
        std::string operator()(const Rect& r) const { return platform::toString(r); }
        std::string operator()(platform::Range r) const { return platform::toString(r); }
        std::string operator()(const NodeHandle& n) const { return n.debugText(); }
        std::string operator()(const AxValue::List& l) const {
            std::string text = "[";
            // Items are rendered recursively and separated by commas: a list of true and the
            // string ab becomes [1, ab], and an empty list becomes [].
            for (size_t i = 0; i < l.size(); ++i)
                text += (i ? ", " : "") + renderValueText(l[i]);
            return text + "]";
        }
        std::string operator()(AxError e) const { return platform::toString(e); }
    };
    return std::visit(Visitor{}, value.v);
}

// Reads the subrole live instead of through subrole(), so the answer does not come from a
// snapshot. It takes no lock, which lets value() call it after releasing the mutex.
bool isSecureTextField(const UIElement& element) {
    auto sub = element.stringAttribute(Attribute::subrole);
    return sub && *sub && **sub == "AXSecureTextField";
}

// Creates a new system-wide element that carries the environment. The environment must already be
// owned by a shared pointer, since shared_from_this throws otherwise.
UIElement SystemWideElement::of(const AgentEnvironment& environment) {
    const auto& backend = environment.accessibility;
    return UIElement(environment.shared_from_this(),
                     backend ? backend->systemWide() : NodeHandle::systemWide());
}

// Gives the system-wide element that belongs with an existing one. With an environment, a new
// handle carrying it is made; without one, the backend's shared element is returned.
UIElement SystemWideElement::beside(const UIElement& element) {
    if (!element.environmentPtr())
        return forBackend(element.backendPtr());
    const auto& backend = element.backendPtr();
    return UIElement(backend, element.environmentPtr(),
                     backend ? backend->systemWide() : NodeHandle::systemWide());
}

// Sharing matters because the messaging timeout lives in the implementation object: a new element
// on each call would report 0 instead of the value set before.
UIElement SystemWideElement::forBackend(const std::shared_ptr<AccessibilityBackend>& backend) {
    // One system-wide element per backend, created once and then shared.
    static std::mutex mutex;
    static std::map<const AccessibilityBackend*, std::pair<std::weak_ptr<AccessibilityBackend>, UIElement>>
        cache;
    // Held across lookup and insertion, so two threads asking for the same backend at once cannot
    // create two different elements.
    std::lock_guard lock(mutex);
    auto it = cache.find(backend.get());
    if (it != cache.end() && !it->second.first.expired())
        return it->second.second;
    UIElement element(backend, backend ? backend->systemWide() : NodeHandle::systemWide());
    cache.insert_or_assign(backend.get(),
                           std::make_pair(std::weak_ptr<AccessibilityBackend>(backend), element));
    return element;
}

// Rejects negative ids before asking the workspace. An unknown or terminated process gives
// nullopt.
std::optional<UIElement> Application::fromPid(const AgentEnvironment& environment, pid_t pid) {
    if (pid < 0)
        return std::nullopt;
    auto app = workspace(environment)->runningApplication(pid);
    if (!app || app->terminated)
        return std::nullopt;
    return fromRunningApplication(environment, *app);
}

// Repeats the terminated and pid checks because callers may come here directly with a record that
// fromPid never saw. The environment must be owned by a shared pointer, as in
// SystemWideElement::of.
std::optional<UIElement> Application::fromRunningApplication(const AgentEnvironment& environment,
                                                             const RunningApplication& app) {
    if (app.terminated || app.pid < 0)
        return std::nullopt;
    const auto& backend = environment.accessibility;
    if (!backend)
        return std::nullopt;
    auto node = backend->application(app.pid);
    // A failed lookup and a null node both give nullopt, so a returned element always wraps a real
    // node.
    if (!node || node->isNull())
        return std::nullopt;
    return UIElement(environment.shared_from_this(), *node);
}

} // namespace kv::agent
