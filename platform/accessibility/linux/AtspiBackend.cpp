#include "platform/accessibility/linux/AtspiBackend.h"

#include "platform/accessibility/linux/AtspiMapping.h"
#include "platform/accessibility/linux/AtspiTextRuns.h"
#include "platform/accessibility/linux/X11WindowStack.h"
#include "platform/core/GObjectPtr.h"
#include "platform/core/GVariantPtr.h"
#include "platform/core/MainActor.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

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
namespace {

// GTK 3 places rows that are scrolled out of a list near INT_MIN; such a node has no frame.
bool offscreenMarker(gint32 coordinate) {
    return coordinate <= std::numeric_limits<gint32>::min() / 2;
}

constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr int kDefaultTimeoutMs = 6000; // the reference platform's default messaging time-out
constexpr int kMaxAncestors = 256;
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr int kMaxChildrenByIndex = 10000;
constexpr int kMaxActions = 64;

void refuseMainThread(const char* what) {
    std::fprintf(stderr, "AtspiBackend::%s called on the GTK main thread; refused (it would deadlock)\n",
                 what);
#ifndef NDEBUG
    std::abort();
#endif
}

AxError mapGError(const GError* e) {
    if (!e)
        return AxError::cannotComplete;
    if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT)
        return AxError::cannotComplete;
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
            return AxError::invalidElement;
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_PROPERTY:
            return AxError::attributeUnsupported;
        default:
            return AxError::cannotComplete;
        }
    }
    return AxError::cannotComplete;
}

// Which pieces of a node a read needs.
enum Need : uint32_t {
    kCore = 1u << 0,       // role, states, interfaces, name, description, parent, child count, id
    kChildren = 1u << 1,   // the child list
    kExtents = 1u << 2,    // the screen frame
    kText = 1u << 3,       // text content of text-valued nodes
    kStaticText = 1u << 4, // text content of static text only (for the name rule)
    kObjAttrs = 1u << 5,   // object attributes
    kValue = 1u << 6,      // the Value interface
    kActions = 1u << 7,    // the Action list
    kParentRole = 1u << 8, // neighbours the role depends on: a menu's parent, a combo box's children
    kRoleName = 1u << 9,   // the raw AT-SPI role name
    kRuns = 1u << 10,      // text runs: placed between the children when those are read
    kRunFrames = 1u << 11, // the text runs' frames
};

struct NodeData {
    NodeHandle handle;
    AxStatus alive;
    AtspiFacts facts;
    NodeHandle parent;
    int childCount = 0;
    std::string accessibleId;
    std::optional<AxResult<std::vector<NodeHandle>>> children;
    std::optional<AxResult<Rect>> extents;
    std::optional<std::string> text;
    int characterCount = -1;
    std::map<std::string, std::string> objAttrs;
    bool hasValue = false;
    double current = 0, minimum = 0, maximum = 0, increment = 0;
    std::string roleName;
    std::vector<std::string> keyBindings; // per action: "mnemonic;sequence;shortcut"
    std::vector<NodeHandle> byIndex;      // children read one index at a time
    std::string windowTitle;              // the title of the window holding the node, when known
    std::optional<Point> windowToScreen;  // when set, extents are read window-relative and moved by it
    AxMapped mapped;
    // A node that holds text runs: its whole text, the runs in it and, when read, their frames.
    std::optional<std::string> runSource;
    std::vector<TextRun> runs;
    std::vector<std::optional<AxResult<Rect>>> runExtents;
};

uint64_t stateBits(GVariant* au) {
    gsize n = 0;
    const guint32* words = static_cast<const guint32*>(g_variant_get_fixed_array(au, &n, 4));
    return (n > 0 ? words[0] : 0) | (n > 1 ? uint64_t(words[1]) << 32 : 0);
}

uint32_t interfaceBits(GVariant* as) {
    uint32_t bits = 0;
    GVariantIter iter;
    g_variant_iter_init(&iter, as);
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name))
        bits |= atspiInterfaceBit(name);
    return bits;
}

std::vector<NodeHandle> handlesFrom(GVariant* list) {
    // a(so)
    std::vector<NodeHandle> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const char* bus = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path))
        if (std::strcmp(path, kNullPath) != 0)
            out.emplace_back(bus, path);
    return out;
}

uint32_t needsFor(std::string_view name) {
    if (name == "AXTitle" || name == "AXDescription")
        return kCore | kStaticText;
    if (name == "AXChildren" || name == "AXChildrenInNavigationOrder")
        return kCore | kChildren | kRuns;
    if (name == "AXFrame" || name == "AXPosition" || name == "AXSize")
        return kCore | kExtents;
    if (name == "AXValue")
        return kCore | kText | kValue;
    if (name == "AXMinValue" || name == "AXMaxValue" || name == "AXValueDescription")
        return kCore | kValue;
    if (name == "AXNumberOfCharacters")
        return kCore | kText;
    if (name == "AXPlaceholderValue" || name == "AXDOMIdentifier" || name == "AXDOMClassList" ||
        name == "AXIdentifier")
        return kCore | kObjAttrs;
    if (name == "KVNativeRole")
        return kCore | kRoleName;
    if (name == "AXMenuItemCmdChar" || name == "AXMenuItemCmdModifiers")
        return kCore | kActions;
    if (name == "AXRole" || name == "AXRoleDescription" || name == "AXSubrole")
        return kCore | kParentRole;
    return kCore;
}

bool isMenuItemRole(AtspiRole r) {
    return r == ATSPI_ROLE_MENU_ITEM || r == ATSPI_ROLE_CHECK_MENU_ITEM || r == ATSPI_ROLE_RADIO_MENU_ITEM ||
           r == ATSPI_ROLE_TEAROFF_MENU_ITEM;
}

bool isWindowRole(AtspiRole r) {
    return r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_DIALOG ||
           r == ATSPI_ROLE_ALERT || r == ATSPI_ROLE_FILE_CHOOSER;
}

std::string formatNumber(double d) {
    return formatDouble(d);
}

} // namespace

// ---- the executor ----

class AccessibilityExecutor {
public:
    explicit AccessibilityExecutor(std::function<void()> init) : context_(g_main_context_new()) {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, init = std::move(init), &ready] {
            threadId_ = std::this_thread::get_id();
            g_main_context_push_thread_default(context_);
            init();
            ready.set_value();
            while (!stopping_) {
                g_main_context_iteration(context_, TRUE);
                drain();
            }
            drain();
            g_main_context_pop_thread_default(context_);
        });
        started.wait();
    }

    ~AccessibilityExecutor() {
        stopping_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_context_unref(context_);
    }

    bool onExecutor() const { return std::this_thread::get_id() == threadId_; }
    GMainContext* context() const { return context_; }

    template <class F> auto run(F&& fn) -> std::invoke_result_t<F> {
        if (onExecutor())
            return fn();
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back([&task] { task(); });
        }
        g_main_context_wakeup(context_);
        return result.get();
    }

    // Queues fn without waiting (used for callbacks that must not re-enter a running read).
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        g_main_context_wakeup(context_);
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

    GMainContext* context_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// Hands method replies on the accessibility connection straight to the batch waiting for them: a
// message filter on GDBus's worker thread routes each reply by serial. This spares every call the task,
// the idle source and the main-context dispatch of g_dbus_connection_call, which were most of this
// process's time in a bulk read of a thousand nodes.
class ReplyRouter {
public:
    struct Batch {
        std::deque<std::pair<std::size_t, GDBusMessage*>> arrived; // call index, reply (owned)
    };

    // Replies wake context, whose thread waits for them.
    void attach(GDBusConnection* connection, GMainContext* context) {
        context_ = context;
        filterId_ = g_dbus_connection_add_filter(connection, &ReplyRouter::filter, this, nullptr);
    }
    void detach(GDBusConnection* connection) { g_dbus_connection_remove_filter(connection, filterId_); }

    void expect(guint32 serial, Batch* batch, std::size_t index) {
        std::lock_guard lock(mutex_);
        if (auto it = early_.find(serial); it != early_.end()) {
            batch->arrived.emplace_back(index, it->second);
            early_.erase(it);
            return;
        }
        pending_[serial] = {batch, index};
    }

    // The replies of batch that are in (owned by the caller), oldest first.
    std::deque<std::pair<std::size_t, GDBusMessage*>> take(Batch* batch) {
        std::lock_guard lock(mutex_);
        return std::exchange(batch->arrived, {});
    }

    // Forgets the batch's unanswered serials; replies that still come for them are dropped.
    void finish(Batch* batch, const std::vector<guint32>& serials) {
        std::lock_guard lock(mutex_);
        for (guint32 s : serials)
            if (pending_.erase(s))
                abandoned_.insert(s);
        for (auto& [index, message] : batch->arrived)
            g_object_unref(message);
        batch->arrived.clear();
    }

    ~ReplyRouter() {
        for (auto& [serial, message] : early_)
            g_object_unref(message);
    }

private:
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming)
            return message;
        const auto type = g_dbus_message_get_message_type(message);
        if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR)
            return message;
        auto* self = static_cast<ReplyRouter*>(data);
        const guint32 serial = g_dbus_message_get_reply_serial(message);
        {
            std::lock_guard lock(self->mutex_);
            if (auto it = self->pending_.find(serial); it != self->pending_.end()) {
                it->second.first->arrived.emplace_back(it->second.second, message);
                self->pending_.erase(it);
            } else if (self->abandoned_.erase(serial)) {
                g_object_unref(message);
            } else {
                self->early_[serial] = message; // sent, but not yet registered
            }
        }
        g_main_context_wakeup(self->context_);
        return nullptr;
    }

    std::mutex mutex_;
    GMainContext* context_ = nullptr;
    std::unordered_map<guint32, std::pair<Batch*, std::size_t>> pending_;
    std::unordered_map<guint32, GDBusMessage*> early_;
    std::unordered_set<guint32> abandoned_;
    guint filterId_ = 0;
};

// ---- implementation ----

struct AtspiBackend::Impl {
    // Everything below is touched on the executor thread only, except where noted.
    GObjectPtr<GDBusConnection> bus;
    std::unique_ptr<AccessibilityExecutor> executor;
    std::unique_ptr<X11WindowStack> x11;
    std::map<std::string, std::pair<std::string, int>> toolkits; // bus -> (name, major version)
    std::map<std::string, pid_t> pids;                           // bus -> pid
    std::map<std::string, int> timeouts;                         // bus -> ms
    std::atomic<int> globalTimeoutMs{kDefaultTimeoutMs};
    BulkReads bulkReads = BulkReads::cache;
    NodeHandle focused;
    struct Observer {
        std::string bus;
        std::string notification;
        NotificationCallback callback;
    };
    std::map<uint64_t, Observer> observers;
    uint64_t nextObserver = 1;
    std::set<std::string> registeredEvents;
    AtspiEventListener* listener = nullptr;

    int timeoutFor(const std::string& busName) const {
        auto it = timeouts.find(busName);
        return it != timeouts.end() ? it->second : globalTimeoutMs.load();
    }

    // ---- D-Bus calls ----

    struct Call {
        std::string bus;
        std::string path;
        const char* iface;
        const char* method;
        GVariant* params; // floating, consumed
        const char* replyType;
        AxResult<GVariantPtr> result = std::unexpected(AxError::cannotComplete);
        // Runs as soon as this reply is in, while the other calls of the batch are still out.
        std::function<void(GVariant*)> onReply = nullptr;
    };

    ReplyRouter router;

    // Sends every call at once and waits for all answers (pipelined: one round trip for the lot).
    void callAll(std::vector<Call>& calls) {
        if (calls.empty())
            return;
        ReplyRouter::Batch batch;
        std::vector<guint32> serials;
        serials.reserve(calls.size());
        int timeoutMs = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            Call& c = calls[i];
            GObjectPtr<GDBusMessage> message(
                g_dbus_message_new_method_call(c.bus.c_str(), c.path.c_str(), c.iface, c.method));
            if (c.params)
                g_dbus_message_set_body(message.get(), c.params);
            g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
            guint32 serial = 0;
            GErrorSlot error;
            if (!g_dbus_connection_send_message(bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                &serial, error.out())) {
                c.result = std::unexpected(mapGError(*error.out()));
                continue;
            }
            router.expect(serial, &batch, i);
            serials.push_back(serial);
            timeoutMs = std::max(timeoutMs, timeoutFor(c.bus));
        }
        // While waiting, this thread keeps serving its context: libatspi's events, and in a process that
        // reads itself, its own accessibility bridge, which libatspi then runs here.
        bool expired = false;
        GSource* timer = g_timeout_source_new(guint(timeoutMs));
        g_source_set_callback(
            timer,
            [](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(timer, executor->context());
        std::size_t answered = 0;
        while (answered < serials.size() && !expired) {
            for (auto& [index, reply] : router.take(&batch)) {
                GObjectPtr<GDBusMessage> owned(reply);
                take(calls[index], reply);
                ++answered;
            }
            if (answered < serials.size())
                g_main_context_iteration(executor->context(), TRUE);
        }
        g_source_destroy(timer);
        g_source_unref(timer);
        router.finish(&batch, serials); // what is still out has timed out: cannotComplete
    }

    static void take(Call& c, GDBusMessage* reply) {
        GErrorSlot error;
        if (g_dbus_message_to_gerror(reply, error.out())) {
            c.result = std::unexpected(mapGError(*error.out()));
            static const bool debug = std::getenv("KV_AX_DEBUG") != nullptr;
            if (debug)
                std::fprintf(stderr, "ax: %s.%s on %s %s: %s\n", c.iface, c.method, c.bus.c_str(),
                             c.path.c_str(), error.message().c_str());
            return;
        }
        GVariant* body = g_dbus_message_get_body(reply);
        GVariantPtr value = sinkGVariant(body ? body : g_variant_new_tuple(nullptr, 0));
        if (c.replyType && !g_variant_is_of_type(value.get(), G_VARIANT_TYPE(c.replyType))) {
            c.result = std::unexpected(AxError::cannotComplete);
            return;
        }
        if (c.onReply)
            c.onReply(value.get());
        c.result = std::move(value);
    }

    AxResult<GVariantPtr> call(const NodeHandle& node, const char* iface, const char* method,
                               GVariant* params, const char* replyType) {
        std::vector<Call> calls;
        calls.push_back({node.bus(), node.path(), iface, method, params, replyType});
        callAll(calls);
        return std::move(calls[0].result);
    }

    static Call property(const NodeHandle& n, const char* iface, const char* name) {
        return {
            n.bus(), n.path(), "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
            "(v)"};
    }

    // ---- per-application facts ----

    void loadApplications(const std::vector<NodeData*>& nodes) {
        std::vector<Call> calls;
        std::vector<std::string> buses;
        std::set<std::string> seen;
        for (auto* d : nodes) {
            const std::string& b = d->handle.bus();
            if (toolkits.count(b) || !seen.insert(b).second)
                continue;
            buses.push_back(b);
            NodeHandle root(b, kRootPath);
            calls.push_back(property(root, "org.a11y.atspi.Application", "ToolkitName"));
            calls.push_back(property(root, "org.a11y.atspi.Application", "Version"));
            calls.push_back({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", b.c_str()), "(u)"});
        }
        if (calls.empty())
            return;
        callAll(calls);
        for (std::size_t i = 0; i < buses.size(); ++i) {
            std::string name;
            int major = 0;
            if (calls[3 * i].result) {
                GVariantPtr v(g_variant_get_child_value(calls[3 * i].result->get(), 0));
                GVariantPtr s(g_variant_get_variant(v.get()));
                if (g_variant_is_of_type(s.get(), G_VARIANT_TYPE_STRING))
                    name = g_variant_get_string(s.get(), nullptr);
            }
            if (calls[3 * i + 1].result) {
                GVariantPtr v(g_variant_get_child_value(calls[3 * i + 1].result->get(), 0));
                GVariantPtr s(g_variant_get_variant(v.get()));
                if (g_variant_is_of_type(s.get(), G_VARIANT_TYPE_STRING))
                    major = std::atoi(g_variant_get_string(s.get(), nullptr));
            }
            toolkits[buses[i]] = {name, major};
            if (calls[3 * i + 2].result) {
                guint32 p = 0;
                g_variant_get(calls[3 * i + 2].result->get(), "(u)", &p);
                pids[buses[i]] = pid_t(p);
            }
        }
    }

    bool windowRelative(const std::string& b) const {
        auto it = toolkits.find(b);
        return it != toolkits.end() && (it->second.first == "GTK" || it->second.first == "gtk") &&
               it->second.second >= 4;
    }

    // ---- bus names ----

    std::map<std::string, std::string> owners; // well-known name -> unique name

    // Handles name a node by the unique name of its connection, whatever name the reference used
    // (web processes hand out their well-known name for the root of a page).
    std::string uniqueBus(const char* bus) {
        if (!*bus || *bus == ':')
            return bus;
        auto it = owners.find(bus);
        if (it != owners.end())
            return it->second;
        auto r = call(NodeHandle("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus",
                      "GetNameOwner", g_variant_new("(s)", bus), "(s)");
        std::string owner = bus;
        if (r) {
            const char* s = nullptr;
            g_variant_get(r->get(), "(&s)", &s);
            owner = s;
        }
        owners[bus] = owner;
        return owner;
    }

    NodeHandle handle(const char* bus, const char* path) { return NodeHandle(uniqueBus(bus), path); }

    // a(so), without null references.
    std::vector<NodeHandle> handlesIn(GVariant* list) {
        std::vector<NodeHandle> out;
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const char* bus = nullptr;
        const char* path = nullptr;
        while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path))
            if (std::strcmp(path, kNullPath) != 0)
                out.push_back(handle(bus, path));
        return out;
    }

    // ---- loading node data in pipelined rounds ----

    void load(std::vector<NodeData>& nodes, uint32_t needs) {
        std::vector<NodeData*> ptrs;
        for (auto& d : nodes)
            ptrs.push_back(&d);
        load(ptrs, needs);
    }

    enum class Core { read, known };

    // Reads what needs asks for, in three pipelined rounds: the facts that do not depend on the role,
    // then what the role asks for (text length, values, actions, the parent's role), then text and
    // action names.
    void load(const std::vector<NodeData*>& nodes, uint32_t needs, Core core = Core::read) {
        std::vector<NodeData*> real;
        std::vector<NodeData*> runs;
        for (auto* d : nodes)
            (d->handle.isTextRun() ? runs : real).push_back(d);
        loadRuns(runs, needs);
        if (real.empty())
            return;
        loadApplications(real);
        roundOne(real, needs, core);
        dependentRounds(real, needs);
    }

    // Text runs read on their own: their parents' texts (and the runs' frames) are read, then split.
    void loadRuns(const std::vector<NodeData*>& runs, uint32_t needs) {
        if (runs.empty())
            return;
        std::vector<NodeData> parents(runs.size());
        std::vector<NodeData*> ptrs;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            parents[i].handle = runs[i]->handle.withoutTextRun();
            ptrs.push_back(&parents[i]);
        }
        load(ptrs, kCore | kRuns | ((needs & kExtents) ? kRunFrames : 0));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const NodeData& parent = parents[i];
            const NodeHandle handle = runs[i]->handle;
            const auto r = std::size_t(handle.textRun());
            if (!parent.alive) {
                runs[i]->alive = std::unexpected(parent.alive.error());
            } else if (r >= parent.runs.size()) {
                runs[i]->alive = std::unexpected(AxError::invalidElement); // the text changed under it
            } else {
                *runs[i] = makeRun(parent, r);
            }
        }
    }

    void roundOne(const std::vector<NodeData*>& nodes, uint32_t needs, Core core) {
        struct Entry {
            NodeData* d;
            std::size_t first;
            bool children;
        };
        std::vector<Call> calls;
        std::vector<Entry> entries;
        for (auto* d : nodes) {
            const NodeHandle& n = d->handle;
            const bool children = (needs & kChildren) && !d->children;
            entries.push_back({d, calls.size(), children});
            if (core == Core::read) {
                calls.push_back({n.bus(), n.path(), kAccessible, "GetRole", nullptr, "(u)"});
                calls.push_back({n.bus(), n.path(), kAccessible, "GetState", nullptr, "(au)"});
                calls.push_back({n.bus(), n.path(), kAccessible, "GetInterfaces", nullptr, "(as)"});
                // One Get per property: some bridges refuse GetAll when one property is unavailable.
                calls.push_back(property(n, kAccessible, "Name"));
                calls.push_back(property(n, kAccessible, "Description"));
                calls.push_back(property(n, kAccessible, "Parent"));
                calls.push_back(property(n, kAccessible, "ChildCount"));
            }
            if (children)
                calls.push_back({n.bus(), n.path(), kAccessible, "GetChildren", nullptr, "(a(so))"});
            // Frames come in the next round, once the node is known to be a component: the GTK 3
            // bridge never answers GetExtents on a node that is not one.
            pushExtras(calls, n, needs & ~kExtents, false);
        }
        if (calls.empty())
            return;
        callAll(calls);
        for (auto& e : entries) {
            std::size_t k = e.first;
            if (core == Core::read) {
                k = readCore(*e.d, calls, k);
                if (!e.d->alive)
                    continue;
            }
            readExtras(*e.d, calls, k, needs & ~kExtents, e.children);
            e.d->mapped = mapAtspiNode(e.d->facts);
        }
    }

    // The reads of one node that readExtras parses (after its child list, when that is asked for).
    void pushExtras(std::vector<Call>& calls, const NodeHandle& n, uint32_t needs, bool windowCoordinates) {
        if (needs & kExtents)
            calls.push_back(
                {n.bus(), n.path(), "org.a11y.atspi.Component", "GetExtents",
                 g_variant_new("(u)", windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN),
                 "((iiii))"});
        if (needs & kObjAttrs) {
            calls.push_back({n.bus(), n.path(), kAccessible, "GetAttributes", nullptr, "(a{ss})"});
            calls.push_back(property(n, kAccessible, "AccessibleId"));
        }
        if (needs & kRoleName)
            calls.push_back({n.bus(), n.path(), kAccessible, "GetRoleName", nullptr, "(s)"});
    }

    static GVariantPtr propertyValue(const AxResult<GVariantPtr>& r) {
        if (!r)
            return nullptr;
        GVariantPtr v(g_variant_get_child_value(r->get(), 0));
        return GVariantPtr(g_variant_get_variant(v.get()));
    }

    // The seven core replies from index i on; returns the index after them.
    std::size_t readCore(NodeData& d, std::vector<Call>& calls, std::size_t i) {
        const std::size_t next = i + 7;
        auto& role = calls[i].result;
        if (!role) {
            d.alive = std::unexpected(role.error() == AxError::attributeUnsupported ? AxError::invalidElement
                                                                                    : role.error());
            return next;
        }
        guint32 r = 0;
        g_variant_get(role->get(), "(u)", &r);
        d.facts.role = AtspiRole(r);
        if (auto& states = calls[i + 1].result) {
            GVariantPtr list(g_variant_get_child_value(states->get(), 0));
            d.facts.states = stateBits(list.get());
        }
        if (d.facts.has(ATSPI_STATE_DEFUNCT)) {
            d.alive = std::unexpected(AxError::invalidElement);
            return next;
        }
        if (auto& ifaces = calls[i + 2].result) {
            GVariantPtr list(g_variant_get_child_value(ifaces->get(), 0));
            d.facts.interfaces = interfaceBits(list.get());
        }
        if (auto v = propertyValue(calls[i + 3].result);
            v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
            d.facts.name = g_variant_get_string(v.get(), nullptr);
        if (auto v = propertyValue(calls[i + 4].result);
            v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
            d.facts.description = g_variant_get_string(v.get(), nullptr);
        if (auto v = propertyValue(calls[i + 5].result);
            v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(so)"))) {
            const char* b = nullptr;
            const char* p = nullptr;
            g_variant_get(v.get(), "(&s&o)", &b, &p);
            if (std::strcmp(p, kNullPath) != 0)
                d.parent = handle(b, p);
        }
        if (auto v = propertyValue(calls[i + 6].result);
            v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32))
            d.childCount = g_variant_get_int32(v.get());
        auto it = toolkits.find(d.handle.bus());
        if (it != toolkits.end())
            d.facts.toolkit = it->second.first;
        return next;
    }

    void readExtras(NodeData& d, std::vector<Call>& calls, std::size_t k, uint32_t needs, bool children) {
        if (children) {
            auto& c = calls[k++].result;
            if (c) {
                GVariantPtr list(g_variant_get_child_value(c->get(), 0));
                d.children = handlesIn(list.get());
            } else {
                d.children = std::unexpected(c.error());
            }
        }
        if (needs & kExtents)
            d.extents = extentsFrom(calls[k++].result, d.windowToScreen);
        if (needs & kObjAttrs) {
            if (auto& a = calls[k++].result) {
                GVariantIter* raw = nullptr;
                g_variant_get(a->get(), "(a{ss})", &raw);
                GVariantIterPtr iter(raw);
                const char* key = nullptr;
                const char* value = nullptr;
                while (g_variant_iter_next(iter.get(), "{&s&s}", &key, &value))
                    d.objAttrs[key] = value;
            }
            if (auto v = propertyValue(calls[k++].result);
                v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
                d.accessibleId = g_variant_get_string(v.get(), nullptr);
        }
        if (needs & kRoleName) {
            if (auto& a = calls[k++].result) {
                const char* s = nullptr;
                g_variant_get(a->get(), "(&s)", &s);
                d.roleName = s;
            }
        }
    }

    // A GetExtents reply ((iiii)) or a GetRangeExtents reply (iiii), moved to the screen by shift when
    // read window-relative.
    static AxResult<Rect> extentsFrom(const AxResult<GVariantPtr>& e, const std::optional<Point>& shift) {
        if (!e)
            return std::unexpected(e.error());
        gint32 x = 0, y = 0, w = 0, h = 0;
        if (g_variant_is_of_type(e->get(), G_VARIANT_TYPE("(iiii)")))
            g_variant_get(e->get(), "(iiii)", &x, &y, &w, &h);
        else
            g_variant_get(e->get(), "((iiii))", &x, &y, &w, &h);
        if (offscreenMarker(x) || offscreenMarker(y))
            return std::unexpected(AxError::noValue); // not laid out: no frame
        if (shift)
            return Rect(x + shift->x, y + shift->y, w, h);
        return Rect(x, y, w, h);
    }

    enum class Reply {
        characterCount,
        extents,
        parentRole,
        text,
        actionList,
        currentValue,
        minimumValue,
        maximumValue,
        minimumIncrement,
        actionName,
        keyBinding,
        childAtIndex,
        runText,
        runExtents,
    };
    struct Pending {
        NodeData* d;
        Reply kind;
        int index = 0;
    };

    // Whether the child list misses children that only GetChildAtIndex reports (a socket's plug: the
    // page of a web view lives in another process).
    static bool childrenIncomplete(const NodeData& d) {
        return d.children && *d.children && d.childCount > int((*d.children)->size()) &&
               !d.facts.has(ATSPI_STATE_MANAGES_DESCENDANTS);
    }

    void dependentRounds(const std::vector<NodeData*>& nodes, uint32_t needs) {
        std::vector<Call> more;
        std::vector<Pending> kinds;
        auto wantsText = [&](const NodeData& d) {
            bool textValued = d.mapped.value == AxValueSource::text;
            bool statik = d.mapped.role == std::optional<std::string>("AXStaticText");
            return (d.facts.interfaces & kAtspiText) &&
                   (((needs & kText) && textValued) || ((needs & kStaticText) && textValued && statik));
        };
        for (auto* d : nodes) {
            if (!d->alive)
                continue;
            if (wantsText(*d)) {
                more.push_back(property(d->handle, "org.a11y.atspi.Text", "CharacterCount"));
                kinds.push_back({d, Reply::characterCount});
            }
            if ((needs & kActions) && (d->facts.interfaces & kAtspiAction)) {
                // NActions, not GetActions: web processes never answer GetActions.
                more.push_back(property(d->handle, "org.a11y.atspi.Action", "NActions"));
                kinds.push_back({d, Reply::actionList});
            }
            if ((needs & kValue) && (d->facts.interfaces & kAtspiValue)) {
                const std::pair<const char*, Reply> values[] = {
                    {"CurrentValue", Reply::currentValue},
                    {"MinimumValue", Reply::minimumValue},
                    {"MaximumValue", Reply::maximumValue},
                    {"MinimumIncrement", Reply::minimumIncrement}};
                for (const auto& [name, kind] : values) {
                    more.push_back(property(d->handle, "org.a11y.atspi.Value", name));
                    kinds.push_back({d, kind});
                }
            }
            if ((needs & kExtents) && !d->extents && (d->facts.interfaces & kAtspiComponent)) {
                pushExtras(more, d->handle, kExtents, windowRelative(d->handle.bus()) || d->windowToScreen);
                kinds.push_back({d, Reply::extents});
            }
            if ((needs & kParentRole) && d->facts.role == ATSPI_ROLE_MENU && !d->parent.isNull()) {
                more.push_back({d->parent.bus(), d->parent.path(), kAccessible, "GetRole", nullptr, "(u)"});
                kinds.push_back({d, Reply::parentRole});
            }
            if ((needs & kChildren) && childrenIncomplete(*d)) {
                int count = std::min(d->childCount, kMaxChildrenByIndex);
                d->byIndex.assign(std::size_t(count), NodeHandle());
                for (int i = 0; i < count; ++i) {
                    more.push_back({d->handle.bus(), d->handle.path(), kAccessible, "GetChildAtIndex",
                                    g_variant_new("(i)", i), "((so))"});
                    kinds.push_back({d, Reply::childAtIndex, i});
                }
            }
            if ((needs & kRuns) && !d->runSource && holdsTextRuns(d->facts, d->mapped)) {
                // The whole text at once: web engines take -1 for its end.
                more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Text", "GetText",
                                g_variant_new("(ii)", 0, -1), "(s)"});
                kinds.push_back({d, Reply::runText});
            }
        }
        finishRound(more, kinds);
        if (needs & kParentRole)
            findEditableChildren(nodes);
        for (auto* d : nodes) {
            if (d->byIndex.empty())
                continue;
            std::vector<NodeHandle> all;
            for (auto& c : d->byIndex)
                if (!c.isNull())
                    all.push_back(std::move(c));
            d->byIndex.clear();
            d->children = std::move(all);
        }
        for (auto* d : nodes)
            if (d->runSource && d->runs.empty())
                placeRuns(*d);
        // Round 3: the text itself (GTK 4 returns nothing for GetText(0, -1), so the length is asked first).
        more.clear();
        kinds.clear();
        for (auto* d : nodes) {
            if (!d->alive || !wantsText(*d))
                continue;
            if (d->characterCount > 0) {
                more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Text", "GetText",
                                g_variant_new("(ii)", 0, d->characterCount), "(s)"});
                kinds.push_back({d, Reply::text});
            } else if (d->characterCount == 0) {
                d->text = "";
            }
        }
        if (needs & kRunFrames)
            for (auto* d : nodes) {
                const bool window = windowRelative(d->handle.bus()) || d->windowToScreen;
                for (std::size_t r = 0; r < d->runs.size(); ++r) {
                    if (d->runExtents[r])
                        continue;
                    more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Text",
                                    "GetRangeExtents",
                                    g_variant_new("(iiu)", d->runs[r].start, d->runs[r].end,
                                                  window ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN),
                                    "(iiii)"});
                    kinds.push_back({d, Reply::runExtents, int(r)});
                }
            }
        for (auto* d : nodes)
            for (int a = 0; a < int(d->facts.atspiActions.size()); ++a) {
                more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Action", "GetName",
                                g_variant_new("(i)", a), "(s)"});
                kinds.push_back({d, Reply::actionName, a});
                more.push_back({d->handle.bus(), d->handle.path(), "org.a11y.atspi.Action", "GetKeyBinding",
                                g_variant_new("(i)", a), "(s)"});
                kinds.push_back({d, Reply::keyBinding, a});
            }
        finishRound(more, kinds);
        for (auto* d : nodes)
            if (d->alive)
                remap(*d);
    }

    // A combo box with an editable child (an entry inside) is a combo box; without one it is a pop-up
    // button.
    void findEditableChildren(const std::vector<NodeData*>& nodes) {
        std::vector<NodeData*> combos;
        for (auto* d : nodes)
            if (d->alive && d->facts.role == ATSPI_ROLE_COMBO_BOX)
                combos.push_back(d);
        if (combos.empty())
            return;
        std::vector<NodeData*> unread;
        for (auto* d : combos)
            if (!d->children)
                unread.push_back(d);
        roundOne(unread, kChildren, Core::known);
        std::vector<NodeData> kids;
        std::vector<NodeData*> owners;
        for (auto* d : combos)
            if (d->children && *d->children)
                for (const auto& c : **d->children) {
                    kids.push_back(NodeData{c});
                    owners.push_back(d);
                }
        std::vector<NodeData*> ptrs;
        for (auto& k : kids)
            ptrs.push_back(&k);
        roundOne(ptrs, kCore, Core::read);
        for (std::size_t i = 0; i < kids.size(); ++i) {
            const auto& k = kids[i];
            const bool editable = k.facts.has(ATSPI_STATE_EDITABLE) || k.facts.role == ATSPI_ROLE_ENTRY ||
                                  (k.facts.interfaces & kAtspiEditableText);
            if (k.alive && editable) {
                owners[i]->facts.hasEditableChild = true;
                owners[i]->mapped = mapAtspiNode(owners[i]->facts);
            }
        }
    }

    void finishRound(std::vector<Call>& calls, const std::vector<Pending>& kinds) {
        if (calls.empty())
            return;
        callAll(calls);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            auto [d, kind, index] = kinds[i];
            if (kind == Reply::extents) {
                readExtras(*d, calls, i, kExtents, false);
                continue;
            }
            if (kind == Reply::runExtents) {
                if (std::size_t(index) < d->runExtents.size())
                    d->runExtents[std::size_t(index)] = extentsFrom(calls[i].result, d->windowToScreen);
                continue;
            }
            if (!calls[i].result)
                continue;
            GVariant* reply = calls[i].result->get();
            switch (kind) {
            case Reply::extents:
            case Reply::runExtents:
                break;
            case Reply::runText: {
                const char* text = nullptr;
                g_variant_get(reply, "(&s)", &text);
                d->runSource = text;
                break;
            }
            case Reply::characterCount:
                if (auto v = propertyValue(calls[i].result);
                    v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32))
                    d->characterCount = g_variant_get_int32(v.get());
                break;
            case Reply::parentRole: {
                guint32 r = 0;
                g_variant_get(reply, "(u)", &r);
                d->facts.parentRole = AtspiRole(r);
                break;
            }
            case Reply::text: {
                const char* text = nullptr;
                g_variant_get(reply, "(&s)", &text);
                d->text = text;
                break;
            }
            case Reply::actionList:
                if (auto v = propertyValue(calls[i].result);
                    v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) {
                    const int count = std::clamp(g_variant_get_int32(v.get()), 0, kMaxActions);
                    d->facts.atspiActions.assign(std::size_t(count), std::string());
                    d->keyBindings.assign(std::size_t(count), std::string());
                }
                break;
            case Reply::keyBinding: {
                const char* binding = nullptr;
                g_variant_get(reply, "(&s)", &binding);
                if (std::size_t(index) < d->keyBindings.size())
                    d->keyBindings[std::size_t(index)] = binding;
                break;
            }
            case Reply::actionName: {
                const char* name = nullptr;
                g_variant_get(reply, "(&s)", &name);
                if (std::size_t(index) < d->facts.atspiActions.size())
                    d->facts.atspiActions[std::size_t(index)] = name;
                break;
            }
            case Reply::childAtIndex: {
                const char* b = nullptr;
                const char* p = nullptr;
                g_variant_get(reply, "((&s&o))", &b, &p);
                if (std::strcmp(p, kNullPath) != 0 && std::size_t(index) < d->byIndex.size())
                    d->byIndex[std::size_t(index)] = handle(b, p);
                break;
            }
            case Reply::currentValue:
            case Reply::minimumValue:
            case Reply::maximumValue:
            case Reply::minimumIncrement: {
                auto v = propertyValue(calls[i].result);
                if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_DOUBLE))
                    break;
                double number = g_variant_get_double(v.get());
                d->hasValue = true;
                (kind == Reply::currentValue   ? d->current
                 : kind == Reply::minimumValue ? d->minimum
                 : kind == Reply::maximumValue ? d->maximum
                                               : d->increment) = number;
                break;
            }
            }
        }
    }

    // Splits the node's text into runs and, when its children are known, places the runs between them.
    static void placeRuns(NodeData& d) {
        d.runs = splitTextRuns(*d.runSource);
        d.runExtents.assign(d.runs.size(), std::nullopt);
        if (d.runs.empty() || !d.children || !*d.children)
            return;
        const std::vector<NodeHandle>& real = **d.children;
        std::vector<NodeHandle> all;
        for (const auto& slot : interleaveTextRuns(real.size(), d.runs))
            all.push_back(slot.kind == ChildSlot::Kind::child ? real[slot.index]
                                                              : d.handle.withTextRun(int32_t(slot.index)));
        d.children = std::move(all);
    }

    // The virtual static text for run r of parent (whose runs are placed).
    static NodeData makeRun(const NodeData& parent, std::size_t r) {
        const TextRun& run = parent.runs[r];
        NodeData d;
        d.handle = parent.handle.withTextRun(int32_t(r));
        d.facts.role = ATSPI_ROLE_STATIC;
        d.facts.interfaces = kAtspiComponent | kAtspiText;
        for (auto s : {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_VISIBLE, ATSPI_STATE_SHOWING})
            if (parent.facts.has(s))
                d.facts.states |= uint64_t(1) << unsigned(s);
        d.facts.toolkit = parent.facts.toolkit;
        d.facts.textContent = run.text;
        d.parent = parent.handle;
        d.children = std::vector<NodeHandle>{};
        d.text = run.text;
        d.characterCount = run.end - run.start;
        d.roleName = "static";
        d.extents = parent.runExtents[r];
        d.windowToScreen = parent.windowToScreen;
        d.windowTitle = parent.windowTitle;
        d.mapped = mapAtspiNode(d.facts);
        return d;
    }

    void remap(NodeData& d) {
        if (d.mapped.role == std::optional<std::string>("AXStaticText") && d.text)
            d.facts.textContent = d.text;
        d.mapped = mapAtspiNode(d.facts);
    }

    // ---- bulk reads through an application's cache ----

    std::map<std::string, bool> cacheOffered; // bus -> whether its cache object answers GetItems

    bool offersCache(const std::string& bus) {
        auto it = cacheOffered.find(bus);
        if (it != cacheOffered.end())
            return it->second;
        auto r = call(NodeHandle(bus, kCachePath), "org.freedesktop.DBus.Introspectable", "Introspect",
                      nullptr, "(s)");
        bool offered = false;
        if (r) {
            const char* xml = nullptr;
            g_variant_get(r->get(), "(&s)", &xml);
            offered = std::strstr(xml, "org.a11y.atspi.Cache") && std::strstr(xml, "GetItems");
        }
        return cacheOffered[bus] = offered;
    }

    // Collection.GetMatches arguments: a rule that every node matches (it asks for nothing), canonical
    // order, no limit, the whole subtree.
    static GVariant* matchEverything() {
        auto none = [](const GVariantType* t) { return g_variant_new_array(t, nullptr, 0); };
        return g_variant_new(
            "((@aii@a{ss}i@aii@asib)uib)", none(G_VARIANT_TYPE_INT32), ATSPI_Collection_MATCH_ALL,
            none(G_VARIANT_TYPE("{ss}")), ATSPI_Collection_MATCH_ALL, none(G_VARIANT_TYPE_INT32),
            ATSPI_Collection_MATCH_ALL, none(G_VARIANT_TYPE_STRING), ATSPI_Collection_MATCH_ALL, FALSE,
            guint32(ATSPI_Collection_SORT_ORDER_CANONICAL), 0, TRUE);
    }

    struct CacheItem {
        NodeHandle parent;
        int index = -1;
        int childCount = -1;
        AtspiFacts facts;
    };

    // Cache.GetItems: a((so)(so)(so)iiassusau) = node, application, parent, index in parent, child count
    // (-1: not known), interfaces, name, role, description, states.
    void readCacheItems(GVariant* reply, std::unordered_map<NodeHandle, CacheItem, NodeHandleHash>& items) {
        GVariantPtr list(g_variant_get_child_value(reply, 0));
        const gsize n = g_variant_n_children(list.get());
        for (gsize i = 0; i < n; ++i) {
            GVariantPtr item(g_variant_get_child_value(list.get(), i));
            const char *bus = nullptr, *path = nullptr, *appBus = nullptr, *appPath = nullptr;
            const char *parentBus = nullptr, *parentPath = nullptr, *name = nullptr, *description = nullptr;
            gint32 index = -1, childCount = -1;
            guint32 role = 0;
            GVariant* rawInterfaces = nullptr;
            GVariant* rawStates = nullptr;
            g_variant_get(item.get(), "((&s&o)(&s&o)(&s&o)ii@as&su&s@au)", &bus, &path, &appBus, &appPath,
                          &parentBus, &parentPath, &index, &childCount, &rawInterfaces, &name, &role,
                          &description, &rawStates);
            GVariantPtr interfaces = adoptGVariant(rawInterfaces), states = adoptGVariant(rawStates);
            CacheItem c;
            if (std::strcmp(parentPath, kNullPath) != 0)
                c.parent = handle(parentBus, parentPath);
            c.index = index;
            c.childCount = childCount;
            c.facts.role = AtspiRole(role);
            c.facts.states = stateBits(states.get());
            c.facts.interfaces = interfaceBits(interfaces.get());
            c.facts.name = name;
            c.facts.description = description;
            items.insert_or_assign(handle(bus, path), std::move(c));
        }
    }

    // One subtree to read in bulk: its root (already loaded), every node below it in canonical order,
    // and the shift from window to screen coordinates there.
    struct BulkSubtree {
        const NodeData* root;
        std::vector<NodeHandle> members;
        std::optional<Point> windowToScreen;
    };

    // Collection.GetMatches on every root at once (it also makes the application create the nodes, so
    // that its cache holds them). Screen extents make a web process ask its browser for the view's place
    // on every call while window extents do not, so one pair of reads on each root gives the shift for
    // its whole subtree.
    std::vector<BulkSubtree> listSubtrees(const std::vector<const NodeData*>& roots, bool frames) {
        std::vector<Call> calls;
        for (const auto* r : roots)
            calls.push_back({r->handle.bus(), r->handle.path(), "org.a11y.atspi.Collection", "GetMatches",
                             matchEverything(), "(a(so))"});
        auto shifted = [&](const NodeData* r) {
            return frames && (r->facts.interfaces & kAtspiComponent) && !windowRelative(r->handle.bus());
        };
        for (const auto* r : roots)
            for (auto type : {ATSPI_COORD_TYPE_SCREEN, ATSPI_COORD_TYPE_WINDOW})
                if (shifted(r))
                    calls.push_back({r->handle.bus(), r->handle.path(), "org.a11y.atspi.Component",
                                     "GetExtents", g_variant_new("(u)", type), "((iiii))"});
        callAll(calls);
        std::vector<BulkSubtree> out;
        std::size_t extentsAt = roots.size();
        for (std::size_t i = 0; i < roots.size(); ++i) {
            BulkSubtree s{roots[i], {}, std::nullopt};
            if (shifted(roots[i])) {
                auto& screen = calls[extentsAt++].result;
                auto& window = calls[extentsAt++].result;
                if (screen && window) {
                    gint32 sx = 0, sy = 0, wx = 0, wy = 0, w = 0, h = 0;
                    g_variant_get(screen->get(), "((iiii))", &sx, &sy, &w, &h);
                    g_variant_get(window->get(), "((iiii))", &wx, &wy, &w, &h);
                    s.windowToScreen = Point{double(sx - wx), double(sy - wy)};
                }
            }
            if (!calls[i].result)
                continue;
            GVariantPtr list(g_variant_get_child_value(calls[i].result->get(), 0));
            s.members = handlesIn(list.get());
            out.push_back(std::move(s));
        }
        return out;
    }

    // Reads the subtrees under roots (nodes already loaded) from their applications' caches, into out.
    // Two pipelined rounds: Collection.GetMatches lists every descendant; then one Cache.GetItems per
    // application returns their roles, names, states, interfaces and places in the tree, while the
    // per-node reads (frames) go out in the same batch. Descendants it cannot read this way stay out of
    // out, for the walk.
    void bulkLoad(const std::vector<const NodeData*>& roots, uint32_t needs,
                  std::unordered_map<NodeHandle, NodeData, NodeHandleHash>& out) {
        std::vector<const NodeData*> eligible;
        for (const auto* r : roots)
            if (r->alive && (r->facts.interfaces & kAtspiCollection) && offersCache(r->handle.bus()))
                eligible.push_back(r);
        if (eligible.empty())
            return;
        std::vector<BulkSubtree> subtrees = listSubtrees(eligible, needs & kExtents);

        std::vector<Call> calls;
        std::set<std::string> buses;
        // The items are parsed while the frames are still coming in.
        std::unordered_map<NodeHandle, CacheItem, NodeHandleHash> items;
        for (const auto& s : subtrees)
            if (buses.insert(s.root->handle.bus()).second)
                calls.push_back({s.root->handle.bus(), kCachePath, "org.a11y.atspi.Cache", "GetItems",
                                 nullptr, "(a((so)(so)(so)iiassusau))",
                                 std::unexpected(AxError::cannotComplete),
                                 [&](GVariant* reply) { readCacheItems(reply, items); }});
        struct Member {
            const BulkSubtree* subtree;
            const NodeHandle* node;
            std::size_t first; // its own reads in calls
        };
        std::vector<Member> members;
        std::unordered_set<NodeHandle, NodeHandleHash> taken;
        for (const auto& s : subtrees)
            for (const auto& m : s.members) {
                if (out.count(m) || !taken.insert(m).second)
                    continue;
                members.push_back({&s, &m, calls.size()});
                pushExtras(calls, m, needs, windowRelative(m.bus()) || s.windowToScreen);
            }
        callAll(calls);

        // Child lists from each node's parent and index in it.
        std::unordered_map<NodeHandle, std::vector<std::pair<int, NodeHandle>>, NodeHandleHash> kids;
        for (const auto& s : subtrees) {
            std::unordered_set<NodeHandle, NodeHandleHash> inTree(s.members.begin(), s.members.end());
            inTree.insert(s.root->handle);
            for (const auto& m : s.members)
                if (auto it = items.find(m); it != items.end() && inTree.count(it->second.parent))
                    kids[it->second.parent].emplace_back(it->second.index, m);
        }
        std::vector<NodeData*> fresh;
        std::vector<NodeData*> unknownChildren;
        for (const auto& member : members) {
            auto it = items.find(*member.node);
            if (it == items.end() || (it->second.facts.states >> ATSPI_STATE_DEFUNCT) & 1u)
                continue;
            const CacheItem& c = it->second;
            NodeData d;
            d.handle = *member.node;
            d.facts = c.facts;
            if (auto tk = toolkits.find(d.handle.bus()); tk != toolkits.end())
                d.facts.toolkit = tk->second.first;
            d.parent = c.parent;
            d.childCount = c.childCount;
            d.windowToScreen = member.subtree->windowToScreen;
            readExtras(d, calls, member.first, needs, false);
            d.mapped = mapAtspiNode(d.facts);
            auto ordered = orderedChildren(kids[d.handle], c.childCount);
            if (ordered)
                d.children = std::move(ordered);
            auto [slot, added] = out.emplace(d.handle, std::move(d));
            fresh.push_back(&slot->second);
            if (!slot->second.children)
                unknownChildren.push_back(&slot->second);
        }
        roundOne(unknownChildren, kChildren, Core::known); // read live where the cache could not say
        dependentRounds(fresh, needs);
    }

    // The children in index order, when the indices are exactly 0..n-1 (and n is the child count, where
    // the application says); otherwise an error, and the caller reads the list live.
    static AxResult<std::vector<NodeHandle>> orderedChildren(std::vector<std::pair<int, NodeHandle>>& kids,
                                                             int childCount) {
        std::sort(kids.begin(), kids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<NodeHandle> out;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            if (kids[i].first != int(i))
                return std::unexpected(AxError::cannotComplete);
            out.push_back(kids[i].second);
        }
        if (childCount >= 0 && childCount != int(out.size()))
            return std::unexpected(AxError::cannotComplete);
        return out;
    }

    NodeData loadOne(const NodeHandle& node, uint32_t needs) {
        std::vector<NodeData> nodes(1);
        nodes[0].handle = node;
        load(nodes, needs);
        return std::move(nodes[0]);
    }

    // ---- frames ----

    // Adds the X11 toplevel's origin for toolkits that report window-relative extents.
    AxResult<Rect> screenFrame(const NodeData& d) {
        if (!d.extents)
            return std::unexpected(AxError::noValue);
        if (!*d.extents)
            return std::unexpected(d.extents->error() == AxError::attributeUnsupported
                                       ? AxError::attributeUnsupported
                                       : d.extents->error());
        Rect r = **d.extents;
        if (!windowRelative(d.handle.bus()))
            return r;
        auto origin = toplevelOrigin(d);
        if (!origin)
            return std::unexpected(AxError::cannotComplete);
        return r.offsetBy(origin->x, origin->y);
    }

    std::optional<Point> toplevelOrigin(const NodeData& d) {
        if (!x11 || !x11->connected())
            return std::nullopt;
        auto p = pids.find(d.handle.bus());
        if (p == pids.end())
            return std::nullopt;
        std::string title = isWindowRole(d.facts.role) ? d.facts.name
                            : !d.windowTitle.empty()   ? d.windowTitle
                                                       : toplevelName(d);
        auto key = std::make_pair(p->second, title);
        if (auto memo = originMemo.find(key); memoOrigins && memo != originMemo.end())
            return memo->second;
        auto top = x11->find(p->second, title);
        std::optional<Point> origin;
        if (top)
            origin = top->frame.origin;
        if (memoOrigins)
            originMemo[key] = origin;
        return origin;
    }

    // Within one bulk read, window origins are looked up once per window.
    bool memoOrigins = false;
    std::map<std::pair<pid_t, std::string>, std::optional<Point>> originMemo;

    // The name of the window that holds the node (a parent walk, bounded).
    std::string toplevelName(const NodeData& d) {
        NodeHandle current = d.parent;
        for (int i = 0; i < kMaxAncestors && !current.isNull(); ++i) {
            NodeData up = loadOne(current, kCore);
            if (!up.alive)
                return "";
            if (isWindowRole(up.facts.role))
                return up.facts.name;
            current = up.parent;
        }
        return "";
    }

    // ---- attribute evaluation ----

    AxResult<AxValue> optionalText(const std::optional<std::string>& s) {
        if (!s)
            return std::unexpected(AxError::noValue);
        return AxValue(*s);
    }

    AxResult<AxValue> evaluate(NodeData& d, std::string_view name) {
        if (!d.alive)
            return std::unexpected(d.alive.error());
        const AxMapped& m = d.mapped;
        if (name == "AXRole")
            return optionalText(m.role);
        if (name == "AXSubrole")
            return optionalText(m.subrole);
        if (name == "AXRoleDescription")
            return optionalText(m.roleDescription);
        if (name == "AXTitle")
            return optionalText(m.title);
        if (name == "AXDescription")
            return optionalText(m.description);
        if (name == "AXHelp")
            return optionalText(m.help);
        if (name == "KVNativeRole")
            return AxValue(d.roleName);
        if (name == "AXIdentifier") {
            if (d.accessibleId.empty())
                return std::unexpected(AxError::noValue);
            return AxValue(d.accessibleId);
        }
        if (name == "AXParent") {
            // An application's root has the desktop above it, which is no element here.
            if (d.parent.isNull() || d.handle.path() == kRootPath || d.parent.bus() == kRegistry)
                return std::unexpected(AxError::noValue);
            return AxValue(d.parent);
        }
        if (name == "AXChildren" || name == "AXChildrenInNavigationOrder") {
            if (!d.children)
                return std::unexpected(AxError::cannotComplete);
            if (!*d.children)
                return std::unexpected(d.children->error());
            AxValue::List list;
            for (const auto& c : **d.children)
                list.push_back(AxValue(c));
            return AxValue(std::move(list));
        }
        if (name == "AXFrame" || name == "AXPosition" || name == "AXSize") {
            if (!(d.facts.interfaces & kAtspiComponent))
                return std::unexpected(AxError::attributeUnsupported);
            auto frame = screenFrame(d);
            if (!frame)
                return std::unexpected(frame.error());
            if (name == "AXFrame")
                return AxValue(*frame);
            if (name == "AXPosition")
                return AxValue(frame->origin);
            return AxValue(frame->size);
        }
        if (name == "AXValue")
            return value(d);
        if (name == "AXMinValue" || name == "AXMaxValue") {
            if (!d.hasValue)
                return std::unexpected(AxError::attributeUnsupported);
            return AxValue(name == "AXMinValue" ? d.minimum : d.maximum);
        }
        if (name == "AXValueDescription") {
            if (!d.hasValue)
                return std::unexpected(AxError::attributeUnsupported);
            return AxValue(formatNumber(d.current));
        }
        if (name == "AXNumberOfCharacters") {
            if (!(d.facts.interfaces & kAtspiText) || m.value == AxValueSource::secret)
                return std::unexpected(AxError::attributeUnsupported);
            return AxValue(int64_t(std::max(d.characterCount, 0)));
        }
        if (name == "AXPlaceholderValue")
            return objectAttribute(d, "placeholder-text");
        if (name == "AXDOMIdentifier")
            return objectAttribute(d, "id");
        if (name == "AXDOMClassList") {
            auto c = objectAttribute(d, "class");
            if (!c)
                return c;
            AxValue::List list;
            std::string all = *c->as<std::string>();
            std::size_t start = 0;
            while (start < all.size()) {
                std::size_t end = all.find(' ', start);
                if (end == std::string::npos)
                    end = all.size();
                if (end > start)
                    list.push_back(AxValue(all.substr(start, end - start)));
                start = end + 1;
            }
            return AxValue(std::move(list));
        }
        if (name == "AXMenuItemCmdChar" || name == "AXMenuItemCmdModifiers") {
            if (!isMenuItemRole(d.facts.role))
                return std::unexpected(AxError::attributeUnsupported);
            auto shortcut = menuShortcut(d);
            if (!shortcut || (name == "AXMenuItemCmdChar" && shortcut->character.empty()))
                return std::unexpected(AxError::noValue);
            if (name == "AXMenuItemCmdChar")
                return AxValue(shortcut->character);
            return AxValue(shortcut->modifiers);
        }
        if (name == "AXEnabled")
            return AxValue(d.facts.has(ATSPI_STATE_SENSITIVE) || d.facts.has(ATSPI_STATE_ENABLED));
        if (name == "AXFocused")
            return AxValue(d.facts.has(ATSPI_STATE_FOCUSED));
        if (name == "AXSelected")
            return AxValue(d.facts.has(ATSPI_STATE_SELECTED));
        if (name == "AXExpanded") {
            if (!d.facts.has(ATSPI_STATE_EXPANDABLE))
                return std::unexpected(AxError::attributeUnsupported);
            return AxValue(d.facts.has(ATSPI_STATE_EXPANDED));
        }
        if (isWindowRole(d.facts.role)) {
            if (name == "AXMain")
                return AxValue(d.facts.has(ATSPI_STATE_ACTIVE));
            if (name == "AXMinimized")
                return AxValue(d.facts.has(ATSPI_STATE_ICONIFIED));
            if (name == "AXModal")
                return AxValue(d.facts.has(ATSPI_STATE_MODAL));
        }
        return std::unexpected(AxError::attributeUnsupported);
    }

    static std::optional<MenuShortcut> menuShortcut(const NodeData& d) {
        for (const auto& binding : d.keyBindings)
            if (auto shortcut = parseKeyBinding(binding))
                return shortcut;
        return std::nullopt;
    }

    AxResult<AxValue> objectAttribute(const NodeData& d, const char* key) {
        auto it = d.objAttrs.find(key);
        if (it == d.objAttrs.end())
            return std::unexpected(AxError::noValue);
        return AxValue(it->second);
    }

    AxResult<AxValue> value(const NodeData& d) {
        switch (d.mapped.value) {
        case AxValueSource::none:
            return std::unexpected(AxError::attributeUnsupported);
        case AxValueSource::secret:
            return std::unexpected(AxError::noValue); // never leaves the backend
        case AxValueSource::checked:
            if (d.facts.role == ATSPI_ROLE_PAGE_TAB)
                return AxValue(int64_t(d.facts.has(ATSPI_STATE_SELECTED) ? 1 : 0));
            return AxValue(int64_t(d.facts.has(ATSPI_STATE_CHECKED) ? 1 : 0));
        case AxValueSource::number:
            if (!d.hasValue)
                return std::unexpected(AxError::noValue);
            return AxValue(d.current);
        case AxValueSource::text:
            if (d.text)
                return AxValue(*d.text);
            if (!(d.facts.interfaces & kAtspiText))
                return AxValue(d.facts.name);
            return AxValue(std::string());
        }
        return std::unexpected(AxError::attributeUnsupported);
    }

    std::vector<std::string> namesOf(NodeData& d) {
        std::vector<std::string> names;
        const AxMapped& m = d.mapped;
        auto addIf = [&](bool cond, const char* n) {
            if (cond)
                names.push_back(n);
        };
        addIf(bool(m.role), "AXRole");
        addIf(bool(m.roleDescription), "AXRoleDescription");
        addIf(bool(m.subrole), "AXSubrole");
        addIf(bool(m.title), "AXTitle");
        addIf(bool(m.description), "AXDescription");
        addIf(bool(m.help), "AXHelp");
        addIf(true, "AXParent");
        addIf(true, "AXChildren");
        addIf(true, "AXChildrenInNavigationOrder");
        addIf(true, "AXEnabled");
        addIf(true, "AXFocused");
        addIf(d.facts.has(ATSPI_STATE_SELECTABLE), "AXSelected");
        addIf(d.facts.has(ATSPI_STATE_EXPANDABLE), "AXExpanded");
        bool component = d.facts.interfaces & kAtspiComponent;
        addIf(component, "AXFrame");
        addIf(component, "AXPosition");
        addIf(component, "AXSize");
        addIf(m.value != AxValueSource::none, "AXValue");
        addIf(d.hasValue, "AXMinValue");
        addIf(d.hasValue, "AXMaxValue");
        addIf(d.hasValue, "AXValueDescription");
        addIf((d.facts.interfaces & kAtspiText) && m.value != AxValueSource::secret, "AXNumberOfCharacters");
        addIf(d.objAttrs.count("placeholder-text") > 0, "AXPlaceholderValue");
        addIf(d.objAttrs.count("id") > 0, "AXDOMIdentifier");
        addIf(d.objAttrs.count("class") > 0, "AXDOMClassList");
        addIf(!d.accessibleId.empty(), "AXIdentifier");
        const bool shortcut = isMenuItemRole(d.facts.role) && menuShortcut(d);
        addIf(shortcut && !menuShortcut(d)->character.empty(), "AXMenuItemCmdChar");
        addIf(shortcut, "AXMenuItemCmdModifiers");
        addIf(d.facts.role == ATSPI_ROLE_LINK || d.facts.role == ATSPI_ROLE_DOCUMENT_WEB, "AXURL");
        bool window = isWindowRole(d.facts.role);
        addIf(window, "AXMain");
        addIf(window, "AXMinimized");
        addIf(window, "AXModal");
        bool app = d.facts.role == ATSPI_ROLE_APPLICATION;
        addIf(app, "AXWindows");
        addIf(app, "AXFocusedWindow");
        addIf(app, "AXFocusedUIElement");
        addIf(!app, "AXTopLevelUIElement");
        addIf(!app, "AXWindow");
        addIf(true, "KVNativeRole");
        return names;
    }

    // ---- attributes that need more than one node ----

    std::optional<AxResult<AxValue>> special(const NodeHandle& node, std::string_view name) {
        if (node.isSystemWide()) {
            if (name == "AXRole")
                return AxResult<AxValue>(AxValue("AXSystemWide"));
            if (name == "AXFocusedUIElement") {
                auto f = focusedIn("");
                return f ? AxResult<AxValue>(AxValue(*f)) : AxResult<AxValue>(std::unexpected(f.error()));
            }
            if (name == "AXFocusedApplication") {
                auto f = focusedIn("");
                if (!f)
                    return AxResult<AxValue>(std::unexpected(f.error()));
                return AxResult<AxValue>(AxValue(NodeHandle(f->bus(), kRootPath)));
            }
            return AxResult<AxValue>(std::unexpected(AxError::attributeUnsupported));
        }
        if (name == "AXWindows" || name == "AXFocusedWindow") {
            NodeData d = loadOne(node, kCore | kChildren);
            if (!d.alive)
                return AxResult<AxValue>(std::unexpected(d.alive.error()));
            if (d.facts.role != ATSPI_ROLE_APPLICATION || !d.children || !*d.children)
                return AxResult<AxValue>(std::unexpected(AxError::attributeUnsupported));
            std::vector<NodeData> kids;
            for (const auto& c : **d.children)
                kids.push_back(NodeData{c});
            load(kids, kCore);
            AxValue::List windows;
            for (auto& k : kids) {
                if (!k.alive || !isWindowRole(k.facts.role))
                    continue;
                if (name == "AXFocusedWindow" && k.facts.has(ATSPI_STATE_ACTIVE))
                    return AxResult<AxValue>(AxValue(k.handle));
                windows.push_back(AxValue(k.handle));
            }
            if (name == "AXFocusedWindow")
                return AxResult<AxValue>(std::unexpected(AxError::noValue));
            return AxResult<AxValue>(AxValue(std::move(windows)));
        }
        if (name == "AXFocusedUIElement") {
            auto f = focusedIn(node.bus());
            return f ? AxResult<AxValue>(AxValue(*f)) : AxResult<AxValue>(std::unexpected(f.error()));
        }
        if (name == "AXTopLevelUIElement" || name == "AXWindow") {
            NodeHandle current = node;
            for (int i = 0; i < kMaxAncestors; ++i) {
                NodeData d = loadOne(current, kCore);
                if (!d.alive)
                    return AxResult<AxValue>(std::unexpected(d.alive.error()));
                if (isWindowRole(d.facts.role))
                    return AxResult<AxValue>(AxValue(current));
                if (d.parent.isNull() || d.facts.role == ATSPI_ROLE_APPLICATION)
                    break;
                current = d.parent;
            }
            return AxResult<AxValue>(std::unexpected(AxError::noValue));
        }
        if (name == "AXURL") {
            NodeData d = loadOne(node, kCore);
            if (!d.alive)
                return AxResult<AxValue>(std::unexpected(d.alive.error()));
            if (d.facts.interfaces & kAtspiDocument) {
                for (const char* key : {"DocURL", "URI"}) {
                    auto r = call(node, "org.a11y.atspi.Document", "GetAttributeValue",
                                  g_variant_new("(s)", key), "(s)");
                    if (r) {
                        const char* s = nullptr;
                        g_variant_get(r->get(), "(&s)", &s);
                        if (*s)
                            return AxResult<AxValue>(AxValue(std::string(s)));
                    }
                }
            }
            if (d.facts.role == ATSPI_ROLE_LINK) {
                auto obj = loadOne(node, kCore | kObjAttrs);
                if (auto href = obj.objAttrs.find("href"); href != obj.objAttrs.end())
                    return AxResult<AxValue>(AxValue(href->second));
            }
            return AxResult<AxValue>(std::unexpected(AxError::noValue));
        }
        return std::nullopt;
    }

    // ---- selection and windows ----

    // Selects or deselects the node through its parent's Selection interface.
    AxStatus select(const NodeData& d, bool selected) {
        if (!d.facts.has(ATSPI_STATE_SELECTABLE) || d.parent.isNull())
            return std::unexpected(AxError::attributeUnsupported);
        if (d.facts.has(ATSPI_STATE_SELECTED) == selected)
            return {};
        auto index = call(d.handle, kAccessible, "GetIndexInParent", nullptr, "(i)");
        if (!index)
            return std::unexpected(index.error());
        gint32 i = -1;
        g_variant_get(index->get(), "(i)", &i);
        if (i < 0)
            return std::unexpected(AxError::cannotComplete);
        auto r = call(d.parent, "org.a11y.atspi.Selection", selected ? "SelectChild" : "DeselectChild",
                      g_variant_new("(i)", i), "(b)");
        if (!r)
            return std::unexpected(r.error() == AxError::attributeUnsupported ? AxError::attributeUnsupported
                                                                              : r.error());
        gboolean ok = FALSE;
        g_variant_get(r->get(), "(b)", &ok);
        return ok ? AxStatus() : AxStatus(std::unexpected(AxError::cannotComplete));
    }

    // Activates the node's X11 toplevel through the window manager.
    AxStatus raise(const NodeData& window) {
        if (!x11 || !x11->connected())
            return std::unexpected(AxError::cannotComplete);
        auto p = pids.find(window.handle.bus());
        if (p == pids.end())
            return std::unexpected(AxError::cannotComplete);
        auto top = x11->find(p->second, window.facts.name);
        if (!top || !x11->activate(top->window))
            return std::unexpected(AxError::cannotComplete);
        return {};
    }

    // ---- focus ----

    AxResult<NodeHandle> focusedIn(const std::string& onlyBus) {
        if (!focused.isNull() && (onlyBus.empty() || focused.bus() == onlyBus)) {
            NodeData d = loadOne(focused, kCore);
            if (d.alive && d.facts.has(ATSPI_STATE_FOCUSED))
                return focused;
        }
        // Fallback: a bounded search of the applications' active windows.
        std::vector<NodeHandle> apps;
        if (onlyBus.empty()) {
            auto r = call(NodeHandle(kRegistry, kRootPath), kAccessible, "GetChildren", nullptr, "(a(so))");
            if (!r)
                return std::unexpected(AxError::noValue);
            GVariantPtr list(g_variant_get_child_value(r->get(), 0));
            apps = handlesFrom(list.get());
        } else {
            apps.emplace_back(onlyBus, kRootPath);
        }
        std::vector<NodeData> frontier;
        for (auto& a : apps)
            frontier.push_back(NodeData{a});
        std::size_t visited = 0;
        for (int depth = 0; depth < 64 && !frontier.empty() && visited < 5000; ++depth) {
            load(frontier, kCore | kChildren);
            std::vector<NodeData> next;
            for (auto& d : frontier) {
                ++visited;
                if (!d.alive)
                    continue;
                if (d.facts.has(ATSPI_STATE_FOCUSED) && depth > 0) {
                    focused = d.handle;
                    return d.handle;
                }
                bool isApp = d.facts.role == ATSPI_ROLE_APPLICATION;
                if (isWindowRole(d.facts.role) && !d.facts.has(ATSPI_STATE_ACTIVE))
                    continue;
                if (!isApp && !d.facts.has(ATSPI_STATE_SHOWING) && !isWindowRole(d.facts.role))
                    continue;
                if (d.facts.has(ATSPI_STATE_MANAGES_DESCENDANTS))
                    continue;
                if (d.children && *d.children)
                    for (const auto& c : **d.children)
                        next.push_back(NodeData{c});
            }
            frontier = std::move(next);
        }
        return std::unexpected(AxError::noValue);
    }

    // ---- events ----

    static void onEvent(AtspiEvent* event, void* data) {
        auto* self = static_cast<Impl*>(data);
        self->handleEvent(event);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    static NodeHandle handleOf(AtspiAccessible* acc) {
        if (!acc)
            return {};
        AtspiObject* obj = ATSPI_OBJECT(acc);
        if (!obj->app || !obj->app->bus_name || !obj->path)
            return {};
        return NodeHandle(obj->app->bus_name, obj->path);
    }

    void handleEvent(AtspiEvent* event) {
        std::string type = event->type ? event->type : "";
        NodeHandle source = handleOf(event->source);
        if (source.isNull())
            return;
        std::string notification;
        if (type.rfind("object:state-changed:focused", 0) == 0) {
            if (event->detail1) {
                focused = source;
                notification = "AXFocusedUIElementChanged";
            } else if (focused == source) {
                focused = NodeHandle();
            }
        } else if (type.rfind("document:load-complete", 0) == 0 || type.rfind("document:reload", 0) == 0) {
            notification = "AXLoadComplete";
        } else if (type.rfind("object:text-changed", 0) == 0 ||
                   type.rfind("object:property-change:accessible-value", 0) == 0) {
            notification = "AXValueChanged";
        } else if (type.rfind("object:property-change:accessible-name", 0) == 0) {
            notification = "AXTitleChanged";
        } else if (type.rfind("object:state-changed:defunct", 0) == 0 && event->detail1) {
            notification = "AXUIElementDestroyed";
        }
        if (notification.empty())
            return;
        for (const auto& [id, o] : observers) {
            if (o.bus != source.bus() || o.notification != notification)
                continue;
            // Run after the current read finishes, so a callback may read elements itself.
            auto cb = o.callback;
            executor->post([cb, source, notification] { cb(source, notification); });
        }
    }

    AxStatus registerEvent(const char* type) {
        if (registeredEvents.count(type))
            return {};
        GErrorSlot error;
        if (!atspi_event_listener_register(listener, type, error.out()))
            return std::unexpected(AxError::cannotComplete);
        registeredEvents.insert(type);
        return {};
    }

    // ---- hit testing ----

    // The deepest node of application bus under the point, starting at a window of that application.
    AxResult<NodeHandle> hitInApplication(const std::string& appBus, Point p,
                                          const std::string& windowTitle) {
        NodeData app = loadOne(NodeHandle(appBus, kRootPath), kCore | kChildren);
        if (!app.alive)
            return std::unexpected(app.alive.error());
        if (!app.children || !*app.children)
            return std::unexpected(AxError::noValue);
        std::vector<NodeData> windows;
        for (const auto& c : **app.children)
            windows.push_back(NodeData{c});
        load(windows, kCore | kExtents);
        const NodeData* chosen = nullptr;
        for (auto& w : windows) {
            if (!w.alive || !w.facts.has(ATSPI_STATE_SHOWING))
                continue;
            if (!windowTitle.empty() && w.facts.name != windowTitle)
                continue;
            auto frame = screenFrame(w);
            if (frame && frame->contains(p)) {
                chosen = &w;
                break;
            }
        }
        if (!chosen)
            return std::unexpected(AxError::noValue);
        return descend(*chosen, p);
    }

    AxResult<NodeHandle> descend(const NodeData& window, Point p) {
        NodeHandle current = window.handle;
        Point origin{0, 0};
        if (windowRelative(window.handle.bus())) {
            auto o = toplevelOrigin(window);
            if (!o)
                return std::unexpected(AxError::cannotComplete);
            origin = *o;
        }
        std::unordered_set<NodeHandle, NodeHandleHash> seen{current};
        for (int i = 0; i < kMaxAncestors; ++i) {
            bool relative = windowRelative(current.bus());
            Point q = relative ? Point{p.x - origin.x, p.y - origin.y} : p;
            auto r = call(current, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                          g_variant_new("(iiu)", int(std::floor(q.x)), int(std::floor(q.y)),
                                        relative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN),
                          "((so))");
            if (!r)
                break;
            const char* b = nullptr;
            const char* path = nullptr;
            g_variant_get(r->get(), "((&s&o))", &b, &path);
            if (std::strcmp(path, kNullPath) == 0)
                break;
            NodeHandle next(b, path);
            if (!seen.insert(next).second)
                break;
            current = next;
        }
        return current;
    }

    AxResult<NodeHandle> applicationOf(pid_t pid) {
        for (const auto& [b, p] : pids)
            if (p == pid) {
                NodeData d = loadOne(NodeHandle(b, kRootPath), kCore);
                if (d.alive)
                    return NodeHandle(b, kRootPath);
            }
        auto r = call(NodeHandle(kRegistry, kRootPath), kAccessible, "GetChildren", nullptr, "(a(so))");
        if (!r)
            return std::unexpected(r.error());
        GVariantPtr list(g_variant_get_child_value(r->get(), 0));
        std::vector<NodeData> apps;
        for (const auto& h : handlesFrom(list.get()))
            apps.push_back(NodeData{h});
        std::vector<NodeData*> ptrs;
        for (auto& a : apps)
            ptrs.push_back(&a);
        loadApplications(ptrs);
        for (auto& a : apps) {
            auto it = pids.find(a.handle.bus());
            if (it != pids.end() && it->second == pid)
                return NodeHandle(a.handle.bus(), kRootPath);
        }
        return std::unexpected(AxError::invalidElement);
    }
};

// ---- public surface ----

AtspiBackend::AtspiBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AtspiBackend::~AtspiBackend() {
    if (impl_ && impl_->executor) {
        impl_->executor->run([this] {
            if (impl_->listener) {
                for (const auto& type : impl_->registeredEvents)
                    atspi_event_listener_deregister(impl_->listener, type.c_str(), nullptr);
                g_object_unref(impl_->listener);
                impl_->listener = nullptr;
            }
            if (impl_->bus)
                impl_->router.detach(impl_->bus.get());
            impl_->bus.reset();
        });
        impl_->executor.reset();
    }
}

AxResult<std::unique_ptr<AtspiBackend>> AtspiBackend::create(BulkReads bulkReads) {
    if (MainActor::isMainThread()) {
        refuseMainThread("create");
        return std::unexpected(AxError::cannotComplete);
    }
    auto impl = std::make_unique<Impl>();
    impl->bulkReads = bulkReads;
    Impl* raw = impl.get();
    bool ok = false;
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
        g_variant_get(reply.get(), "(&s)", &address);
        GErrorSlot connectError;
        raw->bus.reset(g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, connectError.out()));
        if (!raw->bus)
            return;
        raw->router.attach(raw->bus.get(), g_main_context_get_thread_default());
        // libatspi delivers the events (focus, load, value changes) on this thread's context.
        if (atspi_init() > 1)
            return;
        atspi_set_main_context(g_main_context_get_thread_default());
        raw->listener = atspi_event_listener_new(&Impl::onEvent, raw, nullptr);
        raw->registerEvent("object:state-changed:focused");
        raw->x11 = std::make_unique<X11WindowStack>();
        ok = true;
    });
    if (!ok)
        return std::unexpected(AxError::cannotComplete);
    return std::unique_ptr<AtspiBackend>(new AtspiBackend(std::move(impl)));
}

namespace {
template <class T> AxResult<T> refused(const char* what) {
    refuseMainThread(what);
    return std::unexpected(AxError::cannotComplete);
}
} // namespace

#define KV_REFUSE_ON_MAIN(what, type)                                                                        \
    if (MainActor::isMainThread())                                                                           \
    return refused<type>(what)

AxResult<NodeHandle> AtspiBackend::application(pid_t pid) {
    KV_REFUSE_ON_MAIN("application", NodeHandle);
    if (pid < 0)
        return std::unexpected(AxError::illegalArgument);
    return impl_->executor->run([&] { return impl_->applicationOf(pid); });
}

AxResult<std::vector<std::string>> AtspiBackend::attributeNames(const NodeHandle& node) {
    KV_REFUSE_ON_MAIN("attributeNames", std::vector<std::string>);
    if (node.isSystemWide())
        return std::vector<std::string>{"AXRole", "AXFocusedUIElement", "AXFocusedApplication"};
    return impl_->executor->run([&]() -> AxResult<std::vector<std::string>> {
        NodeData d = impl_->loadOne(node, kCore | kObjAttrs | kValue | kActions);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        return impl_->namesOf(d);
    });
}

AxResult<AxValue> AtspiBackend::attribute(const NodeHandle& node, std::string_view name) {
    KV_REFUSE_ON_MAIN("attribute", AxValue);
    if (node.isNull())
        return std::unexpected(AxError::illegalArgument);
    return impl_->executor->run([&]() -> AxResult<AxValue> {
        if (auto s = impl_->special(node, name))
            return *s;
        NodeData d = impl_->loadOne(node, needsFor(name));
        return impl_->evaluate(d, name);
    });
}

std::vector<AxResult<AxValue>> AtspiBackend::attributes(const NodeHandle& node,
                                                        std::span<const std::string> names) {
    if (MainActor::isMainThread()) {
        refuseMainThread("attributes");
        return std::vector<AxResult<AxValue>>(names.size(), std::unexpected(AxError::cannotComplete));
    }
    return impl_->executor->run([&] {
        uint32_t needs = 0;
        for (const auto& n : names)
            needs |= needsFor(n);
        NodeData d = impl_->loadOne(node, needs);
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

AxResult<bool> AtspiBackend::isSettable(const NodeHandle& node, std::string_view name) {
    KV_REFUSE_ON_MAIN("isSettable", bool);
    return impl_->executor->run([&]() -> AxResult<bool> {
        NodeData d = impl_->loadOne(node, kCore | kValue);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        if (name == "AXValue") {
            if (d.mapped.value == AxValueSource::text)
                return (d.facts.interfaces & kAtspiEditableText) && d.facts.has(ATSPI_STATE_EDITABLE);
            return d.mapped.value == AxValueSource::number && d.hasValue;
        }
        if (name == "AXFocused")
            return d.facts.has(ATSPI_STATE_FOCUSABLE) && (d.facts.interfaces & kAtspiComponent);
        if (name == "AXSelected") {
            if (!d.facts.has(ATSPI_STATE_SELECTABLE) || d.parent.isNull())
                return false;
            NodeData parent = impl_->loadOne(d.parent, kCore);
            return parent.alive && (parent.facts.interfaces & kAtspiSelection);
        }
        return false;
    });
}

AxStatus AtspiBackend::setAttribute(const NodeHandle& node, std::string_view name, const AxValue& value) {
    KV_REFUSE_ON_MAIN("setAttribute", void);
    return impl_->executor->run([&]() -> AxStatus {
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
                auto r = impl_->call(node, "org.a11y.atspi.EditableText", "SetTextContents",
                                     g_variant_new("(s)", text->c_str()), "(b)");
                if (!r)
                    return std::unexpected(r.error());
                gboolean ok = FALSE;
                g_variant_get(r->get(), "(b)", &ok);
                return ok ? AxStatus() : AxStatus(std::unexpected(AxError::cannotComplete));
            }
            if (d.mapped.value == AxValueSource::number && d.hasValue) {
                double v = 0;
                if (const auto* dv = value.as<double>())
                    v = *dv;
                else if (const auto* iv = value.as<int64_t>())
                    v = double(*iv);
                else
                    return std::unexpected(AxError::illegalArgument);
                if (!std::isfinite(v))
                    return std::unexpected(AxError::illegalArgument);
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
            if (!*b)
                return {};
            auto r = impl_->call(node, "org.a11y.atspi.Component", "GrabFocus", nullptr, "(b)");
            if (!r)
                return std::unexpected(r.error());
            gboolean ok = FALSE;
            g_variant_get(r->get(), "(b)", &ok);
            return ok ? AxStatus() : AxStatus(std::unexpected(AxError::cannotComplete));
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
    return impl_->executor->run([&]() -> AxResult<std::vector<std::string>> {
        NodeData d = impl_->loadOne(node, kCore);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        return std::vector<std::string>{};
    });
}

AxResult<AxValue> AtspiBackend::parameterizedAttribute(const NodeHandle& node, std::string_view,
                                                       const AxValue&) {
    KV_REFUSE_ON_MAIN("parameterizedAttribute", AxValue);
    return impl_->executor->run([&]() -> AxResult<AxValue> {
        NodeData d = impl_->loadOne(node, kCore);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        return std::unexpected(AxError::parameterizedAttributeUnsupported);
    });
}

AxResult<std::vector<std::string>> AtspiBackend::actionNames(const NodeHandle& node) {
    KV_REFUSE_ON_MAIN("actionNames", std::vector<std::string>);
    return impl_->executor->run([&]() -> AxResult<std::vector<std::string>> {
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
    return impl_->executor->run([&]() -> AxResult<std::string> {
        NodeData d = impl_->loadOne(node, kCore | kActions);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        for (const auto& a : d.mapped.actions)
            if (a.name == action)
                return a.name.substr(2);
        return std::unexpected(AxError::actionUnsupported);
    });
}

AxStatus AtspiBackend::performAction(const NodeHandle& node, std::string_view action) {
    KV_REFUSE_ON_MAIN("performAction", void);
    return impl_->executor->run([&]() -> AxStatus {
        NodeData d = impl_->loadOne(node, kCore | kActions | kValue);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        for (const auto& a : d.mapped.actions) {
            if (a.name != action)
                continue;
            if (a.kind == AxActionKind::atspi) {
                auto r = impl_->call(node, "org.a11y.atspi.Action", "DoAction",
                                     g_variant_new("(i)", a.atspiIndex), "(b)");
                if (!r)
                    return std::unexpected(
                        r.error() == AxError::attributeUnsupported ? AxError::actionUnsupported : r.error());
                gboolean ok = FALSE;
                g_variant_get(r->get(), "(b)", &ok);
                return ok ? AxStatus() : AxStatus(std::unexpected(AxError::cannotComplete));
            }
            if (a.kind == AxActionKind::raise)
                return impl_->raise(d);
            double step = d.increment > 0 ? d.increment : 1;
            double target = d.current + (a.kind == AxActionKind::increment ? step : -step);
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

AxResult<pid_t> AtspiBackend::pid(const NodeHandle& node) {
    KV_REFUSE_ON_MAIN("pid", pid_t);
    if (node.isSystemWide() || node.isNull())
        return std::unexpected(AxError::illegalArgument);
    return impl_->executor->run([&]() -> AxResult<pid_t> {
        NodeData d{node};
        impl_->loadApplications({&d});
        auto it = impl_->pids.find(node.bus());
        if (it == impl_->pids.end())
            return std::unexpected(AxError::invalidElement);
        return it->second;
    });
}

AxResult<NodeHandle> AtspiBackend::elementAtPosition(const NodeHandle& scope, float x, float y) {
    KV_REFUSE_ON_MAIN("elementAtPosition", NodeHandle);
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::unexpected(AxError::illegalArgument);
    return impl_->executor->run([&]() -> AxResult<NodeHandle> {
        Point p{x, y};
        if (!scope.isSystemWide()) {
            // Within one application: its windows only.
            return impl_->hitInApplication(scope.bus(), p, "");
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
            auto app = impl_->applicationOf(top.pid);
            if (!app)
                return std::unexpected(AxError::noValue);
            auto hit = impl_->hitInApplication(app->bus(), p, top.title);
            if (!hit)
                hit = impl_->hitInApplication(app->bus(), p, "");
            return hit;
        }
        return std::unexpected(AxError::noValue);
    });
}

AxResult<NodeHandle> AtspiBackend::focusedElement(const NodeHandle& scope) {
    KV_REFUSE_ON_MAIN("focusedElement", NodeHandle);
    return impl_->executor->run([&] { return impl_->focusedIn(scope.isSystemWide() ? "" : scope.bus()); });
}

AxStatus AtspiBackend::setMessagingTimeout(const NodeHandle& node, float seconds) {
    KV_REFUSE_ON_MAIN("setMessagingTimeout", void);
    if (!std::isfinite(seconds) || seconds < 0)
        return std::unexpected(AxError::illegalArgument);
    int ms = seconds == 0 ? kDefaultTimeoutMs : int(std::min(seconds, 3600.0f) * 1000);
    if (node.isSystemWide()) {
        impl_->globalTimeoutMs = ms;
        return {};
    }
    return impl_->executor->run([&]() -> AxStatus {
        NodeData d = impl_->loadOne(node, kCore);
        if (!d.alive && d.alive.error() == AxError::invalidElement)
            return std::unexpected(AxError::invalidElement);
        if (seconds == 0)
            impl_->timeouts.erase(node.bus());
        else
            impl_->timeouts[node.bus()] = ms;
        return {};
    });
}

bool AtspiBackend::isProcessTrusted(TrustPrompt prompt) {
    if (MainActor::isMainThread()) {
        refuseMainThread("isProcessTrusted");
        return false;
    }
    return impl_->executor->run([&] {
        if (prompt == TrustPrompt::yes) {
            GErrorSlot error;
            GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
            if (session) {
                // The reply says nothing worth reading; its owner drops it.
                adoptGVariant(g_dbus_connection_call_sync(
                    session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                    g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                    nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
            }
        }
        auto r = impl_->call(NodeHandle(kRegistry, kRootPath), kAccessible, "GetRole", nullptr, "(u)");
        return r.has_value();
    });
}

AxResult<uint64_t> AtspiBackend::addNotification(const NodeHandle& node, std::string_view notification,
                                                 NotificationCallback callback) {
    KV_REFUSE_ON_MAIN("addNotification", uint64_t);
    static const std::map<std::string, std::vector<const char*>, std::less<>> kEvents = {
        {"AXFocusedUIElementChanged", {"object:state-changed:focused"}},
        {"AXLoadComplete", {"document:load-complete", "document:reload"}},
        {"AXValueChanged", {"object:text-changed", "object:property-change:accessible-value"}},
        {"AXTitleChanged", {"object:property-change:accessible-name"}},
        {"AXUIElementDestroyed", {"object:state-changed:defunct"}},
    };
    auto events = kEvents.find(notification);
    if (events == kEvents.end())
        return std::unexpected(AxError::notificationUnsupported);
    return impl_->executor->run([&]() -> AxResult<uint64_t> {
        NodeData d = impl_->loadOne(node, kCore);
        if (!d.alive)
            return std::unexpected(d.alive.error());
        for (const char* type : events->second)
            if (auto r = impl_->registerEvent(type); !r)
                return std::unexpected(r.error());
        uint64_t id = impl_->nextObserver++;
        impl_->observers[id] = Impl::Observer{node.bus(), std::string(notification), std::move(callback)};
        return id;
    });
}

void AtspiBackend::removeNotification(uint64_t id) {
    if (MainActor::isMainThread()) {
        refuseMainThread("removeNotification");
        return;
    }
    impl_->executor->run([&] { impl_->observers.erase(id); });
}

AxResult<std::vector<NodeSnapshot>> AtspiBackend::prefetchSubtree(const NodeHandle& root,
                                                                  const PrefetchSpec& spec) {
    KV_REFUSE_ON_MAIN("prefetchSubtree", std::vector<NodeSnapshot>);
    if (root.isNull() || root.isSystemWide())
        return std::unexpected(AxError::illegalArgument);
    return impl_->executor->run([&]() -> AxResult<std::vector<NodeSnapshot>> {
        uint32_t needs = kCore | kChildren | kRuns;
        for (const auto& n : spec.attributes)
            needs |= needsFor(n);
        if (spec.textRuns == PrefetchSpec::TextRuns::skip)
            needs &= ~uint32_t(kRuns);
        if ((needs & kExtents) && (needs & kRuns))
            needs |= kRunFrames;
        impl_->memoOrigins = true;
        impl_->originMemo.clear();
        struct Reset {
            Impl* impl;
            ~Reset() {
                impl->memoOrigins = false;
                impl->originMemo.clear();
            }
        } reset{impl_.get()};
        // Level by level: every call of a level is in flight at once. Subtrees of applications with a
        // cache are read in bulk as soon as the walk reaches them, and the walk then takes their nodes
        // from there.
        struct Pending {
            NodeHandle node;
            int parentIndex;
        };
        std::unordered_map<NodeHandle, NodeData, NodeHandleHash> preloaded;
        std::vector<NodeSnapshot> out;
        std::vector<std::string> windowTitles; // per snapshot: the title of the window holding it
        std::unordered_set<NodeHandle, NodeHandleHash> visited{root};
        std::vector<Pending> level{{root, -1}};
        // Snapshots are produced breadth-first, then reordered into pre-order at the end.
        std::vector<std::vector<int>> childIndex;
        for (int depth = 0; !level.empty() && out.size() < spec.maxNodes; ++depth) {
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
            if (depth == 0 && !data[0].alive)
                return std::unexpected(data[0].alive.error());
            if (impl_->bulkReads == BulkReads::cache) {
                std::vector<const NodeData*> roots;
                for (std::size_t i = 0; i < data.size(); ++i)
                    if (!fromCache[i] && depth < spec.maxDepth)
                        roots.push_back(&data[i]);
                impl_->bulkLoad(roots, needs, preloaded);
            }
            std::vector<Pending> next;
            for (std::size_t i = 0; i < data.size(); ++i) {
                NodeSnapshot s;
                s.node = data[i].handle;
                s.parentIndex = level[i].parentIndex;
                s.depth = depth;
                if (data[i].children && *data[i].children)
                    s.children = **data[i].children;
                if (s.parentIndex >= 0)
                    data[i].windowTitle = windowTitles[std::size_t(s.parentIndex)];
                for (const auto& n : spec.attributes)
                    s.attributes.emplace_back(n, impl_->evaluate(data[i], n));
                int index = int(out.size());
                if (depth < spec.maxDepth)
                    for (const auto& c : s.children)
                        if (visited.insert(c).second)
                            next.push_back({c, index});
                windowTitles.push_back(data[i].alive && isWindowRole(data[i].facts.role)
                                           ? data[i].facts.name
                                           : data[i].windowTitle);
                // The node's text runs are read with it; the next level takes them from here.
                for (std::size_t r = 0; r < data[i].runs.size(); ++r)
                    preloaded.insert_or_assign(data[i].handle.withTextRun(int32_t(r)),
                                               Impl::makeRun(data[i], r));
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
        std::vector<int> newIndex(out.size(), -1);
        std::vector<int> stack{0};
        while (!stack.empty()) {
            int i = stack.back();
            stack.pop_back();
            newIndex[i] = int(ordered.size());
            ordered.push_back(std::move(out[i]));
            if (ordered.back().parentIndex >= 0)
                ordered.back().parentIndex = newIndex[ordered.back().parentIndex];
            for (auto it = childIndex[i].rbegin(); it != childIndex[i].rend(); ++it)
                stack.push_back(*it);
        }
        return ordered;
    });
}

std::string AtspiBackend::debugDescription(const NodeHandle& node) {
    if (node.isSystemWide())
        return "<AtspiAccessible system-wide>";
    if (node.isTextRun())
        return "<AtspiAccessible " + node.bus() + " " + node.path() + " run " +
               std::to_string(node.textRun()) + ">";
    return "<AtspiAccessible " + node.bus() + " " + node.path() + ">";
}

} // namespace kv::platform
