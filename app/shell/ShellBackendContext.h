#pragma once
// The back-end client's context as the program makes it: the configuration, the user defaults of the
// settings file, the signed-in user and whether they are internal (asked of the sign-in manager once
// it exists), the user's own provider keys (secret store, or the settings file while the secret
// store refuses them), the internal users' model choices, and the notification centre.
//
// Every reader it holds is asked from the request threads.

#include "app/services/NotificationCenter.h"
#include "app/services/server/BackendContext.h"
#include "llm/Configuration.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"

#include <functional>
#include <optional>
#include <string>

namespace kv::app {

class AuthenticationManager;

// The sign-in manager, none until it is made; read from any thread.
using SignInReader = std::function<const AuthenticationManager*()>;

struct ShellBackendInputs {
    llm::Configuration configuration;
    // Both outlive the client.
    platform::Settings* settings = nullptr;
    platform::SecretStore* secrets = nullptr;
    SignInReader signIn;
    NotificationCenter* notifications = nullptr;
};

BackendContext shellBackendContext(ShellBackendInputs inputs);

// The signed-in user's id as the language service asks for it; none while nobody is signed in.
std::function<std::optional<std::string>()> signedInUserId(SignInReader signIn);

} // namespace kv::app
