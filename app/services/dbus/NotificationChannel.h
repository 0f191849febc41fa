#pragma once
// The browser's notification channel on the D-Bus session bus, shared by the replies the browser sends
// to controlling processes and the commands it receives from them. Every notification is the one
// signal
//
//   com.kevolta.KevoltaBrowser.Channel.Notification(s name, a{sv} userInfo)
//
// on the object /com/kevolta/KevoltaBrowser/Channel. The dotted notification name travels as the first
// argument, since D-Bus member names cannot hold it. The userInfo is a JSON object on our side and an
// a{sv} on the wire: strings as "s", floating-point numbers as "d", integers as "x" (unsigned as "t"),
// booleans as "b", nested objects as nested "a{sv}" and lists as "av"; a null member is left out.
//
// A signal with a destination (a peer's unique bus name) reaches only that peer; without one it is a
// broadcast. Emitting is safe from any thread; subscribers hear signals on the main context that was
// the thread default when they subscribed.

#include "platform/core/GObjectPtr.h"

#include <nlohmann/json.hpp>

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

struct NotificationBusError {
    enum class Kind { connectionFailed, emitFailed, invalidArgument };
    Kind kind = Kind::emitFailed;
    std::string description;
};

struct ChannelNotification {
    std::string sender; // the unique bus name of the sending peer
    std::string name;
    nlohmann::ordered_json userInfo = nlohmann::ordered_json::object();
};

class NotificationChannel {
public:
    static constexpr const char* objectPath = "/com/kevolta/KevoltaBrowser/Channel";
    static constexpr const char* interfaceName = "com.kevolta.KevoltaBrowser.Channel";
    static constexpr const char* signalName = "Notification";

    // The user's session bus.
    static std::expected<std::shared_ptr<NotificationChannel>, NotificationBusError> connectSession();
    // A bus at an address (a private bus in tests).
    static std::expected<std::shared_ptr<NotificationChannel>, NotificationBusError>
    connectAddress(const std::string& address);

    explicit NotificationChannel(platform::GObjectPtr<GDBusConnection> connection);
    ~NotificationChannel();
    NotificationChannel(const NotificationChannel&) = delete;
    NotificationChannel& operator=(const NotificationChannel&) = delete;

    // This connection's unique bus name (":1.42").
    std::string uniqueName() const;

    // Sends one notification; userInfo must be a JSON object. Without a destination every listener
    // receives it.
    std::expected<void, NotificationBusError>
    emit(std::string_view name, const nlohmann::ordered_json& userInfo,
         const std::optional<std::string>& destination = std::nullopt);
    // Waits until what was emitted has been written to the bus.
    void flush();

    using Handler = std::function<void(const ChannelNotification&)>;
    // Keeps a subscription while it lives.
    class Subscription {
    public:
        Subscription();
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        void reset();

        struct State;

    private:
        friend class NotificationChannel;
        explicit Subscription(std::unique_ptr<State> state);
        std::unique_ptr<State> state_;
    };
    // Every Notification signal on the bus addressed to everyone or to this connection.
    [[nodiscard]] Subscription subscribe(Handler handler);

private:
    platform::GObjectPtr<GDBusConnection> connection_;
};

// The a{sv} form of a JSON object (a floating reference); the JSON form of an a{sv}.
GVariant* toVariantDictionary(const nlohmann::ordered_json& object);
nlohmann::ordered_json fromVariantDictionary(GVariant* dictionary);

} // namespace kv::app
