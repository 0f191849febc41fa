#pragma once
// A stand-in location service: it knows the position a test gives it (or none) and delivers the
// updates a test pushes, to listeners only while it runs.

#include "platform/location/LocationProvider.h"

#include <map>
#include <vector>

namespace kv::platform {

class FixedLocationProvider final : public LocationProvider {
public:
    explicit FixedLocationProvider(std::optional<Location> known = std::nullopt) : known_(known) {}

    ListenerId addListener(Listener listener) override {
        listeners_[++next_] = std::move(listener);
        ++starts;
        return next_;
    }
    void removeListener(ListenerId id) override { listeners_.erase(id); }
    void requestLocation(Answer answer) override { answer(known_); }

    // The position becomes the known one and reaches every listener.
    void deliver(const Location& location) {
        known_ = location;
        auto listeners = listeners_; // a listener may remove itself
        for (auto& [id, listener] : listeners)
            if (listeners_.contains(id))
                listener(location);
    }
    void setKnown(std::optional<Location> known) { known_ = known; }
    bool running() const { return !listeners_.empty(); }

    int starts = 0; // listeners ever added

private:
    std::optional<Location> known_;
    std::map<ListenerId, Listener> listeners_;
    ListenerId next_ = 0;
};

} // namespace kv::platform
