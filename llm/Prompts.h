#pragma once
// The texts built for the in-process chat model: persona with date and time, the context-answering
// template, and the rule that turns a conversation into one prompt.

#include "llm/openai/ChatTypes.h"

#include <ctime>
#include <string>
#include <vector>

namespace kv::llm {

// "2025-03-14, Friday" in the local time zone.
std::string currentDateText(std::time_t now = std::time(nullptr));
// "09:05:07 " + the time zone's description.
std::string currentTimeText(std::time_t now = std::time(nullptr));

struct Prompts {
    static std::string systemPrompt(const std::string& name, std::time_t now = std::time(nullptr));
    static std::string contextAnsweringPrompt(const std::string& question,
                                              std::time_t now = std::time(nullptr));
};

std::string localPrompt(const std::vector<openai::ChatMessage>& messages, bool usePromptTemplate,
                        std::time_t now = std::time(nullptr));

} // namespace kv::llm
