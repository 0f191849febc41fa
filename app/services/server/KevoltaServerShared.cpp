// The process's one client.

#include "app/services/server/KevoltaServer.h"

#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"

#include <memory>
#include <mutex>

namespace kv::app {
namespace {

// Used by both shared overloads, so whichever is called first builds the only client.
std::once_flag sharedOnce;
KevoltaServer* sharedServer = nullptr; // lives until the process ends

BackendContext programContext() {
    // Static because the configuration sources are built from it and remain in use after this
    // function returns.
    static platform::LibsecretStore secrets;
    BackendContext context;
    context.configuration =
        llm::Configuration(llm::defaultConfigurationSources(platform::Settings::shared(), secrets));
    context.userDefault = [](std::string_view key) { return platform::Settings::shared().value(key); };
    context.notifications = &NotificationCenter::shared();
    return context;
}

} // namespace

// The context counts only on the very first call to either overload; later ones are ignored, so a
// custom context must come before any plain shared().
KevoltaServer& KevoltaServer::shared(BackendContext context) {
    std::call_once(sharedOnce, [&] { sharedServer = new KevoltaServer(std::move(context)); });
    return *sharedServer;
}

KevoltaServer& KevoltaServer::shared() {
    std::call_once(sharedOnce, [] { sharedServer = new KevoltaServer(programContext()); });
    return *sharedServer;
}

} // namespace kv::app
