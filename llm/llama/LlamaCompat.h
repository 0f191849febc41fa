#pragma once
// The llama.cpp release we link renamed or removed a few calls; these wrappers keep the callers
// written against the model-based names. Tokenising works on the model's vocabulary now, and the
// KV cache is cleared through the context's memory.

#include <llama.h>

namespace kv::llm::compat {

inline llama_model* loadModelFromFile(const char* path, llama_model_params params) {
    return llama_model_load_from_file(path, params);
}

inline llama_context* newContextWithModel(llama_model* model, llama_context_params params) {
    return llama_init_from_model(model, params);
}

inline void freeModel(llama_model* model) {
    llama_model_free(model);
}

inline int32_t tokenize(const llama_model* model, const char* text, int32_t textLength, llama_token* tokens,
                        int32_t maxTokens, bool addSpecial, bool parseSpecial) {
    return llama_tokenize(llama_model_get_vocab(model), text, textLength, tokens, maxTokens, addSpecial,
                          parseSpecial);
}

inline int32_t tokenToPiece(const llama_model* model, llama_token token, char* buffer, int32_t length,
                            int32_t lstrip, bool special) {
    return llama_token_to_piece(llama_model_get_vocab(model), token, buffer, length, lstrip, special);
}

inline bool tokenIsEog(const llama_model* model, llama_token token) {
    return llama_vocab_is_eog(llama_model_get_vocab(model), token);
}

// Forgets every cached token of every sequence.
inline void kvCacheClear(llama_context* context) {
    llama_memory_clear(llama_get_memory(context), true);
}

inline int32_t nEmbd(const llama_model* model) {
    return llama_model_n_embd(model);
}
inline int32_t nCtxTrain(const llama_model* model) {
    return llama_model_n_ctx_train(model);
}

} // namespace kv::llm::compat
