/*
 * Turns a server kind into the settings of an OpenAI-style client. From the kind (and, for Lepton,
 * the model) come the names of the settings entries, the name of the stored secret and a fixed
 * path prefix; configuration() looks the entries up, checks them and returns either a filled
 * client configuration or the first problem it meets. makeService() builds the client from that
 * result, or logs the reason and returns null. No result is kept, so each call reads the
 * configuration again.
 */
#include "llm/LLMServer.h"

#include "llm/Configuration.h"
#include "llm/Log.h"

#include <charconv>

namespace kv::llm {
namespace {

// These models have a host entry each; a Lepton value with another model, or with none, counts as
// having no endpoint.
bool isLeptonModel(LanguageModel::Case value) {
    using C = LanguageModel::Case;
    return value == C::llama3_70b_lepton || value == C::llama31_405b_lepton || value == C::llama31_70b_lepton;
}

// The secret that a server's credential is stored under (staging twins share one).
std::string keyAccount(LLMServer::Kind kind) {
    switch (kind) {
    case LLMServer::Kind::lepton:
        return "llm.lepton.apiKey";
    case LLMServer::Kind::openai:
        return "llm.openai.apiKey";
    case LLMServer::Kind::anyscale:
        return "llm.anyscale.apiKey";
    case LLMServer::Kind::nos:
        return "llm.nos.apiKey";
    case LLMServer::Kind::groq:
        return "llm.groq.apiKey";
    case LLMServer::Kind::kevolam_staging:
    case LLMServer::Kind::lang2code:
        return "llm.kevolam_staging.apiKey";
    case LLMServer::Kind::kevolam:
        return "llm.kevolam.apiKey";
    case LLMServer::Kind::hyperbolic:
        return "llm.hyperbolic.apiKey";
    case LLMServer::Kind::parasail:
        return "llm.parasail.apiKey";
    }
    return {};
}

// host() appends this to the host name, while configuration() hands it over separately as
// basePath.
std::string pathPrefix(LLMServer::Kind kind) {
    if (kind == LLMServer::Kind::lepton)
        return "/api";
    if (kind == LLMServer::Kind::groq)
        return "/openai";
    return {};
}

} // namespace

std::string LLMServer::caseName() const {
    switch (kind_) {
    case Kind::lepton:
        return "lepton";
    case Kind::openai:
        return "openai";
    case Kind::anyscale:
        return "anyscale";
    case Kind::nos:
        return "nos";
    case Kind::groq:
        return "groq";
    case Kind::kevolam_staging:
        return "kevolam_staging";
    case Kind::kevolam:
        return "kevolam";
    case Kind::hyperbolic:
        return "hyperbolic";
    case Kind::lang2code:
        return "lang2code";
    case Kind::parasail:
        return "parasail";
    }
    return {};
}

// Gives the common start of a server's settings names, without the final dot. A Lepton value for
// llama3_70b_lepton gives "llm.lepton.llama3_70b_lepton", so each Lepton model can have its own
// host, although keyAccount() gives them one shared key.
std::string LLMServer::settingPrefix() const {
    if (kind_ == Kind::lepton && leptonModel_)
        return "llm.lepton." + LanguageModel(*leptonModel_).caseName();
    // The staging twin shares its host with the staging server.
    if (kind_ == Kind::lang2code)
        return "llm.kevolam_staging";
    return "llm." + caseName();
}

// A lighter lookup than configuration(): it neither checks the form of the host nor needs a key.
std::optional<std::string> LLMServer::host(const Configuration& configuration) const {
    if (kind_ == Kind::openai)
        return std::nullopt;
    if (kind_ == Kind::lepton && !(leptonModel_ && isLeptonModel(*leptonModel_)))
        return std::nullopt;
    auto host = configuration.setting(settingPrefix() + ".host");
    if (!host)
        return std::nullopt;
    return *host + pathPrefix(kind_);
}

// Checks endpoint, host, key and port in that order and stops at the first failure, so with both
// host and key unset the error is missingHost.
std::expected<openai::OpenAIConfiguration, ServerConfigError>
LLMServer::configuration(const Configuration& configuration) const {
    using E = ServerConfigError::Kind;
    if (kind_ == Kind::lepton && !(leptonModel_ && isLeptonModel(*leptonModel_)))
        return std::unexpected(ServerConfigError{E::noEndpoint, "no Lepton endpoint for this model"});
    const std::string prefix = settingPrefix();
    auto host = configuration.setting(prefix + ".host");
    if (!host)
        return std::unexpected(ServerConfigError{E::missingHost, "no host configured: set \"" + prefix +
                                                                     ".host\" or " +
                                                                     environmentName(prefix + ".host")});
    // The host must be a bare name: a port, path or user part written into it is refused, since
    // scheme, port and base path are filled in separately below.
    if (host->find_first_of("/:@ ?#") != std::string::npos)
        return std::unexpected(
            ServerConfigError{E::invalidAddress, "the host of \"" + prefix + ".host\" is not a host name"});
    const std::string account = keyAccount(kind_);
    auto key = configuration.secret(account);
    if (!key)
        return std::unexpected(ServerConfigError{E::missingKey, "no API key configured: store the secret \"" +
                                                                    account + "\" or set " +
                                                                    environmentName(account)});
    openai::OpenAIConfiguration config;
    config.token = *key;
    config.host = *host;
    config.basePath = pathPrefix(kind_);
    // Another scheme text is passed over and the client's default stays, whereas a bad port below
    // is an error.
    if (auto scheme = configuration.setting(prefix + ".scheme");
        scheme && (*scheme == "http" || *scheme == "https"))
        config.scheme = *scheme;
    if (auto port = configuration.setting(prefix + ".port")) {
        int value = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        // The whole text must be a number from 1 to 65535: "8080" passes, "80a" stops before its
        // end, and "70000" is out of range.
        if (ec != std::errc() || end != port->data() + port->size() || value <= 0 || value > 65535)
            return std::unexpected(
                ServerConfigError{E::invalidAddress, "\"" + prefix + ".port\" is not a port number"});
        config.port = value;
    }
    config.caFile = configuration.setting(prefix + ".caFile");
    config.timeoutInterval = 60.0;
    config.bounds = net::replyBounds(configuration);
    return config;
}

std::shared_ptr<openai::OpenAIClient> LLMServer::makeService(const Configuration& configuration) const {
    // this-> is needed because the parameter named configuration hides the method.
    auto config = this->configuration(configuration);
    if (!config) {
        systemLog("LLMServer " + caseName() + ": " + config.error().message);
        return nullptr;
    }
    return std::make_shared<openai::OpenAIClient>(std::move(*config));
}

} // namespace kv::llm
