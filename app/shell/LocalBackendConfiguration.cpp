#include "app/shell/LocalBackendConfiguration.h"

#include "llm/Redaction.h"

#include <memory>

namespace kv::app {
namespace {

// The entries that name where a back end is: the application's server in every environment, the
// cloud functions, the agent library's servers, the sign-in page.
constexpr const char* addressSettings[] = {
    "app.server.productionURL",
    "app.server.stagingURL",
    "app.server.localURL",
    "app.server.cloudrunURL",
    "app.cloudFunctions.origin",
    "app.cloudFunctions.localOrigin",
    "app.cloudFunctions.annotationOrigin",
    "app.auth.signInHost",
    "agent.server.applicationServerURL",
    "agent.server.hipaaOrigin",
    "agent.server.localOrigin",
    "agent.server.cloudrunOrigin",
    "agent.cloudFunctions.origin",
    "agent.cloudFunctions.annotationOrigin",
};

// The bearer tokens of those servers.
constexpr const char* tokenSecrets[] = {
    "app.server.productionToken", "app.server.stagingToken",     "app.cloudFunctions.token",
    "app.version.token",          "agent.server.stagingToken",   "agent.server.productionToken",
    "agent.server.cloudrunToken", "agent.languageService.token",
};

// The version service's route on the local back end.
constexpr const char* versionPath = "/app_version";

template <typename Table> std::optional<std::string> lookup(const Table& table, std::string_view key) {
    const auto it = table.find(key);
    return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
}

} // namespace

bool remoteBackendConfigured(const llm::Configuration& user) {
    return user.setting("app.server.productionURL").has_value();
}

LocalBackendEntries localBackendEntries(const LocalBackendAddress& address) {
    LocalBackendEntries entries;
    for (const char* key : addressSettings)
        entries.settings.emplace(key, address.baseURL);
    // The server choice measures the candidates' health; the local one is on a loopback address.
    entries.settings.emplace("app.server.allowLoopbackHealthChecks", "true");
    // The quick settings name this computer instead of a remote region.
    entries.settings.emplace("app.server.inThisProgram", "true");
    entries.settings.emplace("app.auth.publicKeysFile", address.publicKeysFile.string());
    entries.settings.emplace("app.version.url", address.baseURL + versionPath);
    for (const char* account : tokenSecrets)
        entries.secrets.emplace(account, address.token);
    return entries;
}

llm::Configuration withLocalBackend(llm::Configuration user, const LocalBackendAddress& address) {
    llm::registerSecretForRedaction(address.token);
    auto entries = std::make_shared<const LocalBackendEntries>(localBackendEntries(address));
    llm::ConfigurationSources sources;
    sources.setting = [entries, user](std::string_view key) {
        auto local = lookup(entries->settings, key);
        return local ? local : user.setting(key);
    };
    sources.secret = [entries, user](std::string_view account) {
        auto local = lookup(entries->secrets, account);
        return local ? local : user.secret(account);
    };
    return llm::Configuration(std::move(sources));
}

} // namespace kv::app
