/*
 * Keeps the registered observers in a shared State and delivers each post to those whose name
 * matches. An Observation and the State hold the same Entry, while the Entry refers back to the
 * State only weakly, so an Observation does not keep the centre's State alive. post calls deliver
 * directly on the main thread and otherwise queues it there with a weak reference.
 */
#include "app/services/NotificationCenter.h"

#include "platform/core/MainActor.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace kv::app {

struct NotificationCenter::Observation::Entry {
    std::string name;
    Observer observer;
    std::atomic<bool> active{true};
    std::weak_ptr<NotificationCenter::State> center;
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observation::Entry>> entries; // guarded by mutex

    void remove(const Observation::Entry* entry) {
        std::lock_guard lock(mutex);
        std::erase_if(entries, [&](const auto& e) { return e.get() == entry; });
    }

    // Calls the observers registered for the name now, skipping any removed meanwhile.
    void deliver(const Notification& notification) {
        // Copied under the lock and called outside it, so an observer can add, remove or post
        // without deadlocking on the non-recursive mutex; the copies also keep an entry alive if
        // its own observer resets it.
        std::vector<std::shared_ptr<Observation::Entry>> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto& entry : entries)
                if (entry->name == notification.name)
                    matching.push_back(entry);
        }
        for (const auto& entry : matching)
            if (entry->active.load())
                entry->observer(notification);
    }
};

NotificationCenter::Observation& NotificationCenter::Observation::operator=(Observation&& other) noexcept {
    // Moving onto itself must skip reset, which would drop the registration.
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

NotificationCenter::Observation::~Observation() {
    reset();
}

void NotificationCenter::Observation::reset() {
    if (!entry_)
        return;
    // Cleared first, so a delivery that has already copied this entry skips it.
    entry_->active = false;
    if (auto center = entry_->center.lock())
        center->remove(entry_.get());
    entry_.reset();
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string name, Observer observer) {
    auto entry = std::make_shared<Observation::Entry>();
    entry->name = std::move(name);
    entry->observer = std::move(observer);
    entry->center = state_;
    {
        std::lock_guard lock(state_->mutex);
        state_->entries.push_back(entry);
    }
    return Observation(std::move(entry));
}

void NotificationCenter::post(std::string name, std::any object) {
    Notification notification{std::move(name), std::move(object)};
    if (platform::MainActor::isMainThread()) {
        state_->deliver(notification);
        return;
    }
    // Observers are matched when the queued call runs, so one added after the post can still hear
    // it.
    platform::MainActor::post([weak = std::weak_ptr<State>(state_), notification = std::move(notification)] {
        if (auto state = weak.lock())
            state->deliver(notification);
    });
}

} // namespace kv::app
