#include "app/shell/ShellBackendContext.h"

#include "app/account/AuthenticationManager.h"
#include "app/services/GlobalVariables.h"
#include "app/services/auth/AdminSettingReaders.h"

namespace kv::app {

BackendContext shellBackendContext(ShellBackendInputs inputs) {
    BackendContext context;
    context.configuration = std::move(inputs.configuration);
    context.userDefault = [settings = inputs.settings](std::string_view key) { return settings->value(key); };
    context.notifications = inputs.notifications;
    // The sign-in manager answers through its thread-safe readers.
    context.signedInUser = [signIn = inputs.signIn]() -> std::optional<UserIdentity> {
        const AuthenticationManager* manager = signIn();
        return manager ? manager->signedInIdentity() : std::nullopt;
    };
    context.isInternalUser = [signIn = inputs.signIn](const UserIdentity&) {
        const AuthenticationManager* manager = signIn();
        return manager && manager->isInternalUser();
    };
    // Read at each request, so that a key the user stores counts from the next one.
    context.modelKey = [settings = inputs.settings, secrets = inputs.secrets](std::string_view provider) {
        return GlobalVariables::storedKey(provider, *settings, *secrets);
    };
    // For internal users the developer settings' choices, for anybody else the built-in ones.
    context.admin.system1Option = [settings = inputs.settings] {
        return userDefaultsSystem1Option("adminSystem1Option", settings);
    };
    context.admin.plannerModel = [settings = inputs.settings] {
        return userDefaultsPlannerModel("adminPlannerModel", settings);
    };
    return context;
}

std::function<std::optional<std::string>()> signedInUserId(SignInReader signIn) {
    return [signIn = std::move(signIn)]() -> std::optional<std::string> {
        const AuthenticationManager* manager = signIn();
        auto identity = manager ? manager->signedInIdentity() : std::nullopt;
        return identity ? std::optional<std::string>(identity->id) : std::nullopt;
    };
}

} // namespace kv::app
