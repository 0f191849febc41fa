/*
 * Holds one table with a row for each model and answers questions about a model by looking up its
 * row. A LanguageModel is little more than its enum value, which is also the row's index, so the
 * table and the enum must keep the same order. The fine-tuned model is the exception: its
 * identifier lives in the object and takes part in the hash. Lookup by name, the default model of
 * a mode and the models offered for a mode use separate lists, which have to be extended by hand
 * when a model is added.
 */
#include "llm/LanguageModel.h"

#include "llm/LLMServer.h"

#include <array>
#include <functional>

namespace kv::llm {
namespace {

using C = LanguageModel::Case;
using M = LanguageModelMode;
using S = LLMServer::Kind;

struct Row {
    C value;
    const char* caseName;
    const char* displayName;
    // Rows without a server hold undefinedId. The empty text of the fine-tuned row is not what
    // callers get, as modelIdentifier() returns the object's own identifier.
    const char* identifier;
    std::optional<S> server;
    M mode;
    // charLimit() multiplies this by 4, so 8192 tokens allow 32768 characters.
    int64_t tokens;
};

constexpr const char* undefinedId = "undefined model identifier";

// The position of a row must equal the numeric value of its case, because row() indexes with it: a
// case inserted in the enum alone would give the models after it their neighbour's data. The array
// size catches a surplus row at compile time, but a missing one still compiles and leaves a last
// row whose names are null pointers. The table is built on the first call, so initialisers of
// other static objects can use it too.
const std::array<Row, LanguageModel::caseCount>& catalogue() {
    static const std::array<Row, LanguageModel::caseCount> rows = {{
        {C::gptFineTuned, "gptFineTuned", "GPT-3.5 (fine-tuned)", "", S::openai, M::remote, 16385},
        {C::llama31_405b_groq, "llama31_405b_groq", "Llama3.1-405B (groq)", "llama-3.1-405b-reasoning",
         S::groq, M::remote, 131072},
        {C::llama31_70b_groq, "llama31_70b_groq", "Llama3.1-70B (groq)", "llama-3.1-70b-versatile", S::groq,
         M::remote, 131072},
        {C::llama31_8b_groq, "llama31_8b_groq", "Llama3.1-8B (groq)", "llama-3.1-8b-instant", S::groq,
         M::remote, 131072},
        {C::llama31_405b_hyperbolic, "llama31_405b_hyperbolic", "Llama3.1-405B (hyperbolic)",
         "meta-llama/Meta-Llama-3.1-405B-Instruct", S::hyperbolic, M::remote, 131072},
        {C::llama3_8b_fast, "llama3_8b_fast", "Llama3-8B (fast)", "llama3-8b-8192", S::groq, M::remote, 8192},
        {C::llama3_8b, "llama3_8b", "Llama3-8B", "meta-llama/Meta-Llama-3-8B-Instruct", S::anyscale,
         M::remote, 8192},
        {C::llama3_70b, "llama3_70b", "Llama3-70B", "meta-llama/Llama-3-70b-chat-hf", S::anyscale, M::remote,
         8192},
        {C::llama3_70b_fast, "llama3_70b_fast", "Llama3-70B (fast)", "llama3-70b-8192", S::groq, M::remote,
         8192},
        {C::llama3_70b_hyperbolic, "llama3_70b_hyperbolic", "Llama3-70B (hyperbolic)",
         "meta-llama/Meta-Llama-3-70B-Instruct", S::hyperbolic, M::remote, 8192},
        {C::llama3_70b_lepton, "llama3_70b_lepton", "LLama3-70B (lepton)", "llama3-70b", S::lepton, M::remote,
         8192},
        {C::llama31_405b_lepton, "llama31_405b_lepton", "Llama3.1-405B (lepton)", "llama3-1-405b", S::lepton,
         M::remote, 131072},
        {C::llama31_70b_lepton, "llama31_70b_lepton", "Llama3.1-70B (lepton)", "llama3-1-70b", S::lepton,
         M::remote, 131072},
        {C::gpt4o, "gpt4o", "GPT-4o", "gpt-4o", S::openai, M::remote, 128000},
        {C::gpt4o_mini, "gpt4o_mini", "GPT-4o mini", "gpt-4o-mini", S::openai, M::remote, 128000},
        {C::llama3_405b_parasail, "llama3_405b_parasail", "llama3_405b_parasail",
         "cloud-llama-3-405b-instruct", S::parasail, M::remote, 131072},
        {C::autoModel, "auto", "Auto", undefinedId, std::nullopt, M::remote, 4000},
        {C::gte_large, "gte_large", "GTE-Large", "thenlper/gte-large", S::anyscale, M::embeddings, 8192},
        {C::text_embedding_3_small, "text_embedding_3_small", "text-embedding-3-small",
         "text-embedding-3-small", S::openai, M::remoteEmbeddings, 8191},
        {C::gistSmallV0, "gistSmallV0", "GIST-Samll-V0", undefinedId, std::nullopt, M::embeddings, 4000},
        {C::qwen2_7b, "qwen2_7b", "Qwen2-7B", undefinedId, std::nullopt, M::local, 131072},
        {C::gemma2_2b_it, "gemma2_2b_it", "Gemma2-2B", undefinedId, std::nullopt, M::local, 8192},
        {C::kevolam_staging, "kevolam_staging", "Staging", "llama3_70b_fast", S::kevolam_staging, M::remote,
         4000},
        {C::kevolam, "kevolam", "Kevolam", "llama3_70b_fast", S::kevolam, M::remote, 4000},
        {C::lang2code, "lang2code", "Lang2code", "lang2code", S::lang2code, M::remote, 4000},
        {C::gpt35Turbo0125, "gpt35Turbo0125", "GPT-3.5", "gpt-3.5-turbo-0125", S::openai, M::remote, 16385},
        {C::gemma2bIT, "gemma2bIT", "Gemma-2B", undefinedId, std::nullopt, M::local, 8192},
        {C::gorilla_of_v2, "gorilla_of_v2", "Gorilla OpenFunctions v2",
         "gorilla-llm/gorilla-openfunctions-v2", S::hyperbolic, M::remote, 4000},
        {C::undefined, "undefined", "UnknownModel", undefinedId, std::nullopt, M::undefined, 4000},
    }};
    return rows;
}

// The index is not checked, so value must be one of the declared cases.
const Row& row(C value) {
    return catalogue()[static_cast<std::size_t>(value)];
}

} // namespace

std::string caseName(LanguageModelMode mode) {
    switch (mode) {
    case M::local:
        return "local";
    case M::remote:
        return "remote";
    case M::embeddings:
        return "embeddings";
    case M::remoteEmbeddings:
        return "remoteEmbeddings";
    case M::undefined:
        return "undefined";
    }
    return "undefined";
}

// The identifier is kept in the object because the table row is shared; two fine-tuned models with
// different identifiers therefore compare unequal.
LanguageModel LanguageModel::gptFineTuned(std::string identifier) {
    LanguageModel model(C::gptFineTuned);
    model.fineTunedId_ = std::move(identifier);
    return model;
}

// Searches its own list of accepted texts, not the display names of the catalogue, and the two can
// differ: the Parasail model is found as "cloud-llama-3-405b-instruct", while its display name is
// "llama3_405b_parasail". The fine-tuned model found this way has an empty identifier;
// gptFineTuned() is the way to set one.
LanguageModel LanguageModel::fromDisplayName(std::string_view name) {
    struct Entry {
        const char* text;
        C value;
    };
    static const Entry accepted[] = {
        {"Llama3.1-405B (groq)", C::llama31_405b_groq},
        {"Llama3.1-70B (groq)", C::llama31_70b_groq},
        {"Llama3.1-8B (groq)", C::llama31_8b_groq},
        {"Llama3.1-405B (hyperbolic)", C::llama31_405b_hyperbolic},
        {"Llama3-8B", C::llama3_8b},
        {"LLama3-70B (lepton)", C::llama3_70b_lepton},
        {"Llama3.1-405B (lepton)", C::llama31_405b_lepton},
        {"Llama3.1-70B (lepton)", C::llama31_70b_lepton},
        {"GTE-Large", C::gte_large},
        {"GPT-3.5", C::gpt35Turbo0125},
        {"GPT-3.5 (fine-tuned)", C::gptFineTuned},
        {"Gemma-2B", C::gemma2bIT},
        {"Gemma2-2B", C::gemma2_2b_it},
        {"Llama3-70B", C::llama3_70b},
        {"Llama3-70B (fast)", C::llama3_70b_fast},
        {"Llama3-70B (hyperbolic)", C::llama3_70b_hyperbolic},
        {"Llama3-8b (fast)", C::llama3_8b_fast},
        {"Kevolam", C::kevolam},
        {"Gorilla OpenFunctions v2", C::gorilla_of_v2},
        {"GPT-4o", C::gpt4o},
        {"GPT-4o mini", C::gpt4o_mini},
        {"cloud-llama-3-405b-instruct", C::llama3_405b_parasail},
        {"Qwen2-7B", C::qwen2_7b},
        {"GIST-Samll-V0", C::gistSmallV0},
        {"text-embedding-3-small", C::text_embedding_3_small},
        {"Auto", C::autoModel},
        {"Staging", C::kevolam_staging},
        {"Lang2code", C::lang2code},
    };
    for (const auto& entry : accepted)
        if (name == entry.text)
            return LanguageModel(entry.value);
    return LanguageModel(C::undefined);
}

std::vector<LanguageModel> LanguageModel::allCases() {
    std::vector<LanguageModel> all;
    for (const auto& r : catalogue())
        all.emplace_back(r.value);
    return all;
}

std::string LanguageModel::displayName() const {
    return row(case_).displayName;
}

std::string LanguageModel::modelIdentifier() const {
    if (case_ == C::gptFineTuned)
        return fineTunedId_;
    return row(case_).identifier;
}

// A Lepton server value carries the model along, because its host setting is chosen by model; for
// the other servers the kind is enough. Models without a hosted server give nullopt.
std::optional<LLMServer> LanguageModel::server() const {
    const auto& r = row(case_);
    if (!r.server)
        return std::nullopt;
    if (*r.server == S::lepton)
        return LLMServer::lepton(*this);
    return LLMServer(*r.server);
}

LanguageModelMode LanguageModel::mode() const {
    return row(case_).mode;
}
int64_t LanguageModel::tokenLimit() const {
    return row(case_).tokens;
}
std::string LanguageModel::caseName() const {
    return row(case_).caseName;
}

// Must agree with operator==, so that equal models hash alike: the identifier is mixed in for the
// fine-tuned case alone, just as equality compares it there alone.
std::size_t LanguageModel::hash() const {
    std::size_t h = std::hash<int>{}(static_cast<int>(case_));
    if (case_ == C::gptFineTuned)
        h ^= std::hash<std::string>{}(fineTunedId_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// The Case values returned here become LanguageModel objects through its implicit constructor.
LanguageModel defaultModel(LanguageModelMode mode) {
    switch (mode) {
    case M::local:
        return C::gemma2_2b_it;
    case M::remote:
        return C::llama3_70b;
    case M::embeddings:
        return C::gistSmallV0;
    case M::remoteEmbeddings:
        return C::text_embedding_3_small;
    case M::undefined:
        return C::undefined;
    }
    return C::undefined;
}

// A chosen list for each mode, not a filter on the catalogue's mode column: text_embedding_3_small
// appears under embeddings although its own mode() is remoteEmbeddings, and qwen2_7b is a local
// model that is not listed.
std::vector<LanguageModel> models(LanguageModelMode mode) {
    switch (mode) {
    case M::local:
        return {C::gemma2_2b_it};
    case M::remote:
        return {C::llama3_70b, C::llama3_70b_fast, C::llama3_8b_fast, C::gorilla_of_v2,
                C::llama3_70b_hyperbolic};
    case M::embeddings:
        return {C::gistSmallV0, C::text_embedding_3_small};
    case M::remoteEmbeddings:
        return {C::text_embedding_3_small};
    case M::undefined:
        return {};
    }
    return {};
}

} // namespace kv::llm
