/*
 * Runs a separate dbus-daemon through GTestDBus and gives tests peers connected by its address.
 * Listener callbacks append to a locked list while pumpUntil iterates the default main context, so
 * a test emits, pumps, then reads copies of what arrived.
 */
#include "app/services/dbus/testing/PrivateBus.h"

#include "platform/core/MainActor.h"

#include <gio/gio.h>

#include <stdexcept>

namespace kv::app::testing {

PrivateBus::PrivateBus() {
    platform::MainActor::adoptCurrentThread();
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
}

PrivateBus::~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
}

std::string PrivateBus::address() const {
    return g_test_dbus_get_bus_address(bus_);
}

std::shared_ptr<NotificationChannel> PrivateBus::connect() {
    auto channel = NotificationChannel::connectAddress(address());
    if (!channel)
        throw std::runtime_error("cannot connect to the private bus: " + channel.error().description);
    return *channel;
}

Listener::Listener(std::shared_ptr<NotificationChannel> channel) : channel_(std::move(channel)) {
    subscription_ = channel_->subscribe([this](const ChannelNotification& notification) {
        std::lock_guard lock(mutex_);
        received_.push_back(notification);
    });
}

Listener::~Listener() = default;

std::vector<ChannelNotification> Listener::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<ChannelNotification> Listener::named(const std::string& name) const {
    std::vector<ChannelNotification> out;
    // received() returns a copy, so the lock is not held during the search.
    for (auto& n : received())
        if (n.name == name)
            out.push_back(n);
    return out;
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The iteration does not block, which keeps the deadline effective; the 2 ms sleep avoids
        // spinning when nothing was dispatched.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

} // namespace kv::app::testing
