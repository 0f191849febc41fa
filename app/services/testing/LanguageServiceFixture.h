#pragma once
// A language-service client over the loopback stub: the back-end client's cloud functions are the stub,
// the token and the four provider keys are test values, and the signed-in user is main-thread state that
// the test sets. Calls go through servingMainThread (OffMainThread.h).

#include "app/services/LanguageServer.h"
#include "tests/support/StubServer.h"

#include <memory>
#include <optional>
#include <string>

namespace kv::app::testing {

inline constexpr const char* serviceToken = "CFtoken012345678";
inline const std::string anthropicTestKey = "sk-ant-" + std::string(101, 'a');
inline const std::string googleTestKey = "AIza" + std::string(35, 'g');
inline const std::string openaiTestKey = "sk-" + std::string(48, 'o');
inline const std::string groqTestKey = "gsk_" + std::string(52, 'q');

// The path the language service answers on below the stub.
inline constexpr const char* languageServicePath = "/Language-service-with-streaming/language_service_3";

struct LanguageServiceFixture {
    struct Options {
        bool withSecrets = true;
        std::map<std::string, std::string> extraSettings;
    };
    LanguageServiceFixture() : LanguageServiceFixture(Options{}) {}
    explicit LanguageServiceFixture(Options options);
    ~LanguageServiceFixture();

    // One route on the language-service path with these replies (the last one repeats).
    void reply(nlohmann::json replies);
    nlohmann::json requests() const { return stub.requests(); }

    test::StubServer stub;
    std::optional<std::string> signedInUser; // main thread only
    std::unique_ptr<KevoltaServer> backend;
    std::unique_ptr<LanguageServer> client;
};

// A 200 chat-completion reply whose first choice's message is the given one.
nlohmann::json completionReply(nlohmann::json message);
nlohmann::json completionReplyWithChoices(nlohmann::json choices);

} // namespace kv::app::testing
