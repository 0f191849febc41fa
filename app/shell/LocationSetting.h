#pragma once
// Where pages' positions come from. Normally the system's location service; when the setting
// "location.fixedPosition" holds "latitude,longitude" or "latitude,longitude,accuracy" (degrees,
// metres), that one position instead, which never moves: for machines without a location service
// and for runs against loopback pages. The setting is read once, at start.

#include "llm/Configuration.h"
#include "platform/location/Location.h"
#include "platform/location/LocationProvider.h"

#include <memory>
#include <optional>
#include <string>

namespace kv::app {

inline constexpr const char* fixedPositionKey = "location.fixedPosition";

// The position the setting names; none when it is absent or not a valid position.
std::optional<platform::Location> fixedPosition(const llm::Configuration& configuration);

std::unique_ptr<platform::LocationProvider> makeLocationProvider(const llm::Configuration& configuration,
                                                                 const std::string& desktopId);

} // namespace kv::app
