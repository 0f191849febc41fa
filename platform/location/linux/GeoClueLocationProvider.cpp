/*
 * Turns GeoClue's asynchronous D-Bus conversation into calls to listeners and waiting requests.
 * start asks for a client, clientMade configures and starts it, and each LocationUpdated signal
 * leads through locationUpdated to positionRead, which hands out the position. state_ keeps a
 * second client from being started, and wanted decides when the client may stop. Callbacks that
 * can outlive the provider hold a weak reference to token_ and do nothing once it is gone.
 */
#include "platform/location/linux/GeoClueLocationProvider.h"

#include <gio/gio.h>

#include <utility>

namespace kv::platform {
namespace {

constexpr const char* service = "org.freedesktop.GeoClue2";
constexpr const char* managerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* managerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* clientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* locationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr unsigned exactAccuracy = 8;
constexpr int callTimeoutMs = 5000;

// The default also applies when the property exists with a type other than double.
double number(GVariant* properties, const char* key, double otherwise) {
    double value = otherwise;
    return g_variant_lookup(properties, key, "d", &value) ? value : otherwise;
}

} // namespace

// Travels with one pending bus call and is freed when that call finishes. done receives null if
// the call failed or timed out, and it must not keep the reply, which is released right after.
struct GeoClueLocationProvider::Call {
    std::weak_ptr<GeoClueLocationProvider*> provider;
    std::function<void(GVariant*)> done;

    static void finished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        // The call is finished even when the provider is gone, because the reply still has to be
        // collected and released.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (call->provider.lock() && call->done)
            call->done(reply);
        if (reply)
            g_variant_unref(reply);
    }
};

GeoClueLocationProvider::GeoClueLocationProvider(GeoClueOptions options)
    : options_(std::move(options)), token_(std::make_shared<GeoClueLocationProvider*>(this)) {}

GeoClueLocationProvider::~GeoClueLocationProvider() {
    // Goes first, so that replies and signals arriving later find no provider. Requests still
    // waiting are dropped without an answer.
    token_.reset();
    if (firstFixTimer_)
        g_source_remove(firstFixTimer_);
    waiting_.clear();
    listeners_.clear();
    // For a running client this also clears signal_, which leaves the unsubscribe below to a
    // client that is still starting.
    stop();
    // A client still starting is left to the service, which ends it with our connection's name.
    if (signal_)
        g_dbus_connection_signal_unsubscribe(bus_.get(), signal_);
}

// The listener hears the next position, not the last known one. It stays registered if starting
// fails, and a later addListener or requestLocation tries again.
LocationProvider::ListenerId GeoClueLocationProvider::addListener(Listener listener) {
    listeners_[++next_] = std::move(listener);
    start();
    return next_;
}

void GeoClueLocationProvider::removeListener(ListenerId id) {
    listeners_.erase(id);
    if (!wanted())
        stop();
}

void GeoClueLocationProvider::requestLocation(Answer answer) {
    // A known position is given at once, whatever its age, without starting the service.
    if (last_) {
        answer(last_);
        return;
    }
    // Queued before start, which may fail at once when there is no bus and then answers everything
    // in the queue.
    waiting_.push_back(std::move(answer));
    // Waiting requests share one timer: with a 10 second limit, a request that joins after 4
    // seconds waits at most 6.
    if (!firstFixTimer_) {
        auto* provider = new std::weak_ptr<GeoClueLocationProvider*>(token_);
        firstFixTimer_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(options_.firstFixTimeout.count()),
            [](gpointer data) -> gboolean {
                // The id is cleared before the answers run, since this source is ending and an
                // answer that makes a new request needs a timer of its own.
                if (auto alive = static_cast<std::weak_ptr<GeoClueLocationProvider*>*>(data)->lock()) {
                    (*alive)->firstFixTimer_ = 0;
                    (*alive)->answerWaiting(std::nullopt);
                    if (!(*alive)->wanted())
                        (*alive)->stop();
                }
                return G_SOURCE_REMOVE;
            },
            provider,
            [](gpointer data) { delete static_cast<std::weak_ptr<GeoClueLocationProvider*>*>(data); });
    }
    start();
}

Location GeoClueLocationProvider::locationFromProperties(GVariant* properties) {
    Location location;
    location.latitude = number(properties, "Latitude", 0);
    location.longitude = number(properties, "Longitude", 0);
    location.horizontalAccuracy = number(properties, "Accuracy", -1);
    // The service marks an unknown altitude with the lowest double and gives no vertical accuracy,
    // so a reported altitude comes without one.
    const double altitude = number(properties, "Altitude", -G_MAXDOUBLE);
    // A missing altitude takes the same path as the service's own marker: both end as 0, with
    // verticalAccuracy left at -1.
    location.altitude = altitude > -G_MAXDOUBLE ? altitude : 0;
    location.speed = number(properties, "Speed", -1);
    location.course = number(properties, "Heading", -1);
    return location;
}

void GeoClueLocationProvider::start() {
    if (state_ != State::stopped)
        return;
    if (!bus_) {
        // A bus from the options is borrowed, so a reference is added; g_bus_get_sync already
        // returns one of ours. The connection is kept for later starts.
        bus_ = options_.bus ? retainGObject(options_.bus)
                            : adoptGObject(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
        if (!bus_) {
            failed();
            return;
        }
    }
    // Set before the call goes out, so that another listener or request arriving meanwhile does
    // not ask for a second client.
    state_ = State::starting;
    callService(managerPath, managerInterface, "GetClient", nullptr,
                [this](GVariant* reply) { clientMade(reply); });
}

void GeoClueLocationProvider::clientMade(GVariant* reply) {
    if (!reply) {
        failed();
        return;
    }
    const char* path = nullptr;
    // path points into the reply, which is released after this callback, so client_ takes a copy.
    g_variant_get(reply, "(&o)", &path);
    client_ = path;
    auto* provider = new std::weak_ptr<GeoClueLocationProvider*>(token_);
    // Subscribed before Start is called, or the first update could be missed.
    signal_ = g_dbus_connection_signal_subscribe(
        bus_.get(), service, clientInterface, "LocationUpdated", client_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           gpointer data) {
            const char* newPath = nullptr;
            // The signal carries the old and the new location path; the old one is skipped.
            g_variant_get(parameters, "(&o&o)", nullptr, &newPath);
            if (auto alive = static_cast<std::weak_ptr<GeoClueLocationProvider*>*>(data)->lock())
                (*alive)->locationUpdated(newPath);
        },
        provider, [](gpointer data) { delete static_cast<std::weak_ptr<GeoClueLocationProvider*>*>(data); });
    auto set = [this](const char* name, GVariant* value, std::function<void(GVariant*)> then) {
        callService(client_, propertiesInterface, "Set", g_variant_new("(ssv)", clientInterface, name, value),
                    std::move(then));
    };
    set("DesktopId", g_variant_new_string(options_.desktopId.c_str()), [this, set](GVariant* done) {
        if (!done)
            return failed();
        set("RequestedAccuracyLevel", g_variant_new_uint32(exactAccuracy), [this](GVariant* done) {
            if (!done)
                return failed();
            callService(client_, clientInterface, "Start", nullptr, [this](GVariant* started) {
                if (!started)
                    return failed();
                state_ = State::running;
                // The last listener may have left during the start, when stop does nothing, so the
                // check is made up here.
                if (!wanted())
                    stop();
            });
        });
    });
}

// The signal names only an object, so its properties are fetched separately. If that fails the
// update is skipped and the client goes on running.
void GeoClueLocationProvider::locationUpdated(const std::string& path) {
    callService(path, propertiesInterface, "GetAll", g_variant_new("(s)", locationInterface),
                [this](GVariant* reply) {
                    if (!reply)
                        return;
                    GVariant* properties = g_variant_get_child_value(reply, 0);
                    positionRead(properties);
                    g_variant_unref(properties);
                });
}

void GeoClueLocationProvider::positionRead(GVariant* properties) {
    const auto location = locationFromProperties(properties);
    // Stored before anyone is called, so a request made from within an answer gets this position
    // directly.
    last_ = location;
    answerWaiting(location);
    auto listeners = listeners_; // a listener may remove itself or others
    for (auto& [id, listener] : listeners)
        if (listeners_.contains(id))
            listener(location);
    // A client started just for a request ends here, after its first fix.
    if (!wanted())
        stop();
}

void GeoClueLocationProvider::answerWaiting(std::optional<Location> location) {
    if (firstFixTimer_ && location) {
        g_source_remove(firstFixTimer_);
        firstFixTimer_ = 0;
    }
    // The queue is swapped out first, because an answer may call requestLocation and add to
    // waiting_ during the loop.
    for (auto& answer : std::exchange(waiting_, {}))
        answer(location);
}

void GeoClueLocationProvider::failed() {
    if (signal_)
        g_dbus_connection_signal_unsubscribe(bus_.get(), signal_);
    signal_ = 0;
    client_.clear();
    // The state is reset before the answers run, so that a request made from one of them can start
    // anew.
    state_ = State::stopped;
    answerWaiting(std::nullopt);
}

void GeoClueLocationProvider::stop() {
    if (state_ != State::running)
        return; // a client still starting stops once its start is answered
    // Nobody waits for the reply to Stop; the provider counts as stopped from here on.
    g_dbus_connection_call(bus_.get(), service, client_.c_str(), clientInterface, "Stop", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr, nullptr);
    g_dbus_connection_signal_unsubscribe(bus_.get(), signal_);
    signal_ = 0;
    client_.clear();
    state_ = State::stopped;
}

// A null reply type accepts any reply, so each done callback has to know the shape of its own.
void GeoClueLocationProvider::callService(const std::string& path, const char* interface, const char* method,
                                          GVariant* parameters, std::function<void(GVariant*)> done) {
    g_dbus_connection_call(bus_.get(), service, path.c_str(), interface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, Call::finished,
                           new Call{token_, std::move(done)});
}

} // namespace kv::platform
