#pragma once
// The program's dictation and spoken replies, made from its configuration and user defaults:
//   "voice.audioSource"  a sound file to dictate from instead of the default microphone (tests)
//   "voice.audioSink"    a WAV file that spoken replies are written to instead of the desktop's
//                        audio output (tests)
//   "allowDictation"     user default; false refuses dictation (true when unset)
// Spoken replies use the server of "llm.openai.host" with the key "llm.openai.apiKey" (see
// llm/LLMServer), and the local voice when either is missing.

#include "app/services/voice/SpeechRecognizer.h"
#include "app/services/voice/VoiceModel.h"

#include <memory>

namespace kv::llm {
class Configuration;
}
namespace kv::platform {
class Settings;
}

namespace kv::app {

std::unique_ptr<SpeechRecognizer> makeSpeechRecognizer(const llm::Configuration& configuration,
                                                       const platform::Settings& settings);
std::unique_ptr<VoiceModel> makeVoiceModel(const llm::Configuration& configuration);

} // namespace kv::app
