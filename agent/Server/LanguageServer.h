#pragma once
// The agent library's client of the language service: one chat request to "/language_service_3" below
// the language-service base address (the cloud-functions environment it is made for, languageService
// unless told), carrying the provider key of the chosen model. Lost connections are repeated up to
// three times.
//
// Configuration of its context (llm/Configuration.h), besides the addresses of ServerEnvironment.h:
//   secret "agent.languageService.token"          bearer token of the service
//   secret "agent.languageService.anthropicKey"   provider keys sent as "model_api_key"; a missing one
//   secret "agent.languageService.googleKey"      is sent as "" (and logged by name)
//   secret "agent.languageService.openaiKey"
//   secret "agent.languageService.groqKey"

#include "agent/Server/ServerContext.h"
#include "agent/Server/ServerEnvironment.h"
#include "llm/LLMError.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/Cancellation.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

enum class LanguageServerModel {
    claude_3_5_sonnet,
    claude_3_5_sonnet_20241022,
    bedrock_claude_3_7_sonnet,
    vertex_gemini_2_5_flash,
    gemini_2_5_pro_exp_03_25,
    gemini_2_0_flash,
    gemini_1_5_flash,
    gemini_1_5_pro,
    gpt_4_1,
    gpt_4_1_mini,
    gpt_4_1_nano,
    gpt_4o_mini,
    gpt_4o,
    deepseek_r1_distill_llama_70b,
    parasail_deepseek_r1,
    parasail_qwen25_vl_72b_instruct,
    vertex_claude_3_5_sonnet_v2,
    vertex_claude_3_5_sonnet,
    vertex_gemini_2_0_flash,
    vertex_gemini_2_0_flash_lite,
    jsplan
};

enum class ProviderKey { none, anthropic, google, openai, groq };

// The name shown in the log, the id sent as "model", and whose key goes with it.
std::string modelName(LanguageServerModel model);
std::string providerModelId(LanguageServerModel model);
ProviderKey providerKey(LanguageServerModel model);
// The secret account holding a provider's key; empty for none.
std::string providerKeyAccount(ProviderKey key);

class LanguageServer {
public:
    explicit LanguageServer(ServerContext context, CloudFunctionsEnvironment languageServiceCFEnv =
                                                       CloudFunctionsEnvironment::languageService);

    // The first choice's text content (an empty text included). Failures: tokenLimit (429), noResponse
    // (reply not decodable, or no text content), networkError (no address configured, or no HTTP reply),
    // apiKeyError (no service token), failure (400 or another status, or a lost connection after the
    // repetitions, or another transfer error, a cancelled token included: it aborts the transfer at
    // once and is never repeated).
    llm::LLMResult<std::string> chat(llmGoal goal, const std::vector<llm::openai::ChatMessage>& messages,
                                     int retryCount, LanguageServerModel model,
                                     const platform::CancellationToken& cancellation = {}) const;

    static constexpr int maxRetries = 3;

private:
    const ServerContext context_;
    const CloudFunctionsEnvironment languageServiceCFEnv_;
};

} // namespace kv::agent
