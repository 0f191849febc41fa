#pragma once
// One web view's access to the user's position: the permission requests waiting for the user's
// decision about their page's origin, and the page's watches, each fed every position the provider
// reports while it is open. The provider runs from the first open watch until the last is cleared.
// Main thread only: requests, decisions and positions all arrive on the main loop, one at a time.

#include "app/browser/LocationConsent.h"
#include "app/browser/LocationServicesError.h"
#include "app/browser/WebAPILocationMessage.h"
#include "platform/location/LocationProvider.h"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kv::app {

class LocationServicesManager {
public:
    using Permission = std::expected<void, LocationServicesError>;
    using Updates = std::function<void(const platform::Location&)>;

    // provider and consent outlive the manager; page (may be null) places the consent question.
    LocationServicesManager(platform::LocationProvider& provider, LocationConsent& consent, GtkWidget* page);
    ~LocationServicesManager();
    LocationServicesManager(const LocationServicesManager&) = delete;
    LocationServicesManager& operator=(const LocationServicesManager&) = delete;

    // Whether pages of origin may have the position; asks the user when the origin is undecided,
    // and every request waiting on that origin gets the decision. No origin: denied.
    void checkPermission(const std::optional<std::string>& origin, std::function<void(Permission)> done);
    // The user's decision about origin reaches every request waiting on it.
    void handleAuthorizationChange(const std::string& origin, LocationConsentAnswer answer);
    // The last known position, none when there is none.
    void currentLocation(std::function<void(std::optional<platform::Location>)> done);
    // Opens watch id (replacing one of the same id): updates gets every position until it is stopped.
    void locationUpdates(double id, const std::optional<WebAPILocationMessage::Options>& options,
                         Updates updates);
    void stopLocationUpdates(double id);
    // Closes every watch (the page that opened them went).
    void stopAllLocationUpdates();

    bool isWatching(double id) const { return watches_.contains(id); }
    std::size_t waitingRequests() const { return waiting_.size(); }

private:
    struct Waiter {
        std::string origin;
        std::function<void(Permission)> done;
    };
    void delivered(const platform::Location& location);

    platform::LocationProvider& provider_;
    LocationConsent& consent_;
    GtkWidget* page_;
    std::vector<Waiter> waiting_;
    std::map<double, Updates> watches_;
    platform::LocationProvider::ListenerId listener_ = 0;
    std::shared_ptr<LocationServicesManager*> token_ = std::make_shared<LocationServicesManager*>(this);
};

} // namespace kv::app
