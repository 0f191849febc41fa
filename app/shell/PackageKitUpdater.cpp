/*
 * Runs an update check as a chain of three D-Bus transactions: RefreshCache, then GetUpdates, then
 * UpdatePackages with the ids that belong to the application's package. Each step starts from the
 * finished callback of the one before, so an error or an empty list ends the chain early through
 * finish. A transaction collects package ids and error text from signals and hands itself to its
 * callback at "Finished". The updater and its transactions have separate lifetimes: callbacks hold
 * a weak reference to alive_ and stop once it has expired.
 */
#include "app/shell/PackageKitUpdater.h"

#include "app/services/Logger.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace kv::app {

namespace {

// Serves as the bus name and also as the interface that offers CreateTransaction.
constexpr const char* service = "org.freedesktop.PackageKit";
constexpr const char* transactionInterface = "org.freedesktop.PackageKit.Transaction";
// Bit fields of PackageKit's enumerations: filter "none", transaction flag "only trusted".
constexpr guint64 filterNone = guint64(1) << 1;
constexpr guint64 onlyTrusted = guint64(1) << 1;

// One PackageKit transaction: created, given one method call, followed until "Finished". Keeps
// itself alive until then; the callbacks see whether the updater is still there.
struct Transaction : std::enable_shared_from_this<Transaction> {
    GDBusConnection* bus = nullptr;
    std::string path;
    std::vector<std::string> packages; // package ids announced by "Package"
    std::string error;
    guint subscription = 0;
    std::function<void(Transaction&)> finished;
    // A deliberate cycle: no other owner remains while signals are awaited, so moving this out is
    // what lets the transaction be destroyed.
    std::shared_ptr<Transaction> self;

    ~Transaction() {
        if (subscription)
            g_dbus_connection_signal_unsubscribe(bus, subscription);
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                         GVariant* parameters, gpointer data) {
        auto* transaction = static_cast<Transaction*>(data);
        const std::string signal = name;
        if (signal == "Package") {
            guint32 info = 0;
            const gchar* id = nullptr;
            const gchar* summary = nullptr;
            g_variant_get(parameters, "(u&s&s)", &info, &id, &summary);
            // The "&s" strings belong to the signal's parameters, so the id is copied here.
            transaction->packages.emplace_back(id ? id : "");
        } else if (signal == "ErrorCode") {
            guint32 code = 0;
            const gchar* details = nullptr;
            g_variant_get(parameters, "(u&s)", &code, &details);
            // Only recorded: the callback still waits for "Finished" and tells failure from
            // success by whether error is empty.
            transaction->error = details ? details : "failed";
        } else if (signal == "Finished") {
            // The local owner keeps the transaction alive through its callback; leaving this block
            // then destroys it, which also ends the subscription.
            auto keep = std::move(transaction->self);
            if (keep->finished)
                keep->finished(*keep);
        }
    }

    // Creates the transaction, then calls method with arguments on it.
    static void start(GDBusConnection* bus, std::string method, GVariant* arguments,
                      std::function<void(Transaction&)> finished) {
        auto transaction = std::make_shared<Transaction>();
        transaction->bus = bus;
        transaction->finished = std::move(finished);
        transaction->self = transaction;
        // Carries the second call's method and arguments across the wait for CreateTransaction's
        // reply.
        struct Call {
            std::shared_ptr<Transaction> transaction;
            std::string method;
            GVariant* arguments;
        };
        g_dbus_connection_call(
            bus, service, "/org/freedesktop/PackageKit", service, "CreateTransaction", nullptr,
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                platform::GErrorSlot error;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
                auto& transaction = *call->transaction;
                if (!reply) {
                    g_variant_unref(call->arguments);
                    transaction.error = error ? error.message() : "no transaction";
                    // With no transaction path there will be no "Finished" signal, so the callback
                    // is run from here.
                    auto keep = std::move(transaction.self);
                    keep->finished(*keep);
                    return;
                }
                const gchar* path = nullptr;
                g_variant_get(reply, "(&o)", &path);
                // Copied before the reply is released, because "&o" only borrows the string.
                transaction.path = path;
                g_variant_unref(reply);
                // Subscribed before the method is called, so that no early signal is missed. The
                // path restricts it to this transaction, as other programs' transactions use the
                // same service and interface.
                transaction.subscription = g_dbus_connection_signal_subscribe(
                    transaction.bus, service, transactionInterface, nullptr, transaction.path.c_str(),
                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Transaction::onSignal, &transaction, nullptr);
                g_dbus_connection_call(transaction.bus, service, transaction.path.c_str(),
                                       transactionInterface, call->method.c_str(), call->arguments, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            },
            new Call{transaction, std::move(method), g_variant_ref_sink(arguments)});
    }
};

} // namespace

bool PackageKitUpdater::installedFromPackage(const std::string& packageName) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as not installed instead of throwing.
    return std::filesystem::exists("/var/lib/dpkg/info/" + packageName + ".list", ec);
}

std::unique_ptr<PackageKitUpdater> PackageKitUpdater::create(Options options) {
    // Tested first, so a copy not installed from the package never connects to the bus.
    if (!installedFromPackage(options.packageName))
        return nullptr;
    platform::GErrorSlot error;
    auto bus = platform::adoptGObject(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
    if (!bus)
        return nullptr;
    return std::unique_ptr<PackageKitUpdater>(new PackageKitUpdater(std::move(options), std::move(bus)));
}

PackageKitUpdater::PackageKitUpdater(Options options, platform::GObjectPtr<GDBusConnection> bus)
    : options_(std::move(options)), bus_(std::move(bus)) {
    canCheckForUpdates.set(true);
}

// Does not cancel a running transaction: an install already begun goes on, while a refresh or
// listing still pending starts no further step.
PackageKitUpdater::~PackageKitUpdater() {
    *alive_ = false;
}

void PackageKitUpdater::checkForUpdates() {
    if (!canCheckForUpdates.get())
        return;
    // Cleared before the first asynchronous call, so a second request during the check returns at
    // once; finish sets it again.
    canCheckForUpdates.set(false);
    Logger::info("checking for updates of", options_.packageName);
    std::weak_ptr<bool> alive = alive_;
    GDBusConnection* bus = bus_.get();
    // Package ids have the form name;version;architecture;data. With the semicolon,
    // "kevolta-browser;" matches "kevolta-browser;1.2;amd64;repo" but not
    // "kevolta-browser-data;1.2;amd64;repo".
    const std::string prefix = options_.packageName + ";";
    // FALSE means not forced: PackageKit may keep lists it still considers current.
    Transaction::start(bus, "RefreshCache", g_variant_new("(b)", FALSE), [=, this](Transaction& refreshed) {
        if (alive.expired())
            return;
        if (!refreshed.error.empty())
            return finish("update check failed: " + refreshed.error);
        Transaction::start(
            bus, "GetUpdates", g_variant_new("(t)", filterNone), [=, this](Transaction& listed) {
                if (alive.expired())
                    return;
                if (!listed.error.empty())
                    return finish("update check failed: " + listed.error);
                // These pointers borrow from listed.packages, which lasts as long as this
                // callback; g_variant_new_strv copies the strings below.
                std::vector<const gchar*> ours;
                for (const auto& id : listed.packages)
                    if (id.starts_with(prefix))
                        ours.push_back(id.c_str());
                if (ours.empty())
                    return finish("up to date");
                // Copied because the listing transaction is gone by the time the install finishes.
                const std::string offered = ours.front();
                GVariant* ids = g_variant_new_strv(ours.data(), gssize(ours.size()));
                Transaction::start(bus, "UpdatePackages", g_variant_new("(t@as)", onlyTrusted, ids),
                                   [=, this](Transaction& installed) {
                                       if (alive.expired())
                                           return;
                                       finish(installed.error.empty() ? "updated to " + offered
                                                                      : "update failed: " + installed.error);
                                   });
            });
    });
}

void PackageKitUpdater::finish(const std::string& outcome) {
    Logger::info(outcome);
    // Set before the report, so that a report handler can start another check straight away.
    canCheckForUpdates.set(true);
    if (options_.report)
        options_.report(outcome);
}

} // namespace kv::app
