#pragma once
// Which kind of interface carries the machine's traffic. The first answer comes from NetworkManager's
// primary connection type; without NetworkManager, from the interface of the default route: a Wi-Fi
// interface has a "wireless" folder in sysfs, a mobile-broadband one says DEVTYPE=wwan in its uevent.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

enum class NetworkInterfaceKind { wifi, cellular, other };

// NetworkManager's connection type names ("802-11-wireless", "gsm", "cdma", "802-3-ethernet", ...):
// a wireless type is wifi, gsm and cdma are cellular, everything else is other.
NetworkInterfaceKind interfaceKindOfConnectionType(std::string_view connectionType);

// The interface of the first default route (destination 0.0.0.0, mask 0, flag "up") in the text of
// /proc/net/route; absent when there is none.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);

// The kind of one interface as sysfs describes it below sysClassNet ("/sys/class/net").
NetworkInterfaceKind sysfsInterfaceKind(const std::filesystem::path& sysClassNet, std::string_view interface);

// NetworkManager's PrimaryConnectionType over D-Bus on the given bus ("" when no connection is primary);
// the error text when NetworkManager cannot be asked. Blocks for at most the time-out.
struct NetworkManagerQuery {
    bool systemBus = true; // false: the session bus (tests run a fake there)
    int timeoutMs = 500;
};
std::expected<std::string, std::string> networkManagerPrimaryConnectionType(const NetworkManagerQuery& query);

} // namespace kv::app
