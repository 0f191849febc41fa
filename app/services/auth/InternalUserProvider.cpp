/*
 * Holds the one provider of the process behind a reader-writer lock. Installing puts a new slot in
 * place and returns an object that shares it; resetting that object clears the place only if it
 * still holds the same slot. A question keeps the shared lock during the whole provider call, so a
 * provider must not install or reset one from inside its own call: that would wait for the lock
 * its thread already holds.
 */
#include "app/services/auth/InternalUserProvider.h"

#include <mutex>
#include <shared_mutex>

namespace kv::app {

struct InternalUserProviderInstallation::Slot {
    InternalUserProvider provider;
};

namespace {

// Calls hold the lock shared, so removing a provider waits for the calls under way.
std::shared_mutex slotMutex;
std::shared_ptr<const InternalUserProviderInstallation::Slot> installedSlot;

} // namespace

InternalUserProviderInstallation installInternalUserProvider(InternalUserProvider provider) {
    auto slot = std::make_shared<const InternalUserProviderInstallation::Slot>(
        InternalUserProviderInstallation::Slot{std::move(provider)});
    std::unique_lock lock(slotMutex);
    installedSlot = slot;
    return InternalUserProviderInstallation(std::move(slot));
}

InternalUserProviderInstallation::InternalUserProviderInstallation(
    InternalUserProviderInstallation&& other) noexcept
    : slot_(std::move(other.slot_)) {}

InternalUserProviderInstallation&
InternalUserProviderInstallation::operator=(InternalUserProviderInstallation&& other) noexcept {
    if (this != &other) {
        // Removes the provider held so far before taking over the other one; otherwise its slot
        // would stay installed with no owner to remove it.
        reset();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

InternalUserProviderInstallation::~InternalUserProviderInstallation() {
    reset();
}

void InternalUserProviderInstallation::reset() {
    if (!slot_)
        return;
    std::unique_lock lock(slotMutex);
    // A later installation replaced this one: leave it in place.
    if (installedSlot == slot_)
        installedSlot.reset();
    slot_.reset();
}

bool isInternalUserSignedIn() {
    std::shared_lock lock(slotMutex);
    // Checks for a slot, then for a callable in it: an empty std::function can be installed and
    // would throw when called, but here counts as false.
    return installedSlot && installedSlot->provider && installedSlot->provider();
}

} // namespace kv::app
