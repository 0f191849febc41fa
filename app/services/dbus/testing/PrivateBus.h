#pragma once
// A private D-Bus session bus for one test (a dbus-daemon of its own), with peers connected to it and
// a pump for the test thread's main context, where signals arrive. The test thread is declared the
// main actor, so replies posted to the main thread are sent while the test pumps.

#include "app/services/dbus/NotificationChannel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GTestDBus GTestDBus;

namespace kv::app::testing {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address() const;
    // A new peer on the bus; throws when it cannot connect.
    std::shared_ptr<NotificationChannel> connect();

private:
    GTestDBus* bus_ = nullptr;
};

// A peer that records every notification it hears.
class Listener {
public:
    explicit Listener(std::shared_ptr<NotificationChannel> channel);
    ~Listener();
    std::string uniqueName() const { return channel_->uniqueName(); }
    std::vector<ChannelNotification> received() const;
    // The received notifications with that name.
    std::vector<ChannelNotification> named(const std::string& name) const;

private:
    std::shared_ptr<NotificationChannel> channel_;
    mutable std::mutex mutex_;
    std::vector<ChannelNotification> received_;
    NotificationChannel::Subscription subscription_;
};

// Iterates the default main context until the condition holds or the time runs out.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace kv::app::testing
