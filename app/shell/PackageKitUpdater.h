#pragma once
// Updates through PackageKit over D-Bus (org.freedesktop.PackageKit on the system bus): a check
// refreshes the package lists, asks for the updates of the application's package and, when one is
// offered, installs it (PackageKit checks the repository's signature, so nothing unsigned runs).
// A check can start while the application was installed from its package, the PackageKit service
// can be reached and no check runs.
//
// Main thread only; the D-Bus calls are asynchronous.

#include "app/shell/Updater.h"
#include "platform/core/GObjectPtr.h"

#include <functional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace kv::app {

class PackageKitUpdater final : public Updater {
public:
    struct Options {
        std::string packageName = "kevolta-browser";
        // Reports the outcome of a check ("up to date", "updated to 1.2", or why it failed).
        std::function<void(const std::string&)> report;
    };

    // Whether the package is installed (dpkg's record of it exists).
    static bool installedFromPackage(const std::string& packageName);

    // Null when the package is not installed or the system bus cannot be reached.
    static std::unique_ptr<PackageKitUpdater> create(Options options);
    ~PackageKitUpdater() override;

    void checkForUpdates() override;

private:
    PackageKitUpdater(Options options, platform::GObjectPtr<GDBusConnection> bus);
    void finish(const std::string& outcome);

    Options options_;
    platform::GObjectPtr<GDBusConnection> bus_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kv::app
