#pragma once
// The closed catalogue of models an agent may ask for, and how each is run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::llm {

class LLMServer;

enum class LanguageModelMode { local, remote, embeddings, remoteEmbeddings, undefined };
std::string caseName(LanguageModelMode mode);

class LanguageModel {
public:
    enum class Case {
        gptFineTuned,
        llama31_405b_groq,
        llama31_70b_groq,
        llama31_8b_groq,
        llama31_405b_hyperbolic,
        llama3_8b_fast,
        llama3_8b,
        llama3_70b,
        llama3_70b_fast,
        llama3_70b_hyperbolic,
        llama3_70b_lepton,
        llama31_405b_lepton,
        llama31_70b_lepton,
        gpt4o,
        gpt4o_mini,
        llama3_405b_parasail,
        autoModel, // the catalogue's "auto"
        gte_large,
        text_embedding_3_small,
        gistSmallV0,
        qwen2_7b,
        gemma2_2b_it,
        kevolam_staging,
        kevolam,
        lang2code,
        gpt35Turbo0125,
        gemma2bIT,
        gorilla_of_v2,
        undefined,
    };
    static constexpr int caseCount = 29;

    constexpr LanguageModel(Case value = Case::undefined) : case_(value) {}
    static LanguageModel gptFineTuned(std::string identifier);
    // Exact, case-sensitive match against the accepted names; anything else is undefined.
    static LanguageModel fromDisplayName(std::string_view name);
    // All 29 cases in declaration order (the fine-tuned one with an empty identifier).
    static std::vector<LanguageModel> allCases();

    Case value() const { return case_; }
    std::string displayName() const;
    std::string modelIdentifier() const;
    std::optional<LLMServer> server() const;
    LanguageModelMode mode() const;
    int64_t tokenLimit() const;
    int64_t charLimit() const { return tokenLimit() * 4; }
    // The case name as written in log lines ("gpt4o", "auto").
    std::string caseName() const;

    friend bool operator==(const LanguageModel& a, const LanguageModel& b) {
        return a.case_ == b.case_ && (a.case_ != Case::gptFineTuned || a.fineTunedId_ == b.fineTunedId_);
    }
    std::size_t hash() const;

private:
    Case case_;
    std::string fineTunedId_;
};

LanguageModel defaultModel(LanguageModelMode mode);
std::vector<LanguageModel> models(LanguageModelMode mode);

} // namespace kv::llm

template <> struct std::hash<kv::llm::LanguageModel> {
    std::size_t operator()(const kv::llm::LanguageModel& m) const noexcept { return m.hash(); }
};
