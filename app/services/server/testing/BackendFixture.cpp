/*
 * Supplies back-end tests with an account they can change and a configuration that points at a
 * stub server. FakeAccount guards its state with one mutex; the setters write it, and the
 * callbacks that context() installs read it on each call, so a change shows at the next read
 * without a new context. stubSettings() and stubConfiguration() build the addresses and tokens,
 * and route() builds the stub's side of the exchange.
 */
#include "app/services/server/testing/BackendFixture.h"

namespace kv::app::testing {

void FakeAccount::signIn(std::string id, std::string email) {
    std::lock_guard lock(mutex_);
    user_ = UserIdentity{std::move(id), std::move(email)};
}

void FakeAccount::signOut() {
    std::lock_guard lock(mutex_);
    user_.reset();
}

void FakeAccount::setInternalEmails(std::set<std::string> emails) {
    std::lock_guard lock(mutex_);
    internalEmails_ = std::move(emails);
}

void FakeAccount::setModelKey(std::string provider, std::string key) {
    std::lock_guard lock(mutex_);
    modelKeys_[std::move(provider)] = std::move(key);
}

void FakeAccount::setUserDefault(std::string key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    defaults_[std::move(key)] = std::move(value);
}

// An empty option is stored as such, and the context's reader then reports no option; before the
// first call it reports gemini2flash.
void FakeAccount::setAdminSystem1Option(std::optional<System1AgentOption> option) {
    std::lock_guard lock(mutex_);
    system1Option_ = std::move(option);
}

void FakeAccount::setAdminPlannerModel(std::optional<PlannerModel> model) {
    std::lock_guard lock(mutex_);
    plannerModel_ = std::move(model);
}

// The callbacks capture this and not copies of the state, so the account must stay at its address
// while a context is in use.
BackendContext FakeAccount::context(llm::Configuration configuration) {
    BackendContext context;
    context.configuration = std::move(configuration);
    // Returns a copy made under the lock, so the caller's value stays as it is when another thread
    // signs out.
    context.signedInUser = [this] {
        std::lock_guard lock(mutex_);
        return user_;
    };
    // Membership goes by the email of the user passed in, who needn't be the one signed in.
    context.isInternalUser = [this](const UserIdentity& user) {
        std::lock_guard lock(mutex_);
        return internalEmails_.contains(user.email);
    };
    // A provider without a key gives nullopt, whereas a key set to empty text is returned as
    // present.
    context.modelKey = [this](std::string_view provider) -> std::optional<std::string> {
        std::lock_guard lock(mutex_);
        // The map's default comparison can't look up a string_view, so a string is made for the
        // search.
        auto it = modelKeys_.find(std::string(provider));
        return it == modelKeys_.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    context.userDefault = [this](std::string_view key) -> std::optional<nlohmann::json> {
        std::lock_guard lock(mutex_);
        auto it = defaults_.find(std::string(key));
        return it == defaults_.end() ? std::nullopt : std::optional<nlohmann::json>(it->second);
    };
    context.admin.system1Option = [this] {
        std::lock_guard lock(mutex_);
        return system1Option_;
    };
    context.admin.plannerModel = [this] {
        std::lock_guard lock(mutex_);
        return plannerModel_;
    };
    context.appVersion = "1.4.0";
    return context;
}

// The servers share one stub and are told apart by path prefix: a staging request arrives under
// /staging-server, a production one at the root.
std::map<std::string, std::string> stubSettings(const test::StubServer& stub) {
    return {{"app.server.productionURL", stub.baseUrl()},
            {"app.server.stagingURL", stub.url("/staging-server")},
            {"app.server.localURL", stub.url("/local-server")},
            {"app.server.cloudrunURL", stub.url("/cloudrun-server")},
            {"app.server.allowLoopbackHealthChecks", "true"},
            {"app.cloudFunctions.origin", stub.baseUrl()},
            {"app.cloudFunctions.annotationOrigin", stub.baseUrl()}};
}

llm::Configuration stubConfiguration(const test::StubServer& stub,
                                     std::map<std::string, std::string> extraSettings, bool withTokens) {
    // The extra settings are written over the stub's defaults, so a test can redirect a single
    // address and keep the others.
    auto settings = stubSettings(stub);
    for (auto& [key, value] : extraSettings)
        settings[key] = std::move(value);
    std::map<std::string, std::string> secrets;
    // Without tokens the secret store is empty, which lets a test exercise a client that has no
    // credentials.
    if (withTokens)
        secrets = {{"app.server.productionToken", productionToken},
                   {"app.server.stagingToken", stagingToken},
                   {"app.cloudFunctions.token", cloudFunctionToken}};
    return llm::Configuration(llm::fixedConfigurationSources(std::move(settings), std::move(secrets)));
}

nlohmann::json route(std::string method, std::string path, nlohmann::json replies) {
    return {{"method", std::move(method)}, {"path", std::move(path)}, {"replies", std::move(replies)}};
}

} // namespace kv::app::testing
