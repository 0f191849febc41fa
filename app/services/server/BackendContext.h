#pragma once
// What the application's back-end client reads besides its arguments. The program builds one from its
// settings store, secret store, sign-in state and developer settings; a test builds one over the
// loopback stub with fakes.
//
// Configuration entries (llm/Configuration.h; nothing of the kind is built in):
//   setting "app.server.localURL"        local development server (default http://127.0.0.1:5002)
//   setting "app.server.stagingURL"      staging application server
//   setting "app.server.productionURL"   default production server, the first chosenServerURL
//   setting "app.server.cloudrunURL"     the model server of the cloudrun environment
//   setting "app.server.allowLoopbackHealthChecks"  "true": server candidates may be http://127.0.0.1
//   setting "app.server.caFile"          optional extra trust anchor
//   secret  "app.server.stagingToken"    bearer token of local and staging
//   secret  "app.server.productionToken" bearer token of production and cloudrun
//   secret  "app.cloudFunctions.token"   bearer token of the cloud functions
//   the cloud-function bases: app/services/CloudFunctionsEnvironment.h
// A missing base address fails a request with modelNotReady, a missing token with apiKeyError; both
// are logged by entry name, never by value.

#include "app/services/AgentOptions.h"
#include "app/services/NotificationCenter.h"
#include "app/services/PlannerModel.h"
#include "app/services/server/AppVersion.h"

#include <nlohmann/json.hpp>

#include "llm/Configuration.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

struct UserIdentity {
    std::string id;
    std::string email;
};

// The developer settings the planner requests read for internal users.
struct AdminModelReaders {
    // The system-1 option under "adminSystem1Option"; absent when the stored value names none.
    std::function<std::optional<System1AgentOption>()> system1Option;
    // The planner model under "adminPlannerModel"; absent when the stored value names none.
    std::function<std::optional<PlannerModel>()> plannerModel;
};

struct BackendContext {
    llm::Configuration configuration;
    // The signed-in user, asked at every request; absent: nobody is signed in.
    std::function<std::optional<UserIdentity>()> signedInUser;
    // Whether a user is one of the internal users (by e-mail, exact comparison).
    std::function<bool(const UserIdentity&)> isInternalUser;
    // The user's own key for a model provider ("anthropic", "google", "openai", "kevolta").
    std::function<std::optional<std::string>(std::string_view provider)> modelKey;
    // A user-defaults value ("userSystemPrompt", "skipFirebaseWriteForLLM", "useVerifiedForRAG",
    // "testPlannerCache").
    std::function<std::optional<nlohmann::json>(std::string_view key)> userDefault;
    AdminModelReaders admin;
    // Sent as "app_version" ("0" when absent).
    std::optional<std::string> appVersion = currentAppVersion();
    // Where "adminTestEnvChanged" is observed and "ServerURLChanged" posted; none: neither happens.
    NotificationCenter* notifications = nullptr;
};

} // namespace kv::app
