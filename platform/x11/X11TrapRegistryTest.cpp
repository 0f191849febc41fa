// gtest comes before the X headers: X.h defines None as a macro.
#include <gtest/gtest.h>

#include "platform/x11/X11TrapRegistry.h"

#include <X11/X.h>

#include <string>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

int displayA = 0, displayB = 0; // stand-ins: the registry only compares the addresses

// One trap on displayA for the requests from serial 100 on; which errors it takes.
TEST(X11TrapRegistryTest, TakesOnlyErrorsOfItsConnectionSerialsAndKinds) {
    struct Case {
        std::string name;
        X11Errors takes;
        const void* display;
        unsigned long serial;
        unsigned char code;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"its own failed request", X11Errors::any, &displayA, 100, BadWindow, true},
        {"a later request", X11Errors::any, &displayA, 5000, BadAlloc, true},
        {"a request made before it opened", X11Errors::any, &displayA, 99, BadWindow, false},
        {"another connection", X11Errors::any, &displayB, 100, BadWindow, false},
        {"a vanished window", X11Errors::ofVanishedWindows, &displayA, 120, BadWindow, true},
        {"a vanished drawable", X11Errors::ofVanishedWindows, &displayA, 120, BadDrawable, true},
        {"a mismatch on a vanished window", X11Errors::ofVanishedWindows, &displayA, 120, BadMatch, true},
        {"an allocation failure is not a vanished window", X11Errors::ofVanishedWindows, &displayA, 120,
         BadAlloc, false},
        {"a bad atom is not a vanished window", X11Errors::ofVanishedWindows, &displayA, 120, BadAtom, false},
    };
    for (const auto& c : cases) {
        X11TrapRegistry registry;
        auto trap = registry.open(&displayA, 100, c.takes);
        EXPECT_EQ(registry.claim(c.display, c.serial, c.code), c.taken) << c.name;
        EXPECT_EQ(registry.firstError(trap).has_value(), c.taken) << c.name;
    }
}

TEST(X11TrapRegistryTest, KeepsTheFirstErrorOfATrap) {
    X11TrapRegistry registry;
    auto trap = registry.open(&displayA, 1, X11Errors::any);
    EXPECT_FALSE(registry.firstError(trap));
    registry.claim(&displayA, 2, BadWindow);
    registry.claim(&displayA, 3, BadAtom);
    EXPECT_EQ(registry.firstError(trap), BadWindow);
}

// A trap opened inside another on the same connection: both see the inner requests' errors, only the
// outer sees the ones before the inner opened, and a closed trap takes nothing.
TEST(X11TrapRegistryTest, NestedTrapsOnOneConnection) {
    X11TrapRegistry registry;
    auto outer = registry.open(&displayA, 10, X11Errors::any);
    auto inner = registry.open(&displayA, 20, X11Errors::ofVanishedWindows);
    EXPECT_TRUE(registry.claim(&displayA, 15, BadAlloc));
    EXPECT_EQ(registry.firstError(outer), BadAlloc);
    EXPECT_FALSE(registry.firstError(inner));
    EXPECT_TRUE(registry.claim(&displayA, 25, BadWindow));
    EXPECT_EQ(registry.firstError(inner), BadWindow);
    registry.close(inner);
    registry.close(outer);
    EXPECT_FALSE(registry.claim(&displayA, 30, BadWindow));
    EXPECT_FALSE(registry.firstError(outer));
}

// Traps of two connections opened and closed from two threads keep apart.
TEST(X11TrapRegistryTest, TrapsOfTwoThreadsKeepApart) {
    X11TrapRegistry registry;
    auto work = [&](const void* display, unsigned char code, int& mixed) {
        for (unsigned long serial = 1; serial <= 2000; ++serial) {
            auto trap = registry.open(display, serial, X11Errors::any);
            registry.claim(display, serial, code);
            if (registry.firstError(trap) != code)
                ++mixed;
            registry.close(trap);
        }
    };
    int mixedA = 0, mixedB = 0;
    {
        std::jthread a([&] { work(&displayA, BadWindow, mixedA); });
        std::jthread b([&] { work(&displayB, BadAtom, mixedB); });
    }
    EXPECT_EQ(mixedA, 0);
    EXPECT_EQ(mixedB, 0);
}

} // namespace
} // namespace kv::platform
