/*
 * Finds out whether desktop accessibility can be used, and turns its switch on or off, by
 * asynchronous calls to org.a11y.Bus on the session bus. Each request moves the caller's callback
 * to the heap and passes it as user data; the reply handler takes ownership and answers it once.
 * Replies arrive through the GLib main context, so a loop must be running. A bus that cannot be
 * reached is answered with false.
 */
#include "platform/accessibility/linux/AccessibilityTrust.h"

#include "platform/core/GObjectPtr.h"
#include "platform/core/GVariantPtr.h"

#include <gio/gio.h>

#include <string_view>

namespace kv::platform {
namespace {

constexpr int kReplyTimeoutMs = 1000;

using Done = std::function<void(bool)>;

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GErrorSlot error;
    const GVariantPtr reply =
        adoptGVariant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // A missing reply covers a timeout, a D-Bus error and an absent service alike. The environment
    // is read when the reply arrives, not when the question was asked.
    AccessibilityFacts facts{.launcherAnswers = reply != nullptr,
                             .toolkitsForcedOn =
                                 toolkitsForcedOn([](const char* name) { return g_getenv(name); })};
    if (reply) {
        GVariant* raw = nullptr;
        // Unpacking "v" hands over a new reference, which boxed then releases.
        g_variant_get(reply.get(), "(v)", &raw);
        const GVariantPtr boxed = adoptGVariant(raw);
        // The type is checked first because a property value may hold anything; a value that is
        // not boolean counts as off.
        facts.switchOn = boxed && g_variant_is_of_type(boxed.get(), G_VARIANT_TYPE_BOOLEAN) &&
                         g_variant_get_boolean(boxed.get());
    }
    (*done)(accessibilityUsable(facts));
}

void onSetReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GErrorSlot error;
    const GVariantPtr reply =
        adoptGVariant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // An empty callback is allowed for callers that do not need the outcome. True means the call
    // returned without an error; the property is not read back.
    if (*done)
        (*done)(reply != nullptr);
}

// Answers false on the next main-loop turn, for a session bus that cannot be reached.
void answerFalseLater(Done done) {
    // Deferring keeps done from being called inside the caller's own stack. The destroy function
    // does the delete, so the callback is also freed if the source is removed before it fires.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            if (auto& answer = *static_cast<Done*>(data))
                answer(false);
            return G_SOURCE_REMOVE;
        },
        new Done(std::move(done)), [](gpointer data) { delete static_cast<Done*>(data); });
}

} // namespace

// With no answer from the launcher the result is false even when the environment forces the
// toolkits on.
bool accessibilityUsable(const AccessibilityFacts& facts) {
    return facts.launcherAnswers && (facts.switchOn || facts.toolkitsForcedOn);
}

// Each variable must be exactly "1". With two of them set to "1" and the third unset or "true",
// the result is false.
bool toolkitsForcedOn(const std::function<const char*(const char*)>& lookup) {
    // GTK's and the accessibility bridge's, Qt's, and the one other toolkits read.
    for (const char* name :
         {"GNOME_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "ACCESSIBILITY_ENABLED"}) {
        const char* value = lookup(name);
        if (!value || std::string_view(value) != "1")
            return false;
    }
    return true;
}

void setAccessibilitySwitch(AccessibilitySwitch value, std::function<void(bool)> done) {
    GErrorSlot error;
    GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!session) {
        answerFalseLater(std::move(done));
        return;
    }
    g_dbus_connection_call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                           "Set",
                           g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled",
                                         g_variant_new_boolean(value == AccessibilitySwitch::on)),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kReplyTimeoutMs, nullptr, onSetReply,
                           new Done(std::move(done)));
}

void checkAccessibilityTrust(std::function<void(bool)> done) {
    GErrorSlot error;
    GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!session) {
        answerFalseLater(std::move(done));
        return;
    }
    // NO_AUTO_START keeps a mere question from launching the service. The "(v)" reply type makes
    // GLib report any other shape as an error, so onReply can unpack without checking the tuple.
    g_dbus_connection_call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kReplyTimeoutMs, nullptr,
                           onReply, new Done(std::move(done)));
}

} // namespace kv::platform
