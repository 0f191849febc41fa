#pragma once
// Asks the app-version service for the newest released version: once when made, then every interval
// (a day) on the GLib main context it was made on. The answer reaches onLatestVersion on the main
// actor (the program stores it in the agent settings' latestVersion); failures change nothing.
//
// Configuration: setting "app.version.url" (the service's address), secret "app.version.token" (its
// bearer token). Without them no request is made and the missing entry is logged by name.

#include "llm/Configuration.h"
#include "platform/core/WorkQueue.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// The version of a reply whose "status" is "success" and whose "version" is a text, whatever the HTTP
// status; absent otherwise.
std::optional<std::string> latestVersionFromReply(std::string_view body);

class VersionChecker {
public:
    struct Options {
        llm::Configuration configuration;
        // Called on the main actor with each version announced.
        std::function<void(const std::string&)> onLatestVersion;
        // "device_version" (deviceVersion() of AppVersion.h when absent).
        std::optional<std::string> deviceVersion;
        std::chrono::seconds interval{86400};
    };

    // Must be made, and destroyed, on the thread that runs the default GLib main context.
    explicit VersionChecker(Options options);
    ~VersionChecker();
    VersionChecker(const VersionChecker&) = delete;
    VersionChecker& operator=(const VersionChecker&) = delete;

    // Sends one request on the checker's worker and returns at once.
    void checkVersion();
    // Waits until the requests sent so far have been answered (their results may still be on their
    // way to the main actor).
    void waitIdle();

private:
    void check() const;

    Options options_;
    std::string deviceVersion_;
    unsigned timer_ = 0;
    platform::WorkQueue worker_;
};

} // namespace kv::app
