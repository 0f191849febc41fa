#pragma once
// Desktop-tier tests need the session that scripts/with-desktop starts: an X display, a D-Bus
// session bus and the AT-SPI bus. Under CI a missing piece is a failure, never a skip.

#include <gtest/gtest.h>

#include <string>

namespace kv::test {

// Empty when the display, the session bus and the accessibility bus are all there; otherwise what is missing.
std::string missingDesktopPieces();

bool runningInCi();

} // namespace kv::test

// Use at the top of every desktop-tier test body.
#define KV_REQUIRE_DESKTOP()                                                                                 \
    do {                                                                                                     \
        const std::string kvMissing = ::kv::test::missingDesktopPieces();                                    \
        if (!kvMissing.empty()) {                                                                            \
            if (::kv::test::runningInCi())                                                                   \
                FAIL() << "desktop session incomplete under CI: " << kvMissing;                              \
            else                                                                                             \
                GTEST_SKIP() << "no desktop session (" << kvMissing                                          \
                             << "); run through scripts/with-desktop";                                       \
        }                                                                                                    \
    } while (0)
