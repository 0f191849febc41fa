#pragma once
// The person's machine the desktop tests start the real program on: private settings, a keyring
// holding a signed-in user, and the loopback stub back end that restores that user and serves the
// fixture pages; with helpers to find shown widgets and to open a typed address.

#include "app/services/auth/KevoltaUser.h"
#include "app/services/auth/testing/TokenSigner.h"
#include "llm/Configuration.h"
#include "platform/input/Keysym.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

inline constexpr const char* suggestions =
    "1. Plan a weekend trip\n2. Compare phone prices\n3. Summarise today's news";

inline std::string uniqueApplicationId() {
    static std::atomic<int> counter{0};
    return "com.kevolta.KevoltaBrowser.w" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// The person's keyring, one for the whole test program: the secret store of this process keeps
// the file it opened first, so every test's token goes into that one.
struct Keyring {
    TempDir dir;
    app::testing::TokenSigner signer{app::testing::TokenSigner::KeyType::rsa, "key-w"};

    Keyring() {
        app::testing::writePublicKeysFile(dir / "keys.json", {{signer.keyId(), signer.publicKeyPEM()}});
        for (const auto& [name, value] : environment())
            ::setenv(name.c_str(), value.c_str(), 1);
        app::LibsecretKeychainItems items;
        app::KeychainService keychain(std::string(app::KeychainService::bundleIdentifier), items);
        app::KevoltaUser::saveAccessToken(
            signer.sign(app::testing::userClaims("user-9", "ada@example.org", "Ada Lovelace")), keychain);
    }
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"SECRET_BACKEND", "file"},
                {"SECRET_FILE_TEST_PATH", (dir / "secrets.keyring").string()},
                {"SECRET_FILE_TEST_PASSWORD", "test-only"}};
    }
    static Keyring& shared() {
        static Keyring keyring;
        return keyring;
    }
};

// One person's machine: the signed-in user's keyring, the stub back end answering the restore and
// the suggestions and serving the fixture pages, and a settings file.
struct Machine {
    TempDir dir;
    StubServer stub{[] {
        StubServer::Options options;
        options.staticDir = sourceDir() / "tests" / "fixtures" / "pages";
        return options;
    }()};
    Keyring& keyring = Keyring::shared();
    // Further configuration entries for the program.
    std::vector<std::pair<std::string, std::string>> configuration;
    // The program's arguments (addresses to open, ...).
    std::vector<std::string> arguments;
    // Further environment variables of the program, over the others.
    std::vector<std::pair<std::string, std::string>> environment;
    // Whether the program's standard error is kept for the test (AppDriver::process().errorOutput()).
    ProcessOptions::ErrorOutput errorOutput = ProcessOptions::ErrorOutput::inherit;
    explicit Machine(nlohmann::json settings, const nlohmann::json& extraRoutes = nlohmann::json::array()) {
        std::ofstream(dir / "settings.json") << settings.dump();
        setExtraRoutes(extraRoutes);
    }

    // Further stub routes (the agents' back end), tried before the window's own.
    void setExtraRoutes(const nlohmann::json& extraRoutes) {
        nlohmann::json routes = extraRoutes;
        const nlohmann::json windowRoutes = nlohmann::json::array(
            {{{"method", "POST"}, {"path", "/v1/users"}, {"replies", {{{"status", 200}}}}},
             {{"method", "GET"},
              {"path", "/v1/user/user-9"},
              {"replies", {{{"json", {{"user-9", {{"ageConfirmed", true}, {"state", "active"}}}}}}}}},
             {{"method", "GET"},
              {"path", "/files/slow.bin"},
              {"replies",
               {{{"headers",
                  {{"Content-Type", "application/octet-stream"},
                   {"Content-Disposition", "attachment; filename=\"slow.bin\""}}},
                 {"chunks",
                  {{{"data", std::string(1024, 'x')}, {"delay_ms", 200}, {"repeat", "forever"}}}}}}}},
             {{"method", "POST"},
              {"path", "/staging/recommendation"},
              {"replies", {{{"json", {{"choices", {{{"message", {{"content", suggestions}}}}}}}}}}}}});
        routes.insert(routes.end(), windowRoutes.begin(), windowRoutes.end());
        stub.setScenario({{"routes", routes}});
    }

    // The keyring, the back end, the settings file and a session-unique application name.
    std::vector<std::pair<std::string, std::string>> programEnvironment() const {
        auto variables = keyring.environment();
        const std::pair<const char*, std::string> remoteEntries[] = {
            {"app.server.productionURL", stub.baseUrl()},
            {"app.server.productionToken", "stub-production-token"},
            {"app.cloudFunctions.origin", stub.baseUrl()},
            {"app.cloudFunctions.token", "stub-functions-token"},
        };
        for (const auto& [key, value] : remoteEntries)
            variables.emplace_back(llm::environmentName(key), value);
        variables.emplace_back(llm::environmentName("app.auth.publicKeysFile"),
                               (keyring.dir / "keys.json").string());
        for (const auto& [key, value] : configuration)
            variables.emplace_back(llm::environmentName(key), value);
        variables.emplace_back("KV_SETTINGS_FILE", (dir / "settings.json").string());
        variables.emplace_back("KV_APPLICATION_ID", uniqueApplicationId());
        variables.insert(variables.end(), environment.begin(), environment.end());
        return variables;
    }

    std::unique_ptr<AppDriver> start() {
        AppDriverOptions options;
        options.program = binaryDir() / "app" / "kevolta";
        options.environment = programEnvironment();
        options.arguments = arguments;
        options.readyTimeout = std::chrono::seconds(60);
        options.errorOutput = errorOutput;
        auto app = AppDriver::start(std::move(options));
        EXPECT_TRUE(
            app->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, std::chrono::seconds(30)))
            << "the stored sign-in was not restored";
        return app;
    }

    std::size_t requestsTo(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& seen : stub.requests())
            count += seen.value("path", "") == path;
        return count;
    }
};

inline std::optional<FoundWidget> shown(AppDriver& app, const std::string& role, const std::string& name,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return app.find(role, name, timeout, Presence::onScreen);
}

// The texts on screen that hold part.
inline std::vector<std::string> shownTextsWith(AppDriver& app, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& widget : app.findAll("AXStaticText", "", Presence::onScreen))
        if (auto text = app.text(widget, "AXValue"); text && text->find(part) != std::string::npos)
            found.push_back(*text);
    return found;
}

// Puts an address into the address bar and presses Return. The bar is clicked and its focus awaited
// first, and its text is replaced in one change and read back before Return: keys typed right after a
// focusing click can reach the widget that had the focus before.
inline void typeAddress(AppDriver& app, const std::string& url) {
    bool entered = false;
    for (int attempt = 0; attempt < 3 && !entered; ++attempt) {
        auto bar = shown(app, "AXTextField", "Address");
        entered = bar && app.clickToFocus(*bar) && app.setText(*bar, url) &&
                  app.text(*bar, "AXValue").value_or("") == url;
    }
    ASSERT_TRUE(entered) << app.describeTree();
    ASSERT_TRUE(app.press(platform::keysym::Return));
}

// Enters an address into the address bar and waits for its page to load.
inline void openAddress(AppDriver& app, const std::string& url) {
    ASSERT_NO_FATAL_FAILURE(typeAddress(app, url));
    ASSERT_TRUE(app.process().waitForEvent({{"event", "loaded"}, {"uri", url}}, std::chrono::seconds(30)))
        << "no load of " << url;
}

} // namespace kv::test
