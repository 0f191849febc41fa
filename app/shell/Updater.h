#pragma once
// The application's software update: whether a check can start now, and a user-initiated check
// with its own interface. PackageKitUpdater serves installs from the Debian package;
// DisabledUpdater every other build (it never allows a check).
//
// Main thread only.

#include "platform/core/Published.h"

#include <memory>

namespace kv::app {

class Updater {
public:
    virtual ~Updater() = default;
    platform::Published<bool> canCheckForUpdates{false};
    // Starts a check; does nothing while canCheckForUpdates is false.
    virtual void checkForUpdates() = 0;
};

class DisabledUpdater final : public Updater {
public:
    void checkForUpdates() override {}
};

} // namespace kv::app
