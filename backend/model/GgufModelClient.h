#pragma once
// The user's model as a GGUF file run in-process through llm's llama.cpp context. The conversation is
// laid out by the model's own chat template when it carries one llama.cpp knows, else as a plain
// "System: / User: / Assistant:" transcript. Images cannot be shown to it and are left out. One
// completion runs at a time; the others wait their turn.

#include "backend/model/ModelClient.h"
#include "llm/LlamaContext.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kv::backend {

class GgufModelClient : public ModelClient {
public:
    // Loads the file (seconds for a large model). unavailable when it is missing or does not load.
    static std::expected<std::shared_ptr<GgufModelClient>, ModelError>
    load(const std::filesystem::path& file, const llm::LlamaOptions& options,
         std::chrono::milliseconds defaultDeadline);

    std::string describe() const override;
    std::expected<std::string, ModelError> complete(const ModelRequest& request,
                                                    const platform::CancellationToken& cancellation) override;
    std::expected<std::string, ModelError> stream(const ModelRequest& request,
                                                  const std::function<void(const std::string&)>& onPiece,
                                                  const platform::CancellationToken& cancellation) override;

    // The prompt the model is started with, and how its text is read. A conversation too long for the
    // context (leaving room for the answer) has its longest message cut from the end.
    struct Prompt {
        std::string text;
        llm::PromptText kind = llm::PromptText::plain;
    };
    Prompt prompt(const std::vector<llm::openai::ChatMessage>& messages) const;

private:
    Prompt layout(const std::vector<llm::ChatTurn>& turns) const;
    GgufModelClient(std::filesystem::path file, std::unique_ptr<llm::LlamaContext> context,
                    std::chrono::milliseconds defaultDeadline);

    std::filesystem::path file_;
    std::chrono::milliseconds defaultDeadline_;
    std::mutex completionMutex_; // one completion at a time: two would mix in one KV cache
    std::unique_ptr<llm::LlamaContext> context_;
};

} // namespace kv::backend
