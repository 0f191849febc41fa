/*
 * Sorts a network connection into wifi, cellular or other along two separate paths. One asks
 * NetworkManager over D-Bus for a type name, which is then mapped by its text; the other picks an
 * interface name out of route-table text and looks that name up in a sysfs folder. The functions
 * share no state and don't call one another, so the caller chains them and passes each result on.
 */
#include "app/services/NetworkInterfaceKind.h"

#include "platform/core/GObjectPtr.h"
#include "platform/core/GVariantPtr.h"

#include <gio/gio.h>

#include <fstream>
#include <sstream>

namespace kv::app {

NetworkInterfaceKind interfaceKindOfConnectionType(std::string_view connectionType) {
    // A substring match, so "802-11-wireless" counts as wifi, while the two mobile names below
    // must match in full.
    if (connectionType.find("wireless") != std::string_view::npos)
        return NetworkInterfaceKind::wifi;
    if (connectionType == "gsm" || connectionType == "cdma")
        return NetworkInterfaceKind::cellular;
    return NetworkInterfaceKind::other;
}

std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute) {
    std::istringstream lines{std::string(procNetRoute)};
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags, refCnt, use, metric, mask;
        // A row needs at least eight fields; shorter or blank ones are passed over, and columns
        // after the mask are ignored.
        if (!(fields >> interface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask))
            continue;
        unsigned long flagBits = 0;
        // std::stoul throws when the flags don't start with a hexadecimal number, as with "XY";
        // such a row is skipped instead of ending the search.
        try {
            flagBits = std::stoul(flags, nullptr, 16);
        } catch (...) {
            continue;
        }
        constexpr unsigned long routeUp = 0x1;
        if (destination == "00000000" && mask == "00000000" && (flagBits & routeUp))
            return interface;
    }
    return std::nullopt;
}

NetworkInterfaceKind sysfsInterfaceKind(const std::filesystem::path& sysClassNet,
                                        std::string_view interface) {
    // A name from the route table is a single path component; anything else is not looked up.
    if (interface.empty() || interface == "." || interface == ".." ||
        interface.find('/') != std::string_view::npos)
        return NetworkInterfaceKind::other;
    const std::filesystem::path device = sysClassNet / std::string(interface);
    std::error_code error;
    // With the error_code overload a missing folder reads as false instead of throwing.
    if (std::filesystem::is_directory(device / "wireless", error))
        return NetworkInterfaceKind::wifi;
    // If uevent can't be opened, the loop body never runs and the result is other.
    std::ifstream uevent(device / "uevent");
    std::string line;
    while (std::getline(uevent, line))
        if (line == "DEVTYPE=wwan")
            return NetworkInterfaceKind::cellular;
    return NetworkInterfaceKind::other;
}

std::expected<std::string, std::string>
networkManagerPrimaryConnectionType(const NetworkManagerQuery& query) {
    platform::GErrorSlot busError;
    auto bus = platform::adoptGObject(
        g_bus_get_sync(query.systemBus ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, busError.out()));
    if (!bus)
        return std::unexpected("no bus: " + busError.message());
    platform::GErrorSlot callError;
    // The call takes over the floating tuple made by g_variant_new. With NO_AUTO_START a
    // NetworkManager that isn't running yields an error and is not launched by the question.
    platform::GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.NetworkManager", "PrimaryConnectionType"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, query.timeoutMs, nullptr, callError.out()));
    if (!reply)
        return std::unexpected(callError.message());
    GVariant* boxed = nullptr;
    // Get wraps the property in a variant; "v" unpacks it and hands over a reference that must be
    // released.
    g_variant_get(reply.get(), "(v)", &boxed);
    platform::GVariantPtr value(boxed);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
        return std::unexpected("PrimaryConnectionType is not a text");
    // The text belongs to the variant, so it is copied before value goes away.
    return std::string(g_variant_get_string(value.get(), nullptr));
}

} // namespace kv::app
