#pragma once
// The assistant's persona: who it is, the current time in UTC, and how it cites its sources. Used as
// the default system prompt of the conversation's model questions and by the system-2 agents.

#include "llm/openai/ChatTypes.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

enum class PersonaForm { systemAndUser, singleMessage };

// "I am Kevolta, ... Now is 2025-01-31 18:04:09 +0000" followed by the citation instructions.
std::string personaText(std::chrono::system_clock::time_point now);

// singleMessage: one user message holding the persona and the question between
// "<user Question>" tags; otherwise a system message with the persona and a user message with the
// question.
std::vector<llm::openai::ChatMessage> personaPrompt(std::string_view question, PersonaForm form,
                                                    std::chrono::system_clock::time_point now);

} // namespace kv::app
