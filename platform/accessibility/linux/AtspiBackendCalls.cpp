// D-Bus calls of the AT-SPI backend: pipelined batches, per-application facts and bus names.

#include "platform/accessibility/linux/AtspiBackendImpl.h"

namespace kv::platform {

// A time-out set for one bus name takes precedence over the global one.
int AtspiBackend::Impl::timeoutFor(const std::string& busName) const {
    auto it = timeouts.find(busName);
    return it != timeouts.end() ? it->second : globalTimeoutMs.load();
}

// ---- D-Bus calls ----

void AtspiBackend::Impl::cancelAll(std::vector<Call>& calls) {
    // Gives up a batch of which nothing has been sent. Clearing params keeps a second pass from
    // releasing them again.
    for (Call& c : calls) {
        if (c.params) // floating: consumed here, as sending would
            g_variant_unref(g_variant_ref_sink(std::exchange(c.params, nullptr)));
        c.result = std::unexpected(AxError::cancelled);
    }
    if (operation)
        operation->interrupted = true;
}

// Sends all messages before waiting for any reply, so a batch takes about as long as its slowest
// answer, not the sum. Results are written in place, so callers find them by index. An error in
// one call leaves the others unaffected.
void AtspiBackend::Impl::callAll(std::vector<Call>& calls) {
    if (calls.empty())
        return;
    if (cancelRequested())
        return cancelAll(calls);
    // KV_AX_TRACE: one line per batch on stderr (when it ended, how many calls of which method, how long
    // it took).
    static const bool trace = std::getenv("KV_AX_TRACE") != nullptr;
    const auto traceStart = std::chrono::steady_clock::now();
    ReplyRouter::Batch batch;
    // Kept apart from the results because an untouched result is an error too and would not show
    // whether an answer came.
    std::vector<bool> done(calls.size(), false); // answered, or failed to go out
    std::vector<guint32> serials;
    serials.reserve(calls.size());
    int timeoutMs = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Call& c = calls[i];
        GObjectPtr<GDBusMessage> message(
            g_dbus_message_new_method_call(c.bus.c_str(), c.path.c_str(), c.iface, c.method));
        // The message takes over the floating params, while c.params still points to them; a Call
        // is therefore good for one sending.
        if (c.params)
            g_dbus_message_set_body(message.get(), c.params);
        // A read must not make the bus launch a service that is not running.
        g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
        guint32 serial = 0;
        GErrorSlot error;
        if (!g_dbus_connection_send_message(bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial,
                                            error.out())) {
            // A call that failed to go out gets no serial, so the loop below does not wait for it.
            c.result = std::unexpected(mapGError(*error.out()));
            done[i] = true;
            continue;
        }
        router.expect(serial, &batch, i);
        serials.push_back(serial);
        // The longest time-out governs the whole batch: calls with 800 and 6000 ms wait up to 6000
        // together. If nothing went out, the loop below does not run at all.
        timeoutMs = std::max(timeoutMs, timeoutFor(c.bus));
    }
    const auto traceSent = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> traceFirst;
    // While waiting, this thread keeps serving its context: the event signals subscribed on it.
    // Cancellation wakes it.
    std::optional<CancellableWatch> watch;
    if (GCancellable* cancellable = gioCancellable())
        watch.emplace(cancellable, executor->context());
    bool expired = false;
    // The timer sits on the context that the loop iterates, or it would not fire there. It writes
    // to a local variable, so it must be destroyed before this function returns.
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
    // Each pass first collects the replies that have arrived, then sleeps until the context has
    // something to do. A wake-up for another reason, such as an event signal, just leads to
    // another pass.
    while (answered < serials.size() && !expired && !cancelRequested()) {
        for (auto& [index, reply] : router.take(&batch)) {
            if (trace && !traceFirst)
                traceFirst = std::chrono::steady_clock::now();
            GObjectPtr<GDBusMessage> owned(reply);
            take(calls[index], reply);
            done[index] = true;
            ++answered;
        }
        // Tested again because the replies just taken may have been the last; blocking then would
        // wait for an unrelated event or the timer.
        if (answered < serials.size() && !cancelRequested())
            g_main_context_iteration(executor->context(), TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    // What is still out has timed out (cannotComplete) or was given up (cancelled); its replies, when
    // they come, are dropped.
    router.finish(&batch, serials);
    if (trace) {
        std::map<std::string, int> kinds;
        std::set<std::string> buses;
        for (const Call& c : calls) {
            ++kinds[c.method];
            buses.insert(c.bus);
        }
        std::string line;
        for (const auto& [k, n] : kinds)
            line += " " + k + "x" + std::to_string(n);
        line += " on";
        for (const auto& b : buses)
            line += " " + b;
        // Ended at the second and millisecond of the clock, to lay beside the program's log lines.
        const gint64 endedMs = g_get_real_time() / 1000;
        const auto now = std::chrono::steady_clock::now();
        const auto sinceStart = [&](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - traceStart).count();
        };
        // A time of 125678 ms prints as 05.678, the second within its minute. A first reply of
        // -1.0 means that none came.
        std::fprintf(
            stderr, "ax-trace %02lld.%03lld: %zu calls in %.1f ms (sent %.1f, first reply %.1f):%s\n",
            (long long)(endedMs / 1000 % 60), (long long)(endedMs % 1000), calls.size(), sinceStart(now),
            sinceStart(traceSent), traceFirst ? sinceStart(*traceFirst) : -1.0, line.c_str());
    }
    // Reached when cancellation ended the wait. Answers already received are kept, and only the
    // open calls become cancelled; after a time-out the open calls keep their initial result
    // instead.
    if (answered < serials.size() && !expired) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!done[i])
                calls[i].result = std::unexpected(AxError::cancelled);
        operation->interrupted = true;
    }
}

// Turns one reply into the call's result: an error reply is mapped, a body of the wrong type
// becomes cannotComplete, and anything else is stored after onReply has seen it.
void AtspiBackend::Impl::take(Call& c, GDBusMessage* reply) {
    GErrorSlot error;
    if (g_dbus_message_to_gerror(reply, error.out())) {
        c.result = std::unexpected(mapGError(*error.out()));
        static const bool debug = std::getenv("KV_AX_DEBUG") != nullptr;
        if (debug)
            std::fprintf(stderr, "ax: %s.%s on %s %s: %s\n", c.iface, c.method, c.bus.c_str(), c.path.c_str(),
                         error.message().c_str());
        return;
    }
    GVariant* body = g_dbus_message_get_body(reply);
    // A reply without a body becomes an empty tuple, so the type check below has a value to test;
    // it fails where a result such as (s) was expected.
    GVariantPtr value = sinkGVariant(body ? body : g_variant_new_tuple(nullptr, 0));
    // This check lets the callers unpack results with a fixed format and no test of their own.
    if (c.replyType && !g_variant_is_of_type(value.get(), G_VARIANT_TYPE(c.replyType))) {
        c.result = std::unexpected(AxError::cannotComplete);
        return;
    }
    // The handler must run before the move, which leaves value empty.
    if (c.onReply)
        c.onReply(value.get());
    c.result = std::move(value);
}

// A batch of one, with the same time-out and cancellation as any other. It takes over floating
// params.
AxResult<GVariantPtr> AtspiBackend::Impl::call(const NodeHandle& node, const char* iface, const char* method,
                                               GVariant* params, const char* replyType) {
    std::vector<Call> calls;
    calls.push_back({node.bus(), node.path(), iface, method, params, replyType});
    callAll(calls);
    return std::move(calls[0].result);
}

// The reply wraps the property in a variant, whose inner type is still unchecked; loadApplications
// tests it before reading.
AtspiBackend::Impl::Call AtspiBackend::Impl::property(const NodeHandle& n, const char* iface,
                                                      const char* name) {
    return {n.bus(), n.path(), "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
            "(v)"};
}

// ---- per-application facts ----

void AtspiBackend::Impl::loadApplications(const std::vector<NodeData*>& nodes) {
    std::vector<Call> calls;
    std::vector<const NodeHandle*> firsts; // per bus asked, a node of it
    std::set<std::string> seen;
    for (auto* d : nodes) {
        const std::string& b = d->handle.bus();
        // A bus is asked only if its toolkit is unknown, and once even if many nodes share it.
        if (toolkits.count(b) || !seen.insert(b).second)
            continue;
        firsts.push_back(&d->handle);
        NodeHandle root(b, kRootPath);
        // Each bus adds exactly three calls, so bus i has its name, version and process id at 3i,
        // 3i+1 and 3i+2; the second bus uses 3, 4 and 5.
        calls.push_back(property(root, "org.a11y.atspi.Application", "ToolkitName"));
        calls.push_back(property(root, "org.a11y.atspi.Application", "Version"));
        calls.push_back({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", b.c_str()), "(u)"});
    }
    if (calls.empty())
        return;
    callAll(calls);
    // What a cancelled call did not say is not remembered: the next operation asks again.
    if (std::any_of(calls.begin(), calls.end(),
                    [](const Call& c) { return !c.result && c.result.error() == AxError::cancelled; }))
        return;
    std::vector<NodeHandle> plugged; // a node of each bus without an application root
    std::map<std::string, std::pair<std::string, int>> found;
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        const std::string& bus = firsts[i]->bus();
        std::string name;
        int major = 0;
        // A node is asked for the toolkit instead only if the root gave a definite error. A
        // time-out leaves cannotComplete, and asking a silent application again would cost another
        // wait.
        if (auto v = propertyValue(calls[3 * i].result);
            v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
            name = g_variant_get_string(v.get(), nullptr);
        else if (!calls[3 * i].result && calls[3 * i].result.error() != AxError::cannotComplete &&
                 firsts[i]->path() != kRootPath)
            plugged.push_back(*firsts[i]);
        // atoi stops at the first character that is not a digit: 4.14.2 gives 4, and text without
        // a leading number gives 0.
        if (auto v = propertyValue(calls[3 * i + 1].result);
            v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING))
            major = std::atoi(g_variant_get_string(v.get(), nullptr));
        // Stored even if both reads failed, as an empty name and 0, so that the bus is not asked
        // again at each load.
        found[bus] = {name, major};
        if (calls[3 * i + 2].result) {
            guint32 p = 0;
            g_variant_get(calls[3 * i + 2].result->get(), "(u)", &p);
            pids[bus] = pid_t(p);
        }
    }
    auto named = toolkitsNamedByNodes(plugged);
    if (!named)
        return;
    // Only the name is replaced; the major version read above stays.
    for (auto& [bus, name] : *named)
        found[bus].first = std::move(name);
    toolkits.merge(found);
}

// Gives nullopt only on cancellation. A node that failed or names no toolkit is simply absent from
// the map, and an empty list of nodes gives an empty map without a call.
std::optional<std::map<std::string, std::string>>
AtspiBackend::Impl::toolkitsNamedByNodes(const std::vector<NodeHandle>& nodes) {
    std::vector<Call> calls;
    for (const auto& n : nodes)
        calls.push_back({n.bus(), n.path(), kAccessible, "GetAttributes", nullptr, "(a{ss})"});
    callAll(calls);
    std::map<std::string, std::string> out;
    for (const Call& c : calls) {
        if (!c.result) {
            if (c.result.error() == AxError::cancelled)
                return std::nullopt;
            continue;
        }
        GVariantPtr map(g_variant_get_child_value(c.result->get(), 0));
        const char* toolkit = nullptr;
        // The string borrows from map and is copied before map is released.
        if (g_variant_lookup(map.get(), "toolkit", "&s", &toolkit))
            out[c.bus] = toolkit;
    }
    return out;
}

// True for GTK from version 4 on, in either spelling: GTK with 4 passes, gtk with 3 does not. A
// bus whose facts are not loaded yet counts as false, so loadApplications has to come first.
bool AtspiBackend::Impl::windowRelative(const std::string& b) const {
    auto it = toolkits.find(b);
    return it != toolkits.end() && (it->second.first == "GTK" || it->second.first == "gtk") &&
           it->second.second >= 4;
}

// ---- bus names ----

std::string AtspiBackend::Impl::uniqueBus(const char* bus) {
    // Names starting with a colon are unique already and pass unchanged, as does an empty one.
    // Others are resolved to their owner, so that one application does not appear under two bus
    // names.
    if (!*bus || *bus == ':')
        return bus;
    auto it = owners.find(bus);
    if (it != owners.end())
        return it->second;
    auto r = call(NodeHandle("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus",
                  "GetNameOwner", g_variant_new("(s)", bus), "(s)");
    // The name itself stands in when the lookup fails, and is remembered unless the call was
    // cancelled.
    std::string owner = bus;
    if (!r && r.error() == AxError::cancelled)
        return owner; // not remembered
    if (r) {
        const char* s = nullptr;
        g_variant_get(r->get(), "(&s)", &s);
        owner = s;
    }
    owners[bus] = owner;
    return owner;
}

NodeHandle AtspiBackend::Impl::handle(const char* bus, const char* path) {
    return NodeHandle(uniqueBus(bus), path);
}

// Resolves the bus of each handle as handle does; the first use of a name may cost a call, later
// ones are served from owners.
std::vector<NodeHandle> AtspiBackend::Impl::handlesIn(GVariant* list) {
    std::vector<NodeHandle> out = handlesFrom(list);
    for (NodeHandle& h : out)
        h = handle(h.bus().c_str(), h.path().c_str());
    return out;
}

} // namespace kv::platform
