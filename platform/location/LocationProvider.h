#pragma once
// Where positions come from: the location service of the desktop in the program, a fixed stand-in
// in tests. The provider runs while at least one listener is registered and stops with the last.
// Main thread only: listeners and answers are called on the main loop.

#include "platform/location/Location.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kv::platform {

class LocationProvider {
public:
    using ListenerId = std::uint64_t; // 0 is never a listener
    using Listener = std::function<void(const Location&)>;
    using Answer = std::function<void(std::optional<Location>)>;

    virtual ~LocationProvider() = default;
    // Calls listener with every new position until it is removed.
    virtual ListenerId addListener(Listener listener) = 0;
    // Nothing for an id that is not registered.
    virtual void removeListener(ListenerId id) = 0;
    // The most recent position; none when the provider has none to give. The answer may come
    // before this returns.
    virtual void requestLocation(Answer answer) = 0;
};

} // namespace kv::platform
