/*
 * Answers accessibility questions about other programs, and acts on them, by talking to their
 * AT-SPI trees over D-Bus. Public calls that need the bus refuse the main thread and do their work
 * on one executor thread, where the connection, the mirror of known trees and the observers are
 * used. There a NodeData is filled, from the mirror or by a load whose need bits say what to read,
 * and evaluate turns it into AX-style values. Nothing can run before create has succeeded, and the
 * destructor takes the parts down on the same executor.
 */
#include "platform/accessibility/linux/AtspiBackend.h"

#include "platform/accessibility/ScrollToVisibleAction.h"
#include "platform/accessibility/linux/AtspiBackendImpl.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kv::platform {

// ---- public surface ----

AtspiBackend::AtspiBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Tears down on the executor, where create set these objects up. The registrations and watches end
// first and the router lets go of the connection next, since detach still needs the pointer that
// bus.reset drops. The executor goes last and from outside its own task, as the steps above run on
// it.
AtspiBackend::~AtspiBackend() {
    if (impl_ && impl_->executor) {
        impl_->executor->run([this] {
            impl_->deregisterEvents();
            impl_->stopWatchingTrees();
            if (impl_->bus)
                impl_->router.detach(impl_->bus.get());
            impl_->bus.reset();
        });
        impl_->executor.reset();
    }
}

// Builds the backend or returns cannotComplete: a missing session bus, address or connection
// leaves ok false, and the unique_ptr then frees the half-built Impl. The read mode, cancellation
// source and mirror limits are set before the executor exists, so its thread sees them from the
// start.
AxResult<std::unique_ptr<AtspiBackend>>
AtspiBackend::create(BulkReads bulkReads, CancellationProvider cancellation, TreeMirrorLimits mirrorLimits) {
    if (MainActor::isMainThread()) {
        refuseMainThread("create");
        return std::unexpected(AxError::cannotComplete);
    }
    auto impl = std::make_unique<Impl>();
    impl->bulkReads = bulkReads;
    impl->cancellation = std::move(cancellation);
    impl->mirror.setLimits(mirrorLimits);
    Impl* raw = impl.get();
    bool ok = false;
    // The task writes ok, a local captured by reference, and it is read right after the
    // constructor. This relies on the constructor returning only once the start-up task has
    // finished.
    raw->executor = std::make_unique<AccessibilityExecutor>([raw, &ok] {
        // The accessibility bus address comes from the session bus.
        GErrorSlot error;
        GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!session)
            return;
        GVariantPtr reply = adoptGVariant(g_dbus_connection_call_sync(
            session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
        if (!reply)
            return;
        const char* address = nullptr;
        // The &s format borrows the string from reply instead of copying it, so reply has to stay
        // alive until the connection below is open.
        g_variant_get(reply.get(), "(&s)", &address);
        GErrorSlot connectError;
        // Opens a private connection, not GLib's shared one. The message-bus flag makes GIO send
        // the Hello that gives the connection its unique name, which a bus daemon requires before
        // it routes calls.
        raw->bus.reset(g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, connectError.out()));
        if (!raw->bus)
            return;
        // The thread-default context has to be taken here, on the executor's thread; on the
        // caller's thread it would be another context or null.
        raw->router.attach(raw->bus.get(), g_main_context_get_thread_default());
        raw->x11 = std::make_unique<X11WindowStack>();
        ok = true;
    });
    if (!ok)
        return std::unexpected(AxError::cannotComplete);
    // Event signals arrive on the executor's context, where they are subscribed.
    raw->executor->run([raw] {
        // The result of registerEvent is dropped, so a refused focus event does not make create
        // fail. addNotifications asks for the same event when a caller wants focus changes, and
        // reports a failure then.
        raw->startRegistry();
        (void)raw->registerEvent("object:state-changed:focused");
    });
    if (raw->bulkReads == BulkReads::cache)
        raw->executor->run([raw] { raw->watchTrees(); });
    return std::unique_ptr<AtspiBackend>(new AtspiBackend(std::move(impl)));
}

namespace {
// KV_AX_TRACE: a line per public call on stderr before its batches' lines, with the second and
// millisecond it began, to see which call makes which round trips.
bool tracing() {
    // Read once, at the first trace, so setting the variable later in the process has no effect.
    // Presence alone counts: an empty value also turns tracing on.
    static const bool trace = std::getenv("KV_AX_TRACE") != nullptr;
    return trace;
}
void traceOp(const char* what, std::string_view detail = {}) {
    if (!tracing())
        return;
    // Microseconds become milliseconds, then the second within the minute and the rest: 125042000
    // gives 125042 ms, printed as 05.042. Minutes are dropped, so lines exactly a minute apart
    // carry the same stamp.
    const gint64 ms = g_get_real_time() / 1000;
    std::fprintf(stderr, "ax-op %02lld.%03lld: %s %s\n", (long long)(ms / 1000 % 60), (long long)(ms % 1000),
                 what, std::string(detail).c_str());
}
void traceOp(const char* what, std::size_t nodes, std::span<const std::string> names) {
    if (!tracing())
        return;
    // Three nodes with AXRole and AXTitle give "3 nodes: AXRole AXTitle". With zero nodes the
    // count is left out and the first name gets no space before it.
    std::string detail = nodes ? std::to_string(nodes) + " nodes:" : std::string();
    for (const auto& n : names)
        detail += (detail.empty() ? "" : " ") + n;
    traceOp(what, detail);
}
template <class T> AxResult<T> refused(const char* what) {
    refuseMainThread(what);
    return std::unexpected(AxError::cannotComplete);
}

// What a call that lost a wait to cancellation returns instead of a partial read.
template <class T> void markCancelled(AxResult<T>& result) {
    result = std::unexpected(AxError::cancelled);
}
// The list keeps its length, so a caller still finds one result per name it asked for.
void markCancelled(std::vector<AxResult<AxValue>>& results) {
    for (auto& r : results)
        r = std::unexpected(AxError::cancelled);
}
void markCancelled(std::vector<std::vector<AxResult<AxValue>>>& lists) {
    for (auto& list : lists)
        markCancelled(list);
}
// A plain bool has no room for an error, so a cancelled check reads the same as a negative answer.
void markCancelled(bool& trusted) {
    trusted = false;
}

// A page element whose value only the page's script can change (a slider made of a div): the
// web process answers a value set on it with neither success nor error, and that aborts it, so
// such a set is never sent.
bool pageRefusesValueSet(const NodeData& d) {
    // The toolkit may be named by the node's facts or by its object attributes; either is enough.
    // Then the tag decides: a div is refused, an input is not, and neither is a node without a
    // tag. Callers must have read kObjAttrs, or there is no tag to find.
    const auto toolkit = d.objAttrs.find("toolkit");
    if (d.facts.toolkit != "WebKitGTK" && (toolkit == d.objAttrs.end() || toolkit->second != "WebKitGTK"))
        return false;
    const auto tag = d.objAttrs.find("tag");
    return tag != d.objAttrs.end() && tag->second != "input";
}

// Runs fn on the executor as one operation with the token of the work in progress.
template <class F> std::invoke_result_t<F> runOperation(AtspiBackend::Impl& impl, F&& fn) {
    // The token is fetched before the hop, so the provider is asked on the caller's thread and not
    // on the executor's. Without a provider an empty token is used.
    const CancellationToken token = impl.cancellation ? impl.cancellation() : CancellationToken();
    return impl.executor->run([&] {
        AtspiBackend::Impl::OperationScope scope(impl, token);
        auto result = fn();
        // Tested only after fn is done, since calls cut short inside it can leave errors among
        // good values. The markCancelled overload follows from fn's return type, so a new kind of
        // result needs an overload of its own.
        if (scope.interrupted())
            markCancelled(result);
        return result;
    });
}
} // namespace

// Returns from the method that uses it, which supplies the closing semicolon. It fits only methods
// returning AxResult of the given type; those returning a vector, a bool or nothing spell the
// check out.
#define KV_REFUSE_ON_MAIN(what, type)                                                                        \
    if (MainActor::isMainThread())                                                                           \
    return refused<type>(what)

AxResult<NodeHandle> AtspiBackend::application(pid_t pid) {
    traceOp("application");
    KV_REFUSE_ON_MAIN("application", NodeHandle);
    if (pid < 0)
        return std::unexpected(AxError::illegalArgument);
    return runOperation(*impl_, [&] { return impl_->applicationOf(pid); });
}

AxResult<std::vector<std::string>> AtspiBackend::attributeNames(const NodeHandle& node) {
    KV_REFUSE_ON_MAIN("attributeNames", std::vector<std::string>);
    // The system-wide handle has a fixed list of names, so no node is read for it.
    if (node.isSystemWide())
        return std::vector<std::string>{"AXRole", "AXFocusedUIElement", "AXFocusedApplication"};
    return runOperation(*impl_, [&]() -> AxResult<std::vector<std::string>> {
        NodeData d = impl_->loadOne(node, kCore | kObjAttrs | kAccessibleId | kValue | kActions);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        return impl_->namesOf(d);
    });
}

// Goes from the cheapest source to the dearest: special answers, then tree facts the mirror holds,
// then a read of the extents alone, and last a full load of what needsFor says the name requires.
AxResult<AxValue> AtspiBackend::attribute(const NodeHandle& node, std::string_view name) {
    traceOp("attribute", name);
    KV_REFUSE_ON_MAIN("attribute", AxValue);
    if (node.isNull())
        return std::unexpected(AxError::illegalArgument);
    return runOperation(*impl_, [&]() -> AxResult<AxValue> {
        if (auto s = impl_->special(node, name))
            return *s;
        const uint32_t needs = needsFor(name);
        NodeData d;
        d.handle = node;
        if (Impl::isTreeFact(name))
            if (const std::string asked[] = {std::string(name)}; impl_->treeFactsFromMirror(d, asked))
                return impl_->evaluate(d, name);
        // A frame needs only the node's interfaces, fixed for its life: with those known, the frame
        // read alone goes out.
        if (needs == (kCore | kExtents) && impl_->interfacesFromMirror(d))
            impl_->load({&d}, needs, Impl::Core::known);
        else
            d = impl_->loadOne(node, needs);
        return impl_->evaluate(d, name);
    });
}

// Gives one result per name, in the order asked, also when the call is refused. The needs of all
// names are joined first so that a single load serves them, and a read shared by several names
// goes out once. The mirror replaces that load only when treeFactsFromMirror accepts the list.
std::vector<AxResult<AxValue>> AtspiBackend::attributes(const NodeHandle& node,
                                                        std::span<const std::string> names) {
    traceOp("attributes", 0, names);
    if (MainActor::isMainThread()) {
        refuseMainThread("attributes");
        return std::vector<AxResult<AxValue>>(names.size(), std::unexpected(AxError::cannotComplete));
    }
    if (node.isNull())
        return std::vector<AxResult<AxValue>>(names.size(), std::unexpected(AxError::illegalArgument));
    return runOperation(*impl_, [&] {
        uint32_t needs = 0;
        for (const auto& n : names)
            needs |= needsFor(n);
        NodeData d;
        d.handle = node;
        if (!impl_->treeFactsFromMirror(d, names))
            d = impl_->loadOne(node, needs);
        std::vector<AxResult<AxValue>> out;
        for (const auto& n : names) {
            if (auto s = impl_->special(node, n))
                out.push_back(*s);
            else
                out.push_back(impl_->evaluate(d, n));
        }
        return out;
    });
}

// Sorts the nodes by what is already known of them, then loads each group with only the reads it
// still lacks. The result is a grid: lists follow the order of nodes, values the order of names,
// and a null or system-wide handle keeps its row.
std::vector<std::vector<AxResult<AxValue>>>
AtspiBackend::attributesOfNodes(std::span<const NodeHandle> nodes, std::span<const std::string> names) {
    traceOp("attributesOfNodes", nodes.size(), names);
    using Lists = std::vector<std::vector<AxResult<AxValue>>>;
    if (MainActor::isMainThread()) {
        refuseMainThread("attributesOfNodes");
        return Lists(nodes.size(),
                     std::vector<AxResult<AxValue>>(names.size(), std::unexpected(AxError::cannotComplete)));
    }
    return runOperation(*impl_, [&] {
        uint32_t needs = 0;
        for (const auto& n : names)
            needs |= needsFor(n);
        // Every node's reads go out together: a round trip for the lot, not one per node.
        // Nodes the mirror holds are not asked for their facts again, only for their names where
        // those were not read in bulk just now.
        impl_->mirror.applyRecorded(TreeMirror::Clock::now());
        const bool namesAsked =
            std::any_of(names.begin(), names.end(), [](const std::string& n) { return dependsOnNames(n); });
        // Sized once and not grown afterwards, because the three lists below hold pointers into
        // it.
        std::vector<NodeData> data(nodes.size());
        std::vector<NodeData*> toLoad, known, named;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            data[i].handle = nodes[i];
            if (nodes[i].isNull() || nodes[i].isSystemWide()) {
                // A bad handle joins none of the lists, so nothing is sent for it; the error in
                // alive marks it for the value loop below.
                data[i].alive = std::unexpected(AxError::illegalArgument);
                continue;
            }
            switch (impl_->factsFromMirror(data[i])) {
            case Impl::MirrorFacts::none:
                toLoad.push_back(&data[i]);
                break;
            case Impl::MirrorFacts::fresh:
                known.push_back(&data[i]);
                break;
            // When none of the asked attributes depends on names, an outdated name does no harm
            // and the node counts as known. Otherwise it goes to the group that has its name read.
            case Impl::MirrorFacts::namesToRead:
                (namesAsked ? named : known).push_back(&data[i]);
                break;
            }
        }
        impl_->namesInBulk(named, known);
        impl_->load(toLoad, needs);
        impl_->load(known, needs, Impl::Core::known);
        impl_->load(named, needs, Impl::Core::names);
        Lists out;
        out.reserve(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            std::vector<AxResult<AxValue>> values;
            values.reserve(names.size());
            for (const auto& n : names) {
                // special gets the handle and not the loaded data, so it cannot see from its
                // arguments that the load failed; this test keeps such a node away from it.
                if (auto s = data[i].alive ? impl_->special(nodes[i], n) : std::nullopt)
                    values.push_back(*s);
                else
                    values.push_back(impl_->evaluate(data[i], n));
            }
            out.push_back(std::move(values));
        }
        return out;
    });
}

// Answers from states, interfaces and the mapped value kind, without trying a set. An unknown name
// gives false and not an error.
AxResult<bool> AtspiBackend::isSettable(const NodeHandle& node, std::string_view name) {
    KV_REFUSE_ON_MAIN("isSettable", bool);
    return runOperation(*impl_, [&]() -> AxResult<bool> {
        NodeData d = impl_->loadOne(node, kCore | kValue);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        if (name == "AXValue") {
            // Both are required: the interface says the editing calls exist, the state says this
            // field takes them now. A read-only field can have the first without the second.
            if (d.mapped.value == AxValueSource::text)
                return (d.facts.interfaces & kAtspiEditableText) && d.facts.has(ATSPI_STATE_EDITABLE);
            return d.mapped.value == AxValueSource::number && d.hasValue;
        }
        if (name == "AXFocused")
            return d.facts.has(ATSPI_STATE_FOCUSABLE) && (d.facts.interfaces & kAtspiComponent);
        if (name == "AXSelected") {
            if (!d.facts.has(ATSPI_STATE_SELECTABLE) || d.parent.isNull())
                return false;
            // In AT-SPI a child does not select itself; its container does, through the Selection
            // interface. So the parent's interfaces decide, and a parent that cannot be read gives
            // false instead of an error.
            NodeData parent = impl_->loadOne(d.parent, kCore);
            return parent.alive && (parent.facts.interfaces & kAtspiSelection);
        }
        return false;
    });
}

// Loads the node first, so a dead one reports its own error whatever the name. The value's type is
// checked before anything is sent: a string for a number gives illegalArgument and changes
// nothing.
AxStatus AtspiBackend::setAttribute(const NodeHandle& node, std::string_view name, const AxValue& value) {
    KV_REFUSE_ON_MAIN("setAttribute", void);
    return runOperation(*impl_, [&]() -> AxStatus {
        NodeData d = impl_->loadOne(node, kCore | kValue);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        if (name == "AXValue") {
            if (d.mapped.value == AxValueSource::text || d.mapped.value == AxValueSource::secret) {
                const std::string* text = value.as<std::string>();
                if (!text)
                    return std::unexpected(AxError::illegalArgument);
                if (!(d.facts.interfaces & kAtspiEditableText))
                    return std::unexpected(AxError::attributeUnsupported);
                // SetTextContents replaces the whole text; it does not insert at the caret or over
                // the selection.
                return impl_->callForStatus(node, "org.a11y.atspi.EditableText", "SetTextContents",
                                            g_variant_new("(s)", text->c_str()));
            }
            if (d.mapped.value == AxValueSource::number && d.hasValue) {
                // A second read, made for numbers alone, because the first load leaves out the
                // object attributes. Text sets go without it.
                if (pageRefusesValueSet(impl_->loadOne(node, kCore | kObjAttrs)))
                    return std::unexpected(AxError::attributeUnsupported);
                double v = 0;
                if (const auto* dv = value.as<double>())
                    v = *dv;
                else if (const auto* iv = value.as<int64_t>())
                    v = double(*iv);
                else
                    return std::unexpected(AxError::illegalArgument);
                // A D-Bus double can carry NaN and the infinities, so the message format would not
                // stop them.
                if (!std::isfinite(v))
                    return std::unexpected(AxError::illegalArgument);
                // CurrentValue is a writable property in AT-SPI, so it is set through the standard
                // Properties interface. Set replies with no values, hence no reply type, and only
                // the error matters.
                auto r = impl_->call(
                    node, "org.freedesktop.DBus.Properties", "Set",
                    g_variant_new("(ssv)", "org.a11y.atspi.Value", "CurrentValue", g_variant_new_double(v)),
                    nullptr);
                return r ? AxStatus() : AxStatus(std::unexpected(r.error()));
            }
            return std::unexpected(AxError::attributeUnsupported);
        }
        if (name == "AXFocused") {
            if (node.isTextRun())
                return std::unexpected(AxError::attributeUnsupported); // text takes no focus
            const bool* b = value.as<bool>();
            if (!b)
                return std::unexpected(AxError::illegalArgument);
            // AT-SPI can grab focus but has no call to give it up, so false is accepted and sends
            // nothing.
            if (!*b)
                return {};
            return impl_->callForStatus(node, "org.a11y.atspi.Component", "GrabFocus", nullptr);
        }
        if (name == "AXSelected") {
            const bool* b = value.as<bool>();
            if (!b)
                return std::unexpected(AxError::illegalArgument);
            return impl_->select(d, *b);
        }
        return std::unexpected(AxError::attributeUnsupported);
    });
}

AxResult<std::vector<std::string>> AtspiBackend::parameterizedAttributeNames(const NodeHandle& node) {
    KV_REFUSE_ON_MAIN("parameterizedAttributeNames", std::vector<std::string>);
    return runOperation(*impl_, [&]() -> AxResult<std::vector<std::string>> {
        // The load only tells a dead node, which gives its error, from a live one, which gives the
        // empty list.
        NodeData d = impl_->loadOne(node, kCore);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        return std::vector<std::string>{};
    });
}

AxResult<AxValue> AtspiBackend::parameterizedAttribute(const NodeHandle& node, std::string_view name,
                                                       const AxValue& param) {
    KV_REFUSE_ON_MAIN("parameterizedAttribute", AxValue);
    return runOperation(*impl_, [&]() -> AxResult<AxValue> {
        if (name == "AXBoundsForRangeParameterized") {
            const Range* range = param.as<Range>();
            // Refuses negative numbers before any bus call; a length of zero passes.
            if (!range || range->location < 0 || range->length < 0)
                return std::unexpected(AxError::illegalArgument);
            auto bounds = impl_->rangeBounds(node, *range);
            if (!bounds)
                return std::unexpected(bounds.error());
            return AxValue(*bounds);
        }
        // Loaded only so that a dead node reports its own error instead of an unsupported name.
        NodeData d = impl_->loadOne(node, kCore);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        return std::unexpected(AxError::parameterizedAttributeUnsupported);
    });
}

AxResult<std::vector<std::string>> AtspiBackend::actionNames(const NodeHandle& node) {
    traceOp("actionNames");
    KV_REFUSE_ON_MAIN("actionNames", std::vector<std::string>);
    return runOperation(*impl_, [&]() -> AxResult<std::vector<std::string>> {
        NodeData d = impl_->loadOne(node, kCore | kActions);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        std::vector<std::string> names;
        for (const auto& a : d.mapped.actions)
            names.push_back(a.name);
        return names;
    });
}

AxResult<std::string> AtspiBackend::actionDescription(const NodeHandle& node, std::string_view action) {
    KV_REFUSE_ON_MAIN("actionDescription", std::string);
    return runOperation(*impl_, [&]() -> AxResult<std::string> {
        NodeData d = impl_->loadOne(node, kCore | kActions);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        // The description is the name without its first two characters: AXPress gives Press.
        // Mapped action names must have at least two characters, as substr throws when asked to
        // start beyond the end.
        for (const auto& a : d.mapped.actions)
            if (a.name == action)
                return a.name.substr(2);
        return std::unexpected(AxError::actionUnsupported);
    });
}

// Takes the first mapped action of that name and acts by its kind: an AT-SPI action runs by index,
// raise goes to impl's own raise, and what remains steps the value up or down.
AxStatus AtspiBackend::performAction(const NodeHandle& node, std::string_view action) {
    KV_REFUSE_ON_MAIN("performAction", void);
    return runOperation(*impl_, [&]() -> AxStatus {
        // A scroll request needs the node's interfaces alone.
        const bool scrollRequest = action == kScrollToVisibleAction;
        NodeData d = impl_->loadOne(node, scrollRequest ? kCore : kCore | kActions | kValue);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        if (scrollRequest)
            return impl_->scrollToVisible(d);
        for (const auto& a : d.mapped.actions) {
            if (a.name != action)
                continue;
            if (a.kind == AxActionKind::atspi) {
                // DoAction wants the position in the object's own action list and not a name, so
                // the index kept with the mapped action is sent.
                return impl_->callForStatus(node, "org.a11y.atspi.Action", "DoAction",
                                            g_variant_new("(i)", a.atspiIndex), AxError::actionUnsupported);
            }
            if (a.kind == AxActionKind::raise)
                return impl_->raise(d);
            if (pageRefusesValueSet(impl_->loadOne(node, kCore | kObjAttrs)))
                return std::unexpected(AxError::actionUnsupported);
            // A step of zero would leave the value where it is and a negative one would turn the
            // direction round, so 1 is used for both.
            double step = d.increment > 0 ? d.increment : 1;
            double target = d.current + (a.kind == AxActionKind::increment ? step : -step);
            // With a range of 0 to 10, a value of 9.5 and a step of 1, an increment aims at 10.5
            // and sets 10. The inner max keeps the upper bound from falling below the lower one,
            // for which std::clamp is undefined; such a range collapses to its minimum.
            target = std::clamp(target, d.minimum, std::max(d.minimum, d.maximum));
            auto r = impl_->call(
                node, "org.freedesktop.DBus.Properties", "Set",
                g_variant_new("(ssv)", "org.a11y.atspi.Value", "CurrentValue", g_variant_new_double(target)),
                nullptr);
            return r ? AxStatus() : AxStatus(std::unexpected(r.error()));
        }
        return std::unexpected(AxError::actionUnsupported);
    });
}

// The process id belongs to the bus connection and not to the node, so it is looked up by bus name
// once loadApplications has run. A name still missing then gives invalidElement.
AxResult<pid_t> AtspiBackend::pid(const NodeHandle& node) {
    traceOp("pid");
    KV_REFUSE_ON_MAIN("pid", pid_t);
    if (node.isSystemWide() || node.isNull())
        return std::unexpected(AxError::illegalArgument);
    return runOperation(*impl_, [&]() -> AxResult<pid_t> {
        NodeData d{node};
        impl_->loadApplications({&d});
        auto it = impl_->pids.find(node.bus());
        if (it == impl_->pids.end())
            return std::unexpected(AxError::invalidElement);
        return it->second;
    });
}

namespace {

// Without a live X11 connection the answer is no, and the hit test goes on as if no popup were
// there.
AtspiBackend::Impl::PopupAbove popupAbove(AtspiBackend::Impl& impl, pid_t pid, Point p) {
    const bool above = impl.x11 && impl.x11->connected() && impl.x11->hasPopupAt(pid, p);
    return above ? AtspiBackend::Impl::PopupAbove::yes : AtspiBackend::Impl::PopupAbove::no;
}

// Whether a walk stops below a node of this role.
bool hasLeafRole(const AxResult<AxValue>& role, const std::vector<std::string>& leafRoles) {
    // A role that could not be read does not count as a leaf, so the walk goes on below it. An
    // empty list of roles stops nothing.
    const std::string* name = role ? role->as<std::string>() : nullptr;
    return name && std::find(leafRoles.begin(), leafRoles.end(), *name) != leafRoles.end();
}

} // namespace

// With a scope, the search stays on that application's bus and needs no list of windows.
// System-wide, the first X11 window that holds the point settles the matter: the loop returns for
// it in every case and never tries the one beneath.
AxResult<NodeHandle> AtspiBackend::elementAtPosition(const NodeHandle& scope, float x, float y) {
    traceOp("elementAtPosition");
    KV_REFUSE_ON_MAIN("elementAtPosition", NodeHandle);
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::unexpected(AxError::illegalArgument);
    return runOperation(*impl_, [&]() -> AxResult<NodeHandle> {
        Point p{x, y};
        if (!scope.isSystemWide()) {
            // Within one application: its windows only.
            return impl_->hitInApplication(scope.bus(), p, "", popupAbove(*impl_, 0, p));
        }
        if (!impl_->x11 || !impl_->x11->connected())
            return std::unexpected(AxError::cannotComplete);
        // The top-most X11 window under the point decides the application; windows of programs that
        // are not accessible still hide what lies below them.
        for (const auto& top : impl_->x11->toplevels()) {
            if (!top.frame.contains(p))
                continue;
            if (top.pid <= 0)
                return std::unexpected(AxError::noValue);
            const auto popup = popupAbove(*impl_, top.pid, p);
            // The application's bus as last known, checked by the hit test's own first read; looked
            // up again when it is gone (the program left the bus and joined it again).
            std::optional<NodeHandle> app = impl_->knownApplicationOf(top.pid);
            // Starting from invalidElement sends a process with no known application down the same
            // path as one whose bus name went stale: the fresh lookup below.
            AxResult<NodeHandle> hit = std::unexpected(AxError::invalidElement);
            if (app)
                hit = impl_->hitInApplication(app->bus(), p, top.title, popup);
            if (!hit && hit.error() == AxError::invalidElement) {
                auto found = impl_->applicationOf(top.pid);
                if (!found)
                    return std::unexpected(AxError::noValue);
                app = *found;
                hit = impl_->hitInApplication(app->bus(), p, top.title, popup);
            }
            // One more try with an empty title, after the X11 window's title gave no hit. app is
            // set on every path to here: when none was known the lookup above ran, and that
            // returns if it finds nothing.
            if (!hit)
                hit = impl_->hitInApplication(app->bus(), p, "", popup);
            return hit;
        }
        return std::unexpected(AxError::noValue);
    });
}

AxResult<NodeHandle> AtspiBackend::focusedElement(const NodeHandle& scope) {
    traceOp("focusedElement");
    KV_REFUSE_ON_MAIN("focusedElement", NodeHandle);
    return runOperation(*impl_, [&] { return impl_->focusedIn(scope.isSystemWide() ? "" : scope.bus()); });
}

// The limit is kept per bus name, so setting it through one node applies to the whole application.
// Through the system-wide handle it changes the common limit instead.
AxStatus AtspiBackend::setMessagingTimeout(const NodeHandle& node, float seconds) {
    KV_REFUSE_ON_MAIN("setMessagingTimeout", void);
    if (!std::isfinite(seconds) || seconds < 0)
        return std::unexpected(AxError::illegalArgument);
    // 1.5 seconds gives 1500 ms. Anything above an hour is cut to 3600000 ms, which keeps the
    // conversion to int in range.
    int ms = seconds == 0 ? kDefaultTimeoutMs : int(std::min(seconds, 3600.0f) * 1000);
    if (node.isSystemWide()) {
        impl_->globalTimeoutMs = ms;
        return {};
    }
    return runOperation(*impl_, [&]() -> AxStatus {
        NodeData d = impl_->loadOne(node, kCore);
        // Only a node that is gone is refused. One that failed to load for another reason passes,
        // since a program that answers slowly is just the one that may need a longer limit.
        if (!d.alive && d.alive.error() == AxError::invalidElement)
            return std::unexpected(AxError::invalidElement);
        if (seconds == 0)
            impl_->timeouts.erase(node.bus());
        else
            impl_->timeouts[node.bus()] = ms;
        return {};
    });
}

// The answer rests on one real call to the registry's root: the role it returns is ignored, only
// the arrival of a reply counts. With a prompt the desktop's switch is turned on first, and a
// failure there does not change the answer.
bool AtspiBackend::isProcessTrusted(TrustPrompt prompt) {
    if (MainActor::isMainThread()) {
        refuseMainThread("isProcessTrusted");
        return false;
    }
    return runOperation(*impl_, [&] {
        if (prompt == TrustPrompt::yes) {
            GErrorSlot error;
            GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
            if (session) {
                // The reply says nothing worth reading; its owner drops it.
                adoptGVariant(g_dbus_connection_call_sync(
                    session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                    g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                    nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, impl_->gioCancellable(), nullptr));
            }
        }
        auto r = impl_->call(NodeHandle(kRegistry, kRootPath), kAccessible, "GetRole", nullptr, "(u)");
        return r.has_value();
    });
}

AxResult<uint64_t> AtspiBackend::addNotifications(const NodeHandle& node,
                                                  std::span<const std::string_view> notifications,
                                                  NotificationCallback callback) {
    KV_REFUSE_ON_MAIN("addNotifications", uint64_t);
    // One notification can stand for several AT-SPI events. The transparent std::less<> lets a
    // string_view be looked up without building a std::string.
    static const std::map<std::string, std::vector<const char*>, std::less<>> kEvents = {
        {"AXFocusedUIElementChanged", {"object:state-changed:focused"}},
        {"AXLoadComplete", {"document:load-complete", "document:reload"}},
        {"AXValueChanged", {"object:text-changed", "object:property-change:accessible-value"}},
        {"AXTitleChanged", {"object:property-change:accessible-name"}},
        {"AXUIElementDestroyed", {"object:state-changed:defunct"}},
        // Children came or went, or an element was shown, expanded, checked, selected or pressed.
        {"AXLayoutChanged",
         {"object:children-changed", "object:state-changed:showing", "object:state-changed:expanded",
          "object:state-changed:checked", "object:state-changed:selected", "object:state-changed:pressed"}},
    };
    std::vector<const char*> types;
    for (std::string_view notification : notifications) {
        auto events = kEvents.find(notification);
        // Names are resolved before the executor is entered, so one unknown name refuses the whole
        // request with nothing registered.
        if (events == kEvents.end())
            return std::unexpected(AxError::notificationUnsupported);
        types.insert(types.end(), events->second.begin(), events->second.end());
    }
    return runOperation(*impl_, [&]() -> AxResult<uint64_t> {
        NodeData d = impl_->loadOne(node, kCore);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        for (const char* type : types)
            if (auto r = impl_->registerEvent(type); !r)
                return std::unexpected(r.error());
        // Reached only when every event type was accepted, so a failed request uses up no id. The
        // observer keeps the node's bus name, not the node itself.
        uint64_t id = impl_->nextObserver++;
        impl_->observers[id] =
            Impl::Observer{node.bus(), {notifications.begin(), notifications.end()}, std::move(callback)};
        return id;
    });
}

void AtspiBackend::removeNotification(uint64_t id) {
    if (MainActor::isMainThread()) {
        refuseMainThread("removeNotification");
        return;
    }
    // Runs on the executor, where addNotifications fills the map. An unknown id erases nothing,
    // and the event registrations themselves are left in place.
    impl_->executor->run([&] { impl_->observers.erase(id); });
}

// Reads a subtree in one operation and returns it in pre-order, each snapshot naming its parent by
// index. It takes two passes: a breadth-first walk, so that a whole level shares its round trips,
// then a reordering. maxNodes and maxDepth bound the walk, so the list can be a cut-off part of
// the tree without any error.
AxResult<std::vector<NodeSnapshot>> AtspiBackend::prefetchSubtree(const NodeHandle& root,
                                                                  const PrefetchSpec& spec) {
    traceOp("prefetchSubtree");
    KV_REFUSE_ON_MAIN("prefetchSubtree", std::vector<NodeSnapshot>);
    if (root.isNull() || root.isSystemWide())
        return std::unexpected(AxError::illegalArgument);
    return runOperation(*impl_, [&]() -> AxResult<std::vector<NodeSnapshot>> {
        uint32_t needs = kCore | kChildren | kRuns;
        for (const auto& n : spec.attributes)
            needs |= needsFor(n);
        // Comes after the loop, so skip wins even when an attribute's needs include the runs. The
        // run frames below are decided later still, from what is left.
        if (spec.textRuns == PrefetchSpec::TextRuns::skip)
            needs &= ~uint32_t(kRuns);
        if ((needs & kExtents) && (needs & kRuns))
            needs |= kRunFrames;
        // These settings on impl_ hold for this walk alone. The Reset below undoes them on every
        // way out, early returns included, so that a later operation does not inherit the clip,
        // the root or old origins.
        impl_->memoOrigins = true;
        impl_->originMemo.clear();
        impl_->runsClip = spec.clip;
        impl_->runsRoot = root;
        impl_->prefetchReadsNames = std::any_of(spec.attributes.begin(), spec.attributes.end(),
                                                [](const std::string& n) { return dependsOnNames(n); });
        impl_->prefetchStartedAt = TreeMirror::Clock::now();
        struct Reset {
            Impl* impl;
            ~Reset() {
                impl->memoOrigins = false;
                impl->originMemo.clear();
                impl->mirrorFactsRead.clear();
                impl->prefetchReadsNames = true;
                impl->runsClip.reset();
                impl->runsRoot = NodeHandle();
            }
        } reset{impl_.get()};
        // Level by level: every call of a level is in flight at once. Subtrees of applications with a
        // cache are read in bulk as soon as the walk reaches them, and the walk then takes their nodes
        // from there.
        struct Pending {
            NodeHandle node;
            // An index into out and not into the level; -1 for the root.
            int parentIndex;
        };
        // Nodes read ahead of the walk, by a bulk read or as text runs of their parent. Each is
        // moved out when its level comes.
        std::unordered_map<NodeHandle, NodeData, NodeHandleHash> preloaded;
        std::vector<NodeSnapshot> out;
        std::vector<std::string> windowTitles; // per snapshot: the title of the window holding it
        // A handle enters the walk only once, so a node listed twice is not repeated and a cycle
        // cannot loop. The first parent to list it keeps it.
        std::unordered_set<NodeHandle, NodeHandleHash> visited{root};
        std::vector<Pending> level{{root, -1}};
        // Snapshots are produced breadth-first, then reordered into pre-order at the end.
        std::vector<std::vector<int>> childIndex;
        for (int depth = 0; !level.empty() && out.size() < spec.maxNodes; ++depth) {
            // With maxNodes 100 and 90 snapshots out, a level of 25 is cut to its first 10.
            std::size_t room = spec.maxNodes - out.size();
            if (level.size() > room)
                level.resize(room);
            std::vector<NodeData> data(level.size());
            std::vector<NodeData*> toLoad;
            std::vector<bool> fromCache(level.size(), false);
            for (std::size_t i = 0; i < level.size(); ++i) {
                if (auto it = preloaded.find(level[i].node); it != preloaded.end()) {
                    data[i] = std::move(it->second);
                    preloaded.erase(it);
                    fromCache[i] = true;
                } else {
                    data[i].handle = level[i].node;
                    toLoad.push_back(&data[i]);
                }
            }
            impl_->load(toLoad, needs);
            if (impl_->interrupted())
                return std::unexpected(AxError::cancelled); // the walk stops at its first cancelled call
            // Only an unreadable root fails the call; a node that cannot be read further down
            // keeps its place in the list.
            if (depth == 0 && !data[0].alive)
                return std::unexpected(data[0].alive.error());
            if (impl_->bulkReads == BulkReads::cache) {
                std::vector<const NodeData*> roots;
                // A bulk read starts only from nodes this level had to ask for itself, and only
                // with depth left below them. When leaf roles are given, nodes on another bus than
                // the root's are left to the plain walk.
                for (std::size_t i = 0; i < data.size(); ++i)
                    if (!fromCache[i] && depth < spec.maxDepth &&
                        (spec.leafRoles.empty() || data[i].handle.bus() == root.bus()))
                        roots.push_back(&data[i]);
                impl_->bulkLoad(roots, needs, preloaded);
                if (impl_->interrupted())
                    return std::unexpected(AxError::cancelled);
            }
            std::vector<Pending> next;
            for (std::size_t i = 0; i < data.size(); ++i) {
                NodeSnapshot s;
                s.node = data[i].handle;
                s.parentIndex = level[i].parentIndex;
                s.depth = depth;
                // Two layers are tested: children may not have been read at all, or the read may
                // have failed. Both leave the snapshot without children.
                if (data[i].children && *data[i].children)
                    s.children = **data[i].children;
                // Set before evaluate runs on the same data. The parent's entry exists because its
                // whole level was finished earlier.
                if (s.parentIndex >= 0)
                    data[i].windowTitle = windowTitles[std::size_t(s.parentIndex)];
                for (const auto& n : spec.attributes)
                    s.attributes.emplace_back(n, impl_->evaluate(data[i], n));
                int index = int(out.size());
                // At the depth limit, or at a leaf role, the children stay listed in the snapshot
                // but are not walked.
                if (depth < spec.maxDepth && !hasLeafRole(impl_->evaluate(data[i], "AXRole"), spec.leafRoles))
                    for (const auto& c : s.children)
                        if (visited.insert(c).second)
                            next.push_back({c, index});
                // A live window hands its own name down; any other node passes on the title it got
                // from its parent.
                windowTitles.push_back(data[i].alive && isWindowRole(data[i].facts.role)
                                           ? data[i].facts.name
                                           : data[i].windowTitle);
                // The node's text runs are read with it; the next level takes them from here.
                for (std::size_t r = 0; r < data[i].runs.size(); ++r)
                    preloaded.insert_or_assign(data[i].handle.withTextRun(int32_t(r)),
                                               Impl::makeRun(data[i], r));
                // out, windowTitles and childIndex each grow by one entry per node, so one index
                // serves all three.
                out.push_back(std::move(s));
                childIndex.emplace_back();
                if (level[i].parentIndex >= 0)
                    childIndex[level[i].parentIndex].push_back(index);
            }
            level = std::move(next);
        }
        // Pre-order, with parent indices renumbered.
        std::vector<NodeSnapshot> ordered;
        ordered.reserve(out.size());
        // Maps a breadth-first position to its pre-order one. If root 0 has children 1 and 2, and
        // 1 has child 3, the output order is 0, 1, 3, 2 and newIndex becomes 0, 1, 3, 2: node 2
        // moves to place 3 and node 3 to place 2.
        std::vector<int> newIndex(out.size(), -1);
        std::vector<int> stack{0};
        while (!stack.empty()) {
            int i = stack.back();
            stack.pop_back();
            newIndex[i] = int(ordered.size());
            ordered.push_back(std::move(out[i]));
            // A parent is placed before its children are pushed, so its new index is already known
            // here.
            if (ordered.back().parentIndex >= 0)
                ordered.back().parentIndex = newIndex[ordered.back().parentIndex];
            // Pushed last child first, so that the first child is popped next and siblings keep
            // their order.
            for (auto it = childIndex[i].rbegin(); it != childIndex[i].rend(); ++it)
                stack.push_back(*it);
        }
        return ordered;
    });
}

std::size_t AtspiBackend::mirroredNodes() {
    if (MainActor::isMainThread()) {
        refuseMainThread("mirroredNodes");
        return 0;
    }
    return impl_->executor->run([&] {
        // Changes recorded but not yet applied are worked in first, or the count would lag behind
        // them.
        impl_->mirror.applyRecorded(TreeMirror::Clock::now());
        return impl_->mirror.size();
    });
}

void AtspiBackend::forgetMirror() {
    if (MainActor::isMainThread()) {
        refuseMainThread("forgetMirror");
        return;
    }
    impl_->executor->run([&] { impl_->mirror.forgetAll(); });
}

void AtspiBackend::setTreeEvents(TreeEvents events) {
    impl_->treeEvents = events;
}

// Built from the handle alone, without a bus call, so it also works on the main thread and for a
// node that is gone. A handle for text run 2 ends in "run 2>".
std::string AtspiBackend::debugDescription(const NodeHandle& node) {
    if (node.isSystemWide())
        return "<AtspiAccessible system-wide>";
    if (node.isTextRun())
        return "<AtspiAccessible " + node.bus() + " " + node.path() + " run " +
               std::to_string(node.textRun()) + ">";
    return "<AtspiAccessible " + node.bus() + " " + node.path() + ">";
}

} // namespace kv::platform
