#pragma once
// The hosted endpoints that serve catalogue models. Hosts and credentials are configuration
// (llm/Configuration.h), read from the configuration the caller passes in:
//   setting "llm.<server>.host" (Lepton: "llm.lepton.<model case>.host"), optional
//   "llm.<server>.port", "llm.<server>.scheme" and "llm.<server>.caFile";
//   secret "llm.<server>.apiKey".

#include "llm/Configuration.h"
#include "llm/LanguageModel.h"
#include "llm/openai/OpenAIClient.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace kv::llm {

struct ServerConfigError {
    enum class Kind { noEndpoint, missingHost, missingKey, invalidAddress };
    Kind kind = Kind::noEndpoint;
    std::string message; // names the missing configuration entry, never a value
};

class LLMServer {
public:
    enum class Kind {
        lepton,
        openai,
        anyscale,
        nos,
        groq,
        kevolam_staging,
        kevolam,
        hyperbolic,
        lang2code,
        parasail
    };

    explicit LLMServer(Kind kind) : kind_(kind) {}
    static LLMServer lepton(LanguageModel model) {
        LLMServer server(Kind::lepton);
        server.leptonModel_ = model.value();
        return server;
    }

    Kind kind() const { return kind_; }
    std::optional<LanguageModel::Case> leptonModel() const { return leptonModel_; }
    std::string caseName() const;

    // The configured host entry ("host/api" for Lepton, "host/openai" for Groq); absent for openai and
    // for a Lepton value that carries a model other than the three Lepton models.
    std::optional<std::string> host(const Configuration& configuration) const;
    // The client settings for this server, or why there are none.
    std::expected<openai::OpenAIConfiguration, ServerConfigError>
    configuration(const Configuration& configuration) const;
    // A client for the server; absent (with the reason logged) when configuration() fails.
    std::shared_ptr<openai::OpenAIClient> makeService(const Configuration& configuration) const;

    friend bool operator==(const LLMServer&, const LLMServer&) = default;

private:
    std::string settingPrefix() const;

    Kind kind_;
    std::optional<LanguageModel::Case> leptonModel_;
};

} // namespace kv::llm
