#pragma once
// Positions from the desktop's location service (GeoClue 2 on the system bus). One service client
// runs while listeners are registered or a request waits for a first fix; a request with no known
// position starts it and gets the first fix, or none when none comes in time.
// Main thread only: the bus's replies and signals arrive on the default main context.

#include "platform/core/GObjectPtr.h"
#include "platform/location/LocationProvider.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace kv::platform {

struct GeoClueOptions {
    // The bus the service is on; the system bus when null.
    GDBusConnection* bus = nullptr;
    // The program's desktop entry id, which the service requires of every client.
    std::string desktopId;
    // How long a request without a known position waits for the first fix.
    std::chrono::milliseconds firstFixTimeout{std::chrono::seconds(10)};
};

class GeoClueLocationProvider final : public LocationProvider {
public:
    explicit GeoClueLocationProvider(GeoClueOptions options);
    ~GeoClueLocationProvider() override;
    GeoClueLocationProvider(const GeoClueLocationProvider&) = delete;
    GeoClueLocationProvider& operator=(const GeoClueLocationProvider&) = delete;

    ListenerId addListener(Listener listener) override;
    void removeListener(ListenerId id) override;
    void requestLocation(Answer answer) override;

    // The service's Location object's properties (a{sv}) as a position.
    static Location locationFromProperties(GVariant* properties);

private:
    enum class State { stopped, starting, running };
    struct Call;

    bool wanted() const { return !listeners_.empty() || !waiting_.empty(); }
    void start();
    void stop();
    void clientMade(GVariant* reply);
    void locationUpdated(const std::string& path);
    void positionRead(GVariant* properties);
    void answerWaiting(std::optional<Location> location);
    void failed();
    void callService(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                     std::function<void(GVariant*)> done);

    GeoClueOptions options_;
    GObjectPtr<GDBusConnection> bus_;
    std::shared_ptr<GeoClueLocationProvider*> token_;
    State state_ = State::stopped;
    std::string client_;
    unsigned signal_ = 0;
    unsigned firstFixTimer_ = 0;
    std::optional<Location> last_;
    std::map<ListenerId, Listener> listeners_;
    ListenerId next_ = 0;
    std::vector<Answer> waiting_;
};

} // namespace kv::platform
