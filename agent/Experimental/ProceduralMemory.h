#pragma once
// The executor's system prompt: who the model is and which subtask it carries out, the reference of
// the action functions its code may call, and the answer it must give. The executor copies the text
// and replaces its placeholders, the bare words SUBTASK_DESCRIPTION (twice, inside braces),
// TASK_DESCRIPTION, COMPLETED_SUBTASKS and FUTURE_SUBTASKS (inside braces) and CURRENT_OS; the
// braces stay in the prompt.

#include <string>

namespace kv::agent {

class ProceduralMemory {
public:
    // Built on first use, then unchanged: the head, the function reference and the answer format,
    // joined without separators.
    static const std::string& executorPrompt();
};

// A web-search engine's namesake; nothing creates or uses it.
class Perplexica {};

} // namespace kv::agent
