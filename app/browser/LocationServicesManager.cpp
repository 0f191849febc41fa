/*
 * Links one page's location requests to the shared consent and the position provider. Permission
 * callbacks queue in waiting_ until their origin is settled, while open watches share a single
 * provider listener whose positions delivered() fans out. Callbacks given to consent and provider
 * hold a weak reference to token_ rather than a bare this, so one that fires after destruction
 * does nothing.
 */
#include "app/browser/LocationServicesManager.h"

#include "app/services/Logger.h"

#include <algorithm>
#include <utility>

namespace kv::app {

LocationServicesManager::LocationServicesManager(platform::LocationProvider& provider,
                                                 LocationConsent& consent, GtkWidget* page)
    : provider_(provider), consent_(consent), page_(page) {}

LocationServicesManager::~LocationServicesManager() {
    // Expired first, so a callback still held by consent or provider, even one fired during the
    // removal below, no longer reaches this object.
    token_.reset();
    if (listener_)
        provider_.removeListener(listener_);
}

void LocationServicesManager::checkPermission(const std::optional<std::string>& origin,
                                              std::function<void(Permission)> done) {
    if (!origin) {
        done(std::unexpected(LocationServicesError::denied));
        return;
    }
    // Worked out before the push; afterwards the new request would find itself and the user would
    // never be asked.
    const bool asked = std::ranges::any_of(waiting_, [&](const Waiter& w) { return w.origin == *origin; });
    waiting_.push_back({*origin, std::move(done)});
    if (asked)
        return;
    std::weak_ptr<LocationServicesManager*> manager = token_;
    // Consent answers within this call when the origin is already decided, so the waiter has to be
    // queued beforehand.
    consent_.ask(*origin, page_, [manager, origin = *origin](LocationConsentAnswer answer) {
        if (auto alive = manager.lock())
            (*alive)->handleAuthorizationChange(origin, answer);
    });
}

void LocationServicesManager::handleAuthorizationChange(const std::string& origin,
                                                        LocationConsentAnswer answer) {
    std::vector<Waiter> answered;
    std::erase_if(waiting_, [&](Waiter& w) {
        if (w.origin != origin)
            return false;
        answered.push_back(std::move(w));
        return true;
    });
    const Permission permission = answer == LocationConsentAnswer::allow
                                      ? Permission()
                                      : Permission(std::unexpected(LocationServicesError::denied));
    // The answered waiters have already left waiting_, so a callback can call checkPermission()
    // again without disturbing this loop.
    for (auto& waiter : answered)
        waiter.done(permission);
}

void LocationServicesManager::currentLocation(std::function<void(std::optional<platform::Location>)> done) {
    std::weak_ptr<LocationServicesManager*> manager = token_;
    provider_.requestLocation([manager, done = std::move(done)](std::optional<platform::Location> location) {
        // When the manager is gone, done is not called at all, not even with an empty location.
        if (manager.lock())
            done(location);
    });
}

void LocationServicesManager::locationUpdates(double id, const std::optional<WebAPILocationMessage::Options>&,
                                              Updates updates) {
    watches_[id] = std::move(updates);
    if (listener_)
        return;
    std::weak_ptr<LocationServicesManager*> manager = token_;
    listener_ = provider_.addListener([manager](const platform::Location& location) {
        if (auto alive = manager.lock())
            (*alive)->delivered(location);
    });
}

void LocationServicesManager::stopLocationUpdates(double id) {
    watches_.erase(id);
    // listener_ becomes 0 before the removal runs, so the next watch registers anew and the
    // destructor does not remove it twice.
    if (watches_.empty() && listener_)
        provider_.removeListener(std::exchange(listener_, 0));
}

void LocationServicesManager::stopAllLocationUpdates() {
    watches_.clear();
    if (listener_)
        provider_.removeListener(std::exchange(listener_, 0));
}

void LocationServicesManager::delivered(const platform::Location& location) {
    Logger::debug("Location did update");
    auto watches = watches_; // a page's answer may clear a watch
    // Walks the copy but checks the live map: if watch 1's callback stops watch 2, watch 2 is
    // skipped. A watch with a new id opened meanwhile waits for the next position.
    for (auto& [id, updates] : watches)
        if (watches_.contains(id))
            updates(location);
}

} // namespace kv::app
