/*
 * Checks the three functions that need no D-Bus: the mapping of type names, the search for the
 * default route, and the sysfs lookup. The first two run on literal text, the third on a folder
 * tree built in a temporary directory, so the machine's own network has no influence on the
 * results.
 */
#include "app/services/NetworkInterfaceKind.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv::app {
namespace {

using Kind = NetworkInterfaceKind;

TEST(NetworkInterfaceKind, NetworkManagerConnectionTypes) {
    struct Case {
        const char* type;
        Kind expected;
    };
    // The mesh type starts with "802-11" yet expects other, because only the word "wireless" makes
    // a type wifi.
    const Case cases[] = {
        {"802-11-wireless", Kind::wifi}, {"802-11-olpc-mesh", Kind::other},
        {"gsm", Kind::cellular},         {"cdma", Kind::cellular},
        {"802-3-ethernet", Kind::other}, {"vpn", Kind::other},
        {"bluetooth", Kind::other},      {"", Kind::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(interfaceKindOfConnectionType(c.type), c.expected) << c.type;
}

TEST(NetworkInterfaceKind, DefaultRouteInterfaceFromTheRouteTable) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char* name;
        std::string rows;
        std::optional<std::string> expected;
    };
    // In the down case flags 0002 lack bit 1, so the search goes on to wwan0 with 0003. The
    // garbled rows fail in different ways: two fields only, an empty line, and eight fields whose
    // flags "XY" are not hexadecimal.
    const Case cases[] = {
        {"one default route",
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         "eth0"},
        {"the default route below a subnet route",
         "wlp2s0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
         "wlp2s0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "wlp2s0"},
        {"a default route that is down is skipped",
         "eth0\t00000000\t0100A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
         "wwan0\t00000000\t0100A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n",
         "wwan0"},
        {"only subnet routes", "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         std::nullopt},
        {"garbled lines", "eth0 garbage\n\n\tzz\t00000000\t0\tXY\t0\t0\t0\t00000000\n", std::nullopt},
        {"empty table", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultRouteInterface(header + c.rows), c.expected) << c.name;
    // Here even the title line is missing, unlike the "empty table" case, which still has its
    // header.
    EXPECT_EQ(defaultRouteInterface(""), std::nullopt);
}

TEST(NetworkInterfaceKind, SysfsTellsWifiFromWwanFromWired) {
    test::TempDir sys;
    std::filesystem::create_directories(sys / "wlan0" / "wireless");
    std::filesystem::create_directories(sys / "wwan0");
    std::ofstream(sys / "wwan0" / "uevent") << "DEVTYPE=wwan\nINTERFACE=wwan0\nIFINDEX=4\n";
    std::filesystem::create_directories(sys / "eth0");
    std::ofstream(sys / "eth0" / "uevent") << "INTERFACE=eth0\nIFINDEX=2\n";
    // This folder lies directly in the root so that an empty name would find root/wireless and
    // come out as wifi if the function did not turn it away first.
    std::filesystem::create_directories(sys / "wireless");
    struct Case {
        const char* interface;
        Kind expected;
    };
    const Case cases[] = {
        {"wlan0", Kind::wifi},
        {"wwan0", Kind::cellular},
        {"eth0", Kind::other},
        {"missing", Kind::other},
        // Names that would leave the folder are not looked up.
        {"..", Kind::other},
        {"", Kind::other},
        {"../wlan0", Kind::other},
    };
    // The message prints the interface name, which tells the table's rows apart when one fails.
    for (const auto& c : cases)
        EXPECT_EQ(sysfsInterfaceKind(sys.path(), c.interface), c.expected) << c.interface;
}

} // namespace
} // namespace kv::app
