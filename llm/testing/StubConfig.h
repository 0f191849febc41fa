/*
 * Builds a Configuration from two maps: settings that give each listed server the same host, port
 * and scheme, with the caller's settings laid over them, and secrets handed on as given.
 */
#pragma once
// A configuration that points every model server at one loopback stub and gives each a fake key.

#include "llm/Configuration.h"

#include <map>
#include <string>

namespace kv::llm::testing {

// There is no entry for nos, and a single one for lepton, although stubConfiguration() sets up
// three lepton models.
inline std::map<std::string, std::string> defaultStubSecrets() {
    return {{"llm.openai.apiKey", "sk-test-openai-0123456789"},
            {"llm.groq.apiKey", "gsk-test-groq-0123456789"},
            {"llm.lepton.apiKey", "lepton-test-0123456789"},
            {"llm.anyscale.apiKey", "esecret-test-anyscale"},
            {"llm.hyperbolic.apiKey", "hyperbolic-test-0123456789"},
            {"llm.kevolam.apiKey", "kevolam-test-0123456789"},
            {"llm.kevolam_staging.apiKey", "staging-test-0123456789"},
            {"llm.parasail.apiKey", "parasail-test-0123456789"}};
}

// A secrets map passed here replaces the default keys as a whole; the two are not merged.
inline Configuration stubConfiguration(int port, std::map<std::string, std::string> extraSettings = {},
                                       std::map<std::string, std::string> secrets = defaultStubSecrets()) {
    std::map<std::string, std::string> settings;
    for (const char* server :
         {"openai", "groq", "anyscale", "hyperbolic", "parasail", "kevolam", "kevolam_staging", "nos",
          "lepton.llama3_70b_lepton", "lepton.llama31_405b_lepton", "lepton.llama31_70b_lepton"}) {
        const std::string prefix = std::string("llm.") + server;
        settings[prefix + ".host"] = "127.0.0.1";
        settings[prefix + ".port"] = std::to_string(port);
        settings[prefix + ".scheme"] = "http";
    }
    // Runs after the loop so that the caller's value wins: {"llm.groq.port", "1"} changes the port
    // of that server alone.
    for (auto& [k, v] : extraSettings)
        settings[k] = v;
    return Configuration(fixedConfigurationSources(std::move(settings), std::move(secrets)));
}

} // namespace kv::llm::testing
