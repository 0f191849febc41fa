#pragma once
// A machine where a person signed in to the browser on an earlier run, for desktop tests that start
// the real program signed in: the token, signed with the test's key, is in the file-backed keyring
// the program will read; the key is in the program's key file; the e-mail is one of the configured
// internal addresses. The stub answers the sign-in requests and the new page's request for
// suggestions as the browser's own back end does, and serves the test's pages.

#include "app/services/auth/KevoltaUser.h"
#include "app/services/auth/testing/TokenSigner.h"
#include "backend/routes/DataRouteParts.h"
#include "llm/Configuration.h"
#include "llm/testing/StubReplies.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

struct SignedInMachine {
    TempDir dir;
    StubServer stub;
    app::testing::TokenSigner signer{app::testing::TokenSigner::KeyType::rsa, "key-1"};
    std::string email = "dev@kevolta.test";

    // pages: what the stub serves under /pages/ (empty: nothing).
    explicit SignedInMachine(const std::filesystem::path& pages = {})
        : stub(StubServer::Options{.staticDir = pages}) {
        app::testing::writePublicKeysFile(dir / "keys.json", {{signer.keyId(), signer.publicKeyPEM()}});
        // The store the program opens is this process's too: the same file backend, file and password.
        for (const auto& [name, value] : keyringEnvironment())
            ::setenv(name.c_str(), value.c_str(), 1);
        app::LibsecretKeychainItems items;
        app::KeychainService keychain(std::string(app::KeychainService::bundleIdentifier), items);
        app::KevoltaUser::saveAccessToken(signer.sign(app::testing::userClaims("user-7", email, "Dev User")),
                                          keychain);
        nlohmann::json routes = {
            {{"method", "POST"}, {"path", "/v1/users"}, {"replies", {{{"status", 200}}}}},
            // The saved actions load before the server choice; the user has none.
            {{"method", "POST"},
             {"path", "/queries/user/user-7"},
             {"replies", {{{"json", nlohmann::json::array()}}}}},
            {{"method", "GET"},
             {"path", "/v1/user/user-7"},
             {"replies", {{{"json", {{"user-7", {{"ageConfirmed", true}, {"state", "active"}}}}}}}}}};
        // The new page asks for suggestions of saved actions under its functions' environment; with
        // none saved, no line.
        for (const auto prefix : backend::cloudFunctionPrefixes)
            routes.push_back({{"method", "POST"},
                              {"path", std::string(prefix) + "/recommendation"},
                              {"replies", {llm::testing::chatReply("")}}});
        stub.setScenario({{"routes", routes}});
    }

    std::vector<std::pair<std::string, std::string>> keyringEnvironment() const {
        return {{"SECRET_BACKEND", "file"},
                {"SECRET_FILE_TEST_PATH", (dir / "secrets.keyring").string()},
                {"SECRET_FILE_TEST_PASSWORD", "test-only"}};
    }

    std::vector<std::pair<std::string, std::string>> programEnvironment() const {
        auto environment = keyringEnvironment();
        const std::pair<const char*, std::string> entries[] = {
            {"app.server.productionURL", stub.baseUrl()},
            {"app.server.productionToken", "stub-production-token"},
            {"app.cloudFunctions.origin", stub.baseUrl()},
            {"app.cloudFunctions.token", "stub-functions-token"},
            {"app.auth.publicKeysFile", (dir / "keys.json").string()},
            {"app.auth.internalUserEmails", "someone@kevolta.test, " + email},
        };
        for (const auto& [key, value] : entries)
            environment.emplace_back(llm::environmentName(key), value);
        return environment;
    }

    // The first request the stub saw whose path ends with this one.
    std::optional<nlohmann::json> request(const std::string& method, const std::string& path) const {
        for (const auto& seen : stub.requests()) {
            const std::string p = seen.value("path", "");
            if (seen.value("method", "") == method && p.size() >= path.size() &&
                p.compare(p.size() - path.size(), path.size(), path) == 0)
                return seen;
        }
        return std::nullopt;
    }
    bool requested(const std::string& method, const std::string& path) const {
        return request(method, path).has_value();
    }
};

} // namespace kv::test
