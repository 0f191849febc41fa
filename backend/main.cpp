// The local back end on its own, for several browsers that share saved actions and knowledge:
//
//   kv-backend [--listen ADDRESS[:PORT]] [--data DIR]
//
// ADDRESS defaults to 127.0.0.1 and PORT to a free one; an IPv6 address goes in brackets
// ("[::1]:8080"). DIR defaults to $XDG_DATA_HOME/kevolta. The first line of the output is
// "listening on http://ADDRESS:PORT"; the bearer token every browser needs is made once per data
// folder and kept in DIR/backend-token, readable by the user only, whose path the second line gives
// (the token itself is never printed). A browser uses this back end through its usual settings:
// "app.server.productionURL" and the other back-end addresses, the secrets "app.server.productionToken"
// and the other back-end tokens, "app.auth.signInHost" (the same address as "app.server.productionURL":
// the sign-in page opens only to the token's holders, and the browser's sign-in window sends the
// token with that address's page), and "app.auth.publicKeysFile" pointing at DIR/token-keys.json. It
// runs until SIGINT or SIGTERM.

#include "backend/LocalBackend.h"
#include "backend/auth/PrivateFile.h"
#include "backend/auth/RandomToken.h"
#include "backend/core/HttpServer.h"
#include "llm/Configuration.h"
#include "llm/SecretEnvironment.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"

#include <charconv>
#include <csignal>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* tokenFileName = "backend-token";

constexpr const char* usage = "usage: kv-backend [--listen ADDRESS[:PORT]] [--data DIR]";

struct Arguments {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    std::filesystem::path dataFolder;
};

std::optional<uint16_t> portNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return uint16_t(value);
}

// "ADDRESS", "ADDRESS:PORT", "[IPv6]" or "[IPv6]:PORT"; a bare IPv6 address has no port.
std::expected<void, std::string> parseListen(std::string_view text, Arguments& arguments) {
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::unexpected("an IPv6 address without its closing bracket");
        arguments.address = std::string(text.substr(1, close - 1));
        const auto rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return std::unexpected("text after the IPv6 address");
        port = rest.empty() ? rest : rest.substr(1);
    } else if (const auto colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        arguments.address = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    } else {
        arguments.address = std::string(text);
    }
    if (arguments.address.empty())
        return std::unexpected("no address");
    if (!port.empty()) {
        auto number = portNumber(port);
        if (!number)
            return std::unexpected("the port is no number from 0 to 65535");
        arguments.port = *number;
    }
    return {};
}

std::expected<Arguments, std::string> parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if ((flag == "--listen" || flag == "--data") && i + 1 == argc)
            return std::unexpected(std::string(flag) + " needs a value");
        if (flag == "--listen") {
            if (auto parsed = parseListen(argv[++i], arguments); !parsed)
                return std::unexpected("--listen: " + parsed.error());
        } else if (flag == "--data") {
            arguments.dataFolder = argv[++i];
        } else {
            return std::unexpected("unknown argument " + std::string(flag));
        }
    }
    if (arguments.dataFolder.empty())
        arguments.dataFolder = kv::backend::defaultDataFolder();
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread exists: keys given in the environment leave it.
    kv::llm::SecretEnvironment environmentSecrets = kv::llm::SecretEnvironment::takeFromProcess();

    auto arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::cerr << "kv-backend: " << arguments.error() << "\n" << usage << std::endl;
        return 2;
    }
    const auto tokenFile = arguments->dataFolder / tokenFileName;
    auto token = kv::backend::readOrCreatePrivateFile(tokenFile, [] { return kv::backend::randomToken(); });
    if (!token || token->empty()) {
        std::cerr << "kv-backend: no bearer token: "
                  << (token ? tokenFile.string() + " is empty" : token.error()) << std::endl;
        return 1;
    }

    // The serving threads inherit this mask, so the signals reach only the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    static kv::platform::LibsecretStore secretStore;
    kv::llm::Configuration configuration(kv::llm::defaultConfigurationSources(
        kv::platform::Settings::shared(), secretStore, std::move(environmentSecrets)));
    auto backend = kv::backend::LocalBackend::start({.address = arguments->address,
                                                     .port = arguments->port,
                                                     .dataFolder = arguments->dataFolder,
                                                     .token = *token,
                                                     .configuration = configuration,
                                                     // Its browsers run elsewhere and hold no ticket;
                                                     // they send the token when they open the page.
                                                     .signInPage = kv::backend::SignInPageAccess::token});
    if (!backend) {
        std::cerr << "kv-backend: " << backend.error() << std::endl;
        return 1;
    }
    for (const auto& notice : (*backend)->notices())
        std::cerr << "kv-backend: " << notice << std::endl;
    std::cout << "listening on " << (*backend)->baseURL() << "\n"
              << "bearer token in " << tokenFile.string() << "\n"
              << "token keys in " << (*backend)->publicKeysFile().string() << std::endl;
    if (!kv::backend::isLoopbackAddress(arguments->address))
        std::cerr << "kv-backend: " << arguments->address
                  << " is reachable from other machines over plain HTTP: the bearer token and sign-ins "
                     "cross the network unencrypted"
                  << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    backend->reset();
    return 0;
}
