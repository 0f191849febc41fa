/*
 * Sends and receives named notifications with a JSON payload as one D-Bus signal whose body is a
 * string and an a{sv} dictionary. emit() turns JSON into GVariant; an incoming signal takes the
 * reverse path in State::onSignal and ends in the subscriber's handler. The conversions are
 * recursive and not fully symmetric: nulls are dropped on the way out, and GVariant types without
 * a JSON counterpart arrive as printed text. Built variants are floating, so whatever they are
 * passed to takes them over and they are not freed here.
 */
#include "app/services/dbus/NotificationChannel.h"

#include "platform/core/GVariantPtr.h"
#include "platform/core/Utf8.h"

namespace kv::app {

namespace {

using Json = nlohmann::ordered_json;

// Declared ahead because lists and values convert each other recursively.
GVariant* toVariant(const Json& value);

GVariant* toVariantList(const Json& list) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    for (const auto& element : list) {
        // Nulls are left out, so later elements move up: [1, null, 2] is sent as two elements.
        if (element.is_null())
            continue;
        g_variant_builder_add(&builder, "v", toVariant(element));
    }
    return g_variant_builder_end(&builder);
}

// The integer type follows how the JSON number is stored, not its size: a parsed 5 is unsigned and
// goes out as uint64, while a C++ int 5 goes out as int64. A receiver should accept both.
GVariant* toVariant(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string: {
        // A D-Bus string must be UTF-8: a page or a model may hand us any bytes.
        const std::string& text = value.get_ref<const std::string&>();
        if (platform::utf8::isValid(text))
            return g_variant_new_string(text.c_str());
        // The repaired text is a temporary, which is fine because g_variant_new_string copies it.
        return g_variant_new_string(platform::utf8::repaired(text).c_str());
    }
    case Json::value_t::boolean:
        return g_variant_new_boolean(value.get<bool>());
    case Json::value_t::number_integer:
        return g_variant_new_int64(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return g_variant_new_uint64(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return g_variant_new_double(value.get<double>());
    case Json::value_t::object:
        return toVariantDictionary(value);
    case Json::value_t::array:
        return toVariantList(value);
    default:
        // Null does not get here, as both callers skip it. The replace handler keeps dump() from
        // throwing on invalid UTF-8.
        return g_variant_new_string(value.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    }
}

Json fromVariant(GVariant* value) {
    const GVariantType* type = g_variant_get_type(value);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(value, nullptr);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN))
        return bool(g_variant_get_boolean(value));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64))
        return g_variant_get_int64(value);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32))
        return g_variant_get_int32(value);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT64))
        return g_variant_get_uint64(value);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32))
        return g_variant_get_uint32(value);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE))
        return g_variant_get_double(value);
    // This must come before the array test: a{sv} is itself an array type and would otherwise turn
    // into a list.
    if (g_variant_type_equal(type, G_VARIANT_TYPE_VARDICT))
        return fromVariantDictionary(value);
    // Unwraps the box around each element of an "av" list, so [1, "a"] sent by toVariantList comes
    // back as plain values.
    if (g_variant_type_equal(type, G_VARIANT_TYPE_VARIANT)) {
        auto inner = platform::adoptGVariant(g_variant_get_variant(value));
        return fromVariant(inner.get());
    }
    if (g_variant_type_is_array(type)) {
        Json list = Json::array();
        const gsize count = g_variant_n_children(value);
        for (gsize i = 0; i < count; ++i) {
            auto child = platform::adoptGVariant(g_variant_get_child_value(value, i));
            list.push_back(fromVariant(child.get()));
        }
        return list;
    }
    // Tuples, bytes, 16-bit integers and other remaining types end up here as text. So do the
    // entries of a dictionary such as a{ss}, which the array branch above takes apart.
    platform::GCharPtr printed(g_variant_print(value, FALSE));
    return std::string(printed.get());
}

} // namespace

GVariant* toVariantDictionary(const Json& object) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Anything but an object gives an empty dictionary; emit() refuses such input earlier.
    if (object.is_object())
        for (const auto& [key, value] : object.items()) {
            if (value.is_null())
                continue;
            g_variant_builder_add(&builder, "{sv}", key.c_str(), toVariant(value));
        }
    return g_variant_builder_end(&builder);
}

Json fromVariantDictionary(GVariant* dictionary) {
    Json object = Json::object();
    GVariantIter iter;
    g_variant_iter_init(&iter, dictionary);
    const gchar* key = nullptr;
    GVariant* raw = nullptr;
    // The key is borrowed from the dictionary, but each value arrives as a new reference, which is
    // adopted so that it is released every round. If a key occurs twice, the later value wins.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &raw)) {
        auto value = platform::adoptGVariant(raw);
        object[key] = fromVariant(value.get());
    }
    return object;
}

std::expected<std::shared_ptr<NotificationChannel>, NotificationBusError>
NotificationChannel::connectSession() {
    platform::GErrorSlot error;
    // This is the session connection GLib shares within the process, whereas connectAddress opens
    // one of its own.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!connection)
        return std::unexpected(
            NotificationBusError{NotificationBusError::Kind::connectionFailed, error.message()});
    return std::make_shared<NotificationChannel>(platform::adoptGObject(connection));
}

std::expected<std::shared_ptr<NotificationChannel>, NotificationBusError>
NotificationChannel::connectAddress(const std::string& address) {
    platform::GErrorSlot error;
    // The message bus flag makes GLib register with the bus, which is what gives the connection
    // its unique name.
    const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, error.out());
    if (!connection)
        return std::unexpected(
            NotificationBusError{NotificationBusError::Kind::connectionFailed, error.message()});
    // With exit-on-close on, GLib would end the process when this bus goes away.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return std::make_shared<NotificationChannel>(platform::adoptGObject(connection));
}

NotificationChannel::NotificationChannel(platform::GObjectPtr<GDBusConnection> connection)
    : connection_(std::move(connection)) {}

NotificationChannel::~NotificationChannel() = default;

std::string NotificationChannel::uniqueName() const {
    const gchar* name = g_dbus_connection_get_unique_name(connection_.get());
    return name ? name : "";
}

std::expected<void, NotificationBusError>
NotificationChannel::emit(std::string_view name, const Json& userInfo,
                          const std::optional<std::string>& destination) {
    if (!userInfo.is_object())
        return std::unexpected(
            NotificationBusError{NotificationBusError::Kind::invalidArgument, "userInfo is not an object"});
    const std::string nameText(name);
    // The @ takes the finished dictionary as it is, and g_variant_new consumes its floating
    // reference.
    GVariant* parameters = g_variant_new("(s@a{sv})", nameText.c_str(), toVariantDictionary(userInfo));
    platform::GErrorSlot error;
    // Consumes parameters too. Without a destination the signal is broadcast. Success means only
    // that the message was queued; flush() blocks until queued messages are written out.
    const gboolean sent =
        g_dbus_connection_emit_signal(connection_.get(), destination ? destination->c_str() : nullptr,
                                      objectPath, interfaceName, signalName, parameters, error.out());
    if (!sent)
        return std::unexpected(NotificationBusError{NotificationBusError::Kind::emitFailed, error.message()});
    return {};
}

void NotificationChannel::flush() {
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

// Lives on the heap because GDBus keeps its address as callback data, which must stay the same
// when the Subscription is moved. It holds its own connection reference, so it can still
// unsubscribe after the channel is gone.
struct NotificationChannel::Subscription::State {
    platform::GObjectPtr<GDBusConnection> connection;
    guint id = 0;
    Handler handler;

    // Unsubscribes before the members are destroyed, so the handler still exists until then.
    // Destroy it on the thread that subscribed; from another one, a signal already on its way
    // could still reach the old address.
    ~State() {
        if (id != 0)
            g_dbus_connection_signal_unsubscribe(connection.get(), id);
    }

    static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
        auto* state = static_cast<State*>(data);
        // Any sender on the bus can emit this signal with another body, and the unpacking below
        // needs exactly this type.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})")))
            return;
        const gchar* name = nullptr;
        GVariant* rawInfo = nullptr;
        // The name is borrowed from parameters, while the dictionary is a new reference to
        // release.
        g_variant_get(parameters, "(&s@a{sv})", &name, &rawInfo);
        auto info = platform::adoptGVariant(rawInfo);
        state->handler(ChannelNotification{sender ? sender : "", name, fromVariantDictionary(info.get())});
    }
};

NotificationChannel::Subscription::Subscription(std::unique_ptr<State> state) : state_(std::move(state)) {}
NotificationChannel::Subscription::Subscription() = default;
NotificationChannel::Subscription::Subscription(Subscription&& other) noexcept = default;
NotificationChannel::Subscription&
NotificationChannel::Subscription::operator=(Subscription&& other) noexcept = default;
NotificationChannel::Subscription::~Subscription() = default;
void NotificationChannel::Subscription::reset() {
    // Unsubscribes by destroying the state; on an empty subscription it does nothing.
    state_.reset();
}

NotificationChannel::Subscription NotificationChannel::subscribe(Handler handler) {
    auto state = std::make_unique<Subscription::State>();
    state->connection = platform::retainGObject(connection_.get());
    // The handler is in place before subscribing, so the first signal already finds it.
    state->handler = std::move(handler);
    // The null sender and null first argument mean no filtering: the handler gets notifications of
    // every name and has to pick its own.
    state->id = g_dbus_connection_signal_subscribe(connection_.get(), nullptr, interfaceName, signalName,
                                                   objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                   &Subscription::State::onSignal, state.get(), nullptr);
    return Subscription(std::move(state));
}

} // namespace kv::app
