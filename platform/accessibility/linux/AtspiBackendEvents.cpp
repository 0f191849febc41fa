// Events: the focus they track and the notifications they raise.

#include "platform/accessibility/linux/AtspiBackendImpl.h"
#include "platform/accessibility/linux/AtspiEventType.h"

namespace kv::platform {

// ---- events ----

void AtspiBackend::Impl::onEventSignal(GDBusConnection*, const gchar* sender, const gchar* path,
                                       const gchar* iface, const gchar* member, GVariant* parameters,
                                       gpointer data) {
    // The tuple check comes before the child count because g_variant_n_children accepts only
    // container values. The count of two makes both child reads below valid.
    if (!sender || !path || !iface || !member || !parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(parameters) < 2)
        return;
    // g_variant_get_child_value returns a reference the caller owns, so the result is held in a
    // GVariantPtr to be released on each return path.
    GVariantPtr kind = adoptGVariant(g_variant_get_child_value(parameters, 0));
    GVariantPtr detail1 = adoptGVariant(g_variant_get_child_value(parameters, 1));
    if (!g_variant_is_of_type(kind.get(), G_VARIANT_TYPE_STRING) ||
        !g_variant_is_of_type(detail1.get(), G_VARIANT_TYPE_INT32))
        return;
    // An empty result means the signal maps to no known event type, and it is dropped.
    auto type = atspiEventType(iface, member, g_variant_get_string(kind.get(), nullptr));
    if (!type)
        return;
    // The data pointer is the `this` that registerEvent passed when subscribing, so the Impl must
    // outlive its subscriptions; deregisterEvents ends them.
    static_cast<Impl*>(data)->handleEvent(*type, NodeHandle(sender, path),
                                          g_variant_get_int32(detail1.get()));
}

// Maps an event to at most one notification and posts it to the matching observers. Types are
// compared by prefix, so a longer type with a further suffix still matches.
void AtspiBackend::Impl::handleEvent(const std::string& type, const NodeHandle& source, int detail1) {
    std::string notification;
    if (type.rfind("object:state-changed:focused", 0) == 0) {
        if (detail1) {
            focused = source;
            notification = "AXFocusedUIElementChanged";
        } else if (focused == source) {
            // Clear the focus only if the element losing it is still the tracked one. If B's gain
            // arrives before A's loss, focused is already B and stays B. A loss raises no
            // notification.
            focused = NodeHandle();
        }
    } else if (type.rfind("document:load-complete", 0) == 0 || type.rfind("document:reload", 0) == 0) {
        notification = "AXLoadComplete";
    } else if (type.rfind("object:text-changed", 0) == 0 ||
               type.rfind("object:property-change:accessible-value", 0) == 0) {
        notification = "AXValueChanged";
    } else if (type.rfind("object:property-change:accessible-name", 0) == 0) {
        notification = "AXTitleChanged";
    } else if (type.rfind("object:state-changed:defunct", 0) == 0 && detail1) {
        // With detail1 at 0 this branch is skipped and no later one matches, so nothing is sent.
        notification = "AXUIElementDestroyed";
    } else if (type.rfind("object:children-changed", 0) == 0 ||
               type.rfind("object:state-changed:showing", 0) == 0 ||
               type.rfind("object:state-changed:expanded", 0) == 0 ||
               type.rfind("object:state-changed:checked", 0) == 0 ||
               type.rfind("object:state-changed:selected", 0) == 0 ||
               type.rfind("object:state-changed:pressed", 0) == 0) {
        // detail1 is not consulted here: showing and hiding, or checking and unchecking, both
        // count as a layout change.
        notification = "AXLayoutChanged";
    }
    if (notification.empty())
        return;
    // Observers are matched by bus name, not by element, so one observer hears events from every
    // element on that connection, filtered by its notification list.
    for (const auto& [id, o] : observers) {
        if (o.bus != source.bus() ||
            std::ranges::find(o.notifications, notification) == o.notifications.end())
            continue;
        // Run after the current read finishes, so a callback may read elements itself.
        auto cb = o.callback;
        // The closure holds its own copies, so it doesn't depend on the observers entry or these
        // locals when it runs later.
        executor->post([cb, source, notification] { cb(source, notification); });
    }
}

// Registers with the registry first, then subscribes on the bus, and records the type last. A
// failure on the way leaves the type unrecorded, so a later call tries again; a repeated call for
// a recorded type succeeds without a second subscription.
AxStatus AtspiBackend::Impl::registerEvent(const char* type) {
    if (registeredEvents.count(type))
        return {};
    auto signal = atspiEventSignal(type);
    if (!signal || !bus)
        return std::unexpected(AxError::cannotComplete);
    // The registry's newer form names the application the request is for (empty: all); older
    // registries take the type alone.
    const NodeHandle registry(kRegistry, kRegistryPath);
    auto registered = call(registry, kRegistry, "RegisterEvent",
                           g_variant_new("(s@ass)", type, g_variant_new_strv(nullptr, 0), ""), nullptr);
    if (!registered)
        registered = call(registry, kRegistry, "RegisterEvent", g_variant_new("(s)", type), nullptr);
    if (!registered)
        return std::unexpected(registered.error());
    // Null sender and path accept signals from any application and object. The detail filters on
    // the signal's first argument, the same string onEventSignal reads as kind; null leaves it
    // unfiltered.
    eventSubscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus.get(), nullptr, signal->interface.c_str(), signal->member.c_str(), nullptr,
        signal->detail.empty() ? nullptr : signal->detail.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::onEventSignal, this, nullptr));
    registeredEvents.insert(type);
    return {};
}

// Asks the bus daemon to start the registry service. The result is discarded, so callers learn
// nothing of a failure here.
void AtspiBackend::Impl::startRegistry() {
    (void)call(NodeHandle("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus",
               "StartServiceByName", g_variant_new("(su)", kRegistry, 0u), nullptr);
}

void AtspiBackend::Impl::deregisterEvents() {
    if (!bus)
        return;
    for (guint id : eventSubscriptions)
        g_dbus_connection_signal_unsubscribe(bus.get(), id);
    eventSubscriptions.clear();
    // Without a reply (the registry also forgets our registrations when the connection closes).
    for (const auto& type : registeredEvents) {
        GObjectPtr<GDBusMessage> message(
            g_dbus_message_new_method_call(kRegistry, kRegistryPath, kRegistry, "DeregisterEvent"));
        g_dbus_message_set_body(message.get(), g_variant_new("(s)", type.c_str()));
        g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
        // This only queues the message and ignores send errors, so teardown doesn't wait on the
        // registry.
        g_dbus_connection_send_message(bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
    }
    // Emptying the set lets registerEvent register the same types afresh instead of returning
    // early.
    registeredEvents.clear();
}

} // namespace kv::platform
