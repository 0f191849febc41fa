#pragma once
// Text to speech on an OpenAI-compatible server ("/v1/audio/speech"): the whole encoded audio of a
// text, on the calling thread, with the client's server, key and bounds.

#include "llm/openai/OpenAIClient.h"

#include <expected>
#include <string>

namespace kv::llm::openai {

// The request; its JSON keys in this order: model, input, voice, response_format, speed.
struct AudioSpeechQuery {
    std::string model;
    std::string input;
    std::string voice;
    std::string responseFormat;
    double speed = 1.0;
};

// A cancelled token aborts the request with a transport error of kind `cancelled`. A refused or
// failed request gives the error decoded from the reply; its texts never hold the key.
std::expected<std::string, OpenAIError> audioSpeech(const OpenAIClient& client, const AudioSpeechQuery& query,
                                                    const platform::CancellationToken& cancellation = {});

} // namespace kv::llm::openai
