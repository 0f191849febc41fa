#pragma once
// Where the browser's clients find the back end when the user configured none: the local back end this
// process started. The configuration every client reads is the user's, with the back end's own entries
// answered first: every back-end address is the local one, every back-end token its bearer token of
// this run, the sign-in host is the local sign-in page and the token keys are the install's. Everything
// else (model settings, provider keys, the web site) comes from the user's configuration as before.
//
// A remote back end stays possible: with "app.server.productionURL" set (settings file or
// KV_APP_SERVER_PRODUCTIONURL) the user's configuration is used as it is and no local one starts.

#include "llm/Configuration.h"

#include <filesystem>
#include <map>
#include <string>

namespace kv::app {

struct LocalBackendAddress {
    // "http://127.0.0.1:PORT", without a trailing slash.
    std::string baseURL;
    // The bearer token of this run. Registered for redaction: it never reaches a log.
    std::string token;
    // The install's token keys (key id -> PEM), which the token verifier reads.
    std::filesystem::path publicKeysFile;
};

// Whether the user points the browser at a back end of their own.
bool remoteBackendConfigured(const llm::Configuration& user);

// The entries the local back end answers, settings and secrets.
struct LocalBackendEntries {
    std::map<std::string, std::string, std::less<>> settings;
    std::map<std::string, std::string, std::less<>> secrets;
};
LocalBackendEntries localBackendEntries(const LocalBackendAddress& address);

// The user's configuration with those entries answered first.
llm::Configuration withLocalBackend(llm::Configuration user, const LocalBackendAddress& address);

} // namespace kv::app
