/*
 * Brings the whole back end up in start() and keeps all it made in one Parts object until
 * destruction. The data folder is closed to others first; then the signing key is loaded and its
 * public half written out, the store opened, and last the routes are built and the server bound.
 * The routes refer to the key, the store, the model and the prompts that Parts owns, so Parts
 * stays at one heap address and is handed over whole. A step that fails returns its error, and the
 * parts made so far clean up through their own destructors.
 */
#include "backend/LocalBackend.h"

#include "backend/auth/PrivateFile.h"
#include "backend/auth/RandomToken.h"
#include "backend/auth/SignInTickets.h"
#include "backend/auth/SigningKey.h"
#include "backend/core/HttpServer.h"
#include "backend/model/ModelSource.h"
#include "backend/model/PromptLibrary.h"
#include "backend/routes/DataRoutes.h"
#include "backend/routes/ModelRoutes.h"
#include "backend/routes/SignInRoutes.h"
#include "backend/routes/SitePageRoutes.h"
#include "backend/store/Store.h"

#include <glib.h>

namespace kv::backend {
namespace {

constexpr const char* publicKeysFileName = "token-keys.json";
// Knowledge entries handed to a planner with its task.
constexpr std::size_t knowledgeLimit = 5;
// Tries at a free port (another program can take the one found before the server binds it).
constexpr int portAttempts = 3;

std::string urlHost(const std::string& address) {
    return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

std::string baseURLOf(const std::string& address, uint16_t port) {
    return "http://" + urlHost(address) + ":" + std::to_string(port);
}

// A port nothing listens on now: the one a server bound to port 0 was given.
std::expected<uint16_t, std::string> freePort(const std::string& address, const std::string& token) {
    // The probe has no routes to serve; it is started only to be given a port.
    static const RouteTable none;
    auto probe = HttpServer::start(
        none, {.address = address, .port = 0, .token = token, .connections = {.maxConnections = 1}});
    if (!probe)
        return std::unexpected(probe.error());
    // The number is read before the return destroys the probe, which gives the port up for the
    // real server to bind.
    return (*probe)->port();
}

} // namespace

// The order of the members matters: they are destroyed from last to first, so the routes go before
// the tickets, key, prompts, model and store they refer to.
struct LocalBackend::Parts {
    std::string address;
    std::string token;
    std::string baseURL;
    std::filesystem::path publicKeysFile;
    std::unique_ptr<Store> store;
    std::unique_ptr<ModelSource> model;
    std::unique_ptr<PromptLibrary> prompts;
    std::unique_ptr<SigningKey> key;
    // None when the sign-in page needs the bearer token instead.
    std::shared_ptr<SignInTickets> tickets;
    std::vector<std::string> notices;
    RouteTable routes;
    // Last: it stops, and waits for the requests in flight, before what they use goes.
    std::unique_ptr<HttpServer> server;
};

namespace {

// Every route, over the parts.
RouteTable routesOf(LocalBackend::Parts& parts) {
    RouteTable routes;
    addSignInRoutes(routes, {.key = *parts.key, .tickets = parts.tickets});
    addSitePageRoutes(routes);
    addDataRoutes(routes, {.store = *parts.store, .baseURL = parts.baseURL});
    // The lambdas below keep this plain pointer. It stays valid for them because the store is
    // declared before the routes in Parts and never replaced after start() set it.
    Store* store = parts.store.get();
    addModelRoutes(routes,
                   {.model = *parts.model,
                    .prompts = *parts.prompts,
                    .knowledge =
                        [store](const std::string& userId, const std::string& task) {
                            return store->knowledgeFor(userId, task, knowledgeLimit);
                        },
                    // A run whose record could not be kept only misses becoming a saved action.
                    .recordPlan = [store](const PlannedRun& run) { (void)store->recordPlannedRun(run); }});
    return routes;
}

} // namespace

std::expected<std::unique_ptr<LocalBackend>, std::string> LocalBackend::start(LocalBackendOptions options) {
    // With an empty path the files would land in the working directory: "" / "token-keys.json" is
    // just "token-keys.json".
    if (options.dataFolder.empty())
        return std::unexpected("no data folder");
    auto parts = std::make_unique<Parts>();
    parts->address = options.address;
    // Settled before any server starts, since the probe in freePort() and the real server are both
    // given this token.
    if (options.token.empty()) {
        auto token = randomToken();
        if (!token)
            return std::unexpected(token.error());
        options.token = std::move(*token);
    }
    parts->token = std::move(options.token);
    // Must come before routesOf(), which passes this pointer to the sign-in routes. Under the
    // other access mode it stays null, and signInTicket() answers with an error.
    if (options.signInPage == SignInPageAccess::ticket)
        parts->tickets = std::make_shared<SignInTickets>();

    // Done before the key and the database are opened, so that nothing private is written into a
    // folder others can still enter.
    if (auto closed = closeDataFolder(options.dataFolder); !closed)
        return std::unexpected(closed.error());
    auto key = SigningKey::loadOrCreate(options.dataFolder);
    if (!key)
        return std::unexpected(key.error());
    if (const auto& aside = key->setAsideFile())
        parts->notices.push_back("The sign-in key in " + options.dataFolder.string() +
                                 " could not be read; it was moved to " + aside->string() +
                                 " and a new one made, so signing in again is needed.");
    parts->key = std::make_unique<SigningKey>(std::move(*key));
    parts->publicKeysFile = options.dataFolder / publicKeysFileName;
    // Written again at every start, so the file matches the key in use even when a new key has
    // just replaced a broken one.
    if (auto written = replaceDataFile(parts->publicKeysFile, parts->key->publicKeysFileContent()); !written)
        return std::unexpected(written.error());
    auto store = Store::open(options.dataFolder);
    if (!store)
        return std::unexpected(store.error().message);
    parts->store = std::move(*store);
    parts->model = std::make_unique<ModelSource>(options.configuration);
    parts->prompts = std::make_unique<PromptLibrary>(PromptLibrary::defaultFolder());

    // The routes name the server's own address (the nearest server is this one), so a free port is
    // settled before they are made.
    for (int attempt = 1; !parts->server; ++attempt) {
        uint16_t port = options.port;
        if (!port) {
            auto free = freePort(parts->address, parts->token);
            if (!free)
                return std::unexpected(free.error());
            port = *free;
        }
        // Both are made anew in each round: the data routes are given the base URL, and that
        // changes with the port.
        parts->baseURL = baseURLOf(parts->address, port);
        parts->routes = routesOf(*parts);
        auto server = HttpServer::start(
            parts->routes,
            {.address = parts->address, .port = port, .token = parts->token, .onAnswer = options.onAnswer});
        if (server)
            parts->server = std::move(*server);
        else if (options.port || attempt == portAttempts)
            return std::unexpected(server.error());
    }
    // The constructor is private, so std::make_unique cannot call it. Moving the pointer leaves
    // Parts where it is, and the routes' references with it.
    return std::unique_ptr<LocalBackend>(new LocalBackend(std::move(parts)));
}

LocalBackend::LocalBackend(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Defined here because destroying the unique_ptr needs the full Parts type, which the header only
// declares.
LocalBackend::~LocalBackend() = default;

// Asked of the running server, so the answer is the real port also when the options said 0.
uint16_t LocalBackend::port() const {
    return parts_->server->port();
}

std::string LocalBackend::baseURL() const {
    return parts_->baseURL;
}

const std::string& LocalBackend::token() const {
    return parts_->token;
}

std::expected<std::string, std::string> LocalBackend::signInTicket() {
    if (!parts_->tickets)
        return std::unexpected(std::string("the sign-in page is open to every client"));
    return parts_->tickets->issue();
}

std::filesystem::path LocalBackend::publicKeysFile() const {
    return parts_->publicKeysFile;
}

const std::vector<std::string>& LocalBackend::notices() const {
    return parts_->notices;
}

// Only names the folder; start() makes it when it is missing.
std::filesystem::path defaultDataFolder() {
    return std::filesystem::path(g_get_user_data_dir()) / "kevolta";
}

} // namespace kv::backend
