#include "app/shell/DefaultBackend.h"

#include "app/shell/LocalBackendConfiguration.h"

namespace kv::app {

DefaultBackend startDefaultBackend(llm::Configuration user, const std::filesystem::path& dataFolder,
                                   backend::AnswerObserver onAnswer) {
    if (remoteBackendConfigured(user))
        return {.configuration = std::move(user)};
    // An empty token: the back end makes a new one from the system's random source.
    auto local = backend::LocalBackend::start({.address = "127.0.0.1",
                                               .port = 0,
                                               .dataFolder = dataFolder,
                                               .configuration = user,
                                               .onAnswer = std::move(onAnswer)});
    if (!local)
        return {.configuration = std::move(user), .problem = local.error()};
    const LocalBackendAddress address{.baseURL = (*local)->baseURL(),
                                      .token = (*local)->token(),
                                      .publicKeysFile = (*local)->publicKeysFile()};
    return {.configuration = withLocalBackend(std::move(user), address), .local = std::move(*local)};
}

std::string signInPageForWindow(std::string pageURL, backend::LocalBackend* local) {
    if (!local || !pageURL.starts_with(local->baseURL() + "/"))
        return pageURL;
    auto ticket = local->signInTicket();
    if (!ticket)
        return pageURL; // the page then refuses to open, and says so
    pageURL += pageURL.find('?') == std::string::npos ? "?ticket=" : "&ticket=";
    return pageURL + *ticket;
}

std::optional<std::string> signInPageToken(std::string_view pageURL, const llm::Configuration& configuration,
                                           const backend::LocalBackend* local) {
    if (local)
        return std::nullopt;
    auto base = configuration.setting("app.server.productionURL");
    if (!base)
        return std::nullopt;
    while (!base->empty() && base->back() == '/')
        base->pop_back();
    // The same scheme, host and port: the page is that back end's, not one on a longer host name.
    if (base->empty() || !pageURL.starts_with(*base + "/"))
        return std::nullopt;
    return configuration.secret("app.server.productionToken");
}

} // namespace kv::app
