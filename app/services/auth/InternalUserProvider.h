#pragma once
// Whether the signed-in user is one of the internal users, for code that cannot reach the sign-in
// manager (the admin setting readers, which any thread calls). The sign-in manager installs the one
// provider for as long as it lives; without a provider nobody is internal.
//
// The provider is called on whatever thread asks, so it must be safe from any thread.

#include <functional>
#include <memory>

namespace kv::app {

using InternalUserProvider = std::function<bool()>;

// Keeps a provider installed while it lives; destroying or resetting it removes the provider (a call
// already under way finishes first).
class InternalUserProviderInstallation {
public:
    InternalUserProviderInstallation() = default;
    InternalUserProviderInstallation(InternalUserProviderInstallation&& other) noexcept;
    InternalUserProviderInstallation& operator=(InternalUserProviderInstallation&& other) noexcept;
    ~InternalUserProviderInstallation();
    void reset();

    struct Slot;

private:
    friend InternalUserProviderInstallation installInternalUserProvider(InternalUserProvider);
    explicit InternalUserProviderInstallation(std::shared_ptr<const Slot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<const Slot> slot_;
};

// Replaces any provider installed before.
[[nodiscard]] InternalUserProviderInstallation installInternalUserProvider(InternalUserProvider provider);

// The installed provider's answer; false without one. Safe from any thread.
bool isInternalUserSignedIn();

} // namespace kv::app
