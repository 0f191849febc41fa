// Process entry: the application (Application.h).
//
//   kevolta [--log FILE] [--query TEXT] [ADDRESS...]
//
// --log appends one JSON object a line for each event that scripts and tests wait for; it belongs to
// this process and is not handed to a running instance.

#include "app/browser/WebProcessMemory.h"
#include "app/services/GlobalVariables.h"
#include "app/shell/Application.h"
#include "app/shell/ChannelKey.h"
#include "app/shell/InstanceName.h"
#include "llm/Configuration.h"
#include "llm/SecretEnvironment.h"
#include "platform/core/MainActor.h"
#include "platform/script/ScriptEngine.h"
#include "platform/secrets/PrefetchedSecretStore.h"
#include "platform/secrets/SecretStore.h"
#include "platform/secrets/SessionSecretStore.h"
#include "platform/settings/Settings.h"

#include <giomm/init.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct ProcessArguments {
    std::optional<std::string> logFile;
    std::vector<char*> forwarded; // everything else, program first
};

ProcessArguments takeProcessArguments(int argc, char** argv) {
    ProcessArguments arguments;
    arguments.forwarded.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--log" && i + 1 < argc)
            arguments.logFile = argv[++i];
        else
            arguments.forwarded.push_back(argv[i]);
    }
    arguments.forwarded.push_back(nullptr);
    return arguments;
}

// The accounts read on the way to the first window: the provider keys and the command channel's key.
std::vector<std::string> startupSecretAccounts() {
    std::vector<std::string> accounts{kv::app::channelKeyAccount};
    for (const auto& key : kv::app::GlobalVariables::providerKeys)
        accounts.emplace_back(key.settingName);
    return accounts;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything can make a script context (the web engine included): the engine's options can
    // only be set while none exists.
    if (auto engine = kv::platform::configureScriptEngine(); !engine)
        std::cerr << "kevolta: " << engine.error().message << std::endl;

    // First of all, before any thread or child process exists: keys given in the environment leave
    // it, so that no web, network or D-Bus proxy process inherits them.
    kv::llm::SecretEnvironment environmentSecrets = kv::llm::SecretEnvironment::takeFromProcess();
    const std::vector<std::string> heldNames = environmentSecrets.names();

    ProcessArguments arguments = takeProcessArguments(argc, argv);

    // GIO's types are registered here, on this thread, before any other thread can make a GIO object:
    // the secret store's work queue below opens a D-Bus connection at once, and a thread that makes
    // one while this thread registers GIO's types (the application's constructor does) can leave
    // both waiting for each other in the type system, the program hanging before its window.
    Gio::init();

    // The secrets the start reads before the first window shows are read on a work queue meanwhile.
    static kv::platform::LibsecretStore secretService;
    static kv::platform::PrefetchedSecretStore prefetched(secretService, startupSecretAccounts());
    // Without a keyring the user may keep secrets for this session only, in memory.
    static kv::platform::SessionSecretStore secretStore(prefetched);
    kv::llm::Configuration configuration(kv::llm::defaultConfigurationSources(
        kv::platform::Settings::shared(), secretStore, std::move(environmentSecrets)));

    kv::platform::MainActor::adoptCurrentThread();
    kv::app::Application::Options options;
    options.id = kv::app::instanceNameOfThisProcess();
    options.logFile = arguments.logFile;
    options.settings = &kv::platform::Settings::shared();
    options.secrets = &secretStore;
    options.sessionSecrets = &secretStore;
    options.webProcessLimit = kv::app::webProcessMemoryLimit(configuration);
    options.configuration = std::move(configuration);
    auto application = kv::app::Application::create(std::move(options));
    application->log().write({{"event", "started"}, {"secretVariablesHeld", heldNames}});
    return application->run(int(arguments.forwarded.size()) - 1, arguments.forwarded.data());
}
