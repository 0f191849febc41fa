/*
 * Keeps the fixed tables of in-process model records, finds the cache folder their files are
 * expected in, and runs chat completions and embeddings on a loaded context. File checks and
 * loading both start from a table lookup by the model's case, and both model objects leave loading
 * to their loader_, which holds the context and the message log. A chat run takes the context from
 * the loader, drives it piece by piece under completionMutex_ and then clears its state. Loading
 * has to come first: without a context a completion returns noResponse and an embedding returns an
 * empty vector.
 */
#include "llm/LocalModels.h"

#include "llm/Configuration.h"
#include "llm/Log.h"
#include "platform/core/FileUrl.h"

#include <glib.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <random>

namespace kv::llm {
namespace {

using C = LanguageModel::Case;

// Fills the pattern in place: x and y become random hex digits, while the dashes and the 4, which
// marks a version 4 UUID, stay.
std::string randomUuid() {
    std::random_device device;
    std::uniform_int_distribution<int> hex(0, 15);
    std::string id = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    for (char& c : id) {
        if (c == 'x' || c == 'y') {
            int v = hex(device);
            // Keeps the low two bits and sets the top one, so the variant digit is 8, 9, A or B: a
            // drawn 7 (0111) becomes 0011 and then 1011, which is B.
            if (c == 'y')
                v = (v & 0x3) | 0x8;
            c = "0123456789ABCDEF"[v];
        }
    }
    return id;
}

LocalModel record(C type, const char* name, const char* filename, std::optional<std::string> status) {
    LocalModel model;
    model.id = randomUuid();
    model.type = LanguageModel(type);
    model.name = name;
    model.filename = filename;
    model.status = std::move(status);
    return model;
}

// The steady clock doesn't jump when the wall clock is set, so the differences taken in complete()
// can't be negative. A single reading has no meaning of its own.
int64_t uptimeNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The file check shared by both model kinds.
bool fileExists(const std::map<C, LocalModel>& table, const LanguageModel& type,
                const std::string& missingInfoPrefix) {
    auto it = table.find(type.value());
    if (it == table.end()) {
        printLine(missingInfoPrefix + type.caseName());
        return false;
    }
    auto folder = modelCacheDirectory();
    if (!folder) {
        printLine("file path not found.");
        return false;
    }
    const auto file = *folder / it->second.filename;
    std::error_code ec;
    // With ec a failed query gives false instead of an exception, so a path that can't be examined
    // counts as a missing file, as does a directory of that name.
    if (std::filesystem::is_regular_file(file, ec)) {
        printLine("file exists: " + platform::fileUrl(file));
        return true;
    }
    printLine("File " + file.string() + " doesn't exist.");
    return false;
}

} // namespace

std::string shortestDecimal(double value) {
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so it fits.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return "0";
    std::string text(buffer, end);
    // Whole numbers come out bare, so 3 becomes "3.0". Text with a point or exponent stays as it
    // is, and the n in the set keeps "nan" and "inf" from getting a ".0".
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// Builds the path anew on each call, which may create the cache folder, and doesn't check that the
// file is there.
std::optional<std::filesystem::path> LocalModel::localFileURL() const {
    auto folder = modelCacheDirectory();
    if (!folder)
        return std::nullopt;
    return *folder / filename;
}

std::optional<std::filesystem::path> modelCacheDirectory() {
    const char* id = std::getenv("KV_APPLICATION_ID");
    const std::string folderName = id && *id ? id : "com.kevolta.KevoltaNote";
    const char* caches = g_get_user_cache_dir();
    if (!caches || !*caches)
        return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(caches) / folderName;
    printLine("Cache directory: " + platform::fileUrl(folder) + "/");
    std::error_code ec;
    // A failed query also reads as not existing, so creation is tried then too.
    // create_directories() sets ec afresh, and the test below sees its outcome alone.
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            printLine("Error creating directory: " + ec.message());
            return std::nullopt;
        }
    }
    return folder;
}

// The table is built once, on the first call, even when threads race for it. The random ids
// therefore hold for the life of the process and differ in the next run.
const std::map<C, LocalModel>& localModels() {
    static const std::map<C, LocalModel> table = {
        {C::gemma2bIT, record(C::gemma2bIT, "Gemma-2B-it (Q4_0)", "gemma-2b-it-q4_0.gguf", "download")},
        {C::gemma2_2b_it, record(C::gemma2_2b_it, "Gemma2-2B", "gemma-2-2b-it-IQ3_M.gguf", std::nullopt)},
        {C::qwen2_7b, record(C::qwen2_7b, "Qwen2 7B", "qwen2-7b-instruct-q4_0.gguf", "download")},
    };
    return table;
}

// Kept apart from localModels(), so a chat model's case finds no record in an embedding lookup,
// and the reverse.
const std::map<C, LocalEmbeddingModel>& localEmbeddingModels() {
    static const std::map<C, LocalEmbeddingModel> table = {
        {C::gistSmallV0,
         record(C::gistSmallV0, "gist-Small-V0 (Q4_0)", "gist-small-embedding-v0.Q4_0.gguf", "download")},
    };
    return table;
}

// ---- LocalLLM

bool LocalLLM::doesModelFileExist(const LanguageModel& type) {
    return fileExists(localModels(), type, "failed to get model info ");
}

std::optional<LocalModel> LocalLLM::modelInfo(const LanguageModel& type, const Configuration& configuration) {
    auto it = localModels().find(type.value());
    if (it == localModels().end()) {
        printLine("failed to get model info " + type.caseName());
        return std::nullopt;
    }
    // The table is shared and const, so the url goes into a copy. The setting is looked up on each
    // call.
    LocalModel info = it->second;
    info.url = configuration.setting("llm.localModels." + type.caseName() + ".url").value_or("");
    return info;
}

std::expected<void, LlamaError> LocalLLM::loadModel() {
    return loader_.load(localModels(), type, ContextKind::chat, llamaOptions, status);
}

bool LocalLLM::hasContext() const {
    return loader_.context() != nullptr;
}

std::string LocalLLM::messageLog() const {
    return loader_.messageLog();
}

LLMResult<std::string> LocalLLM::complete(const std::string& text,
                                          const std::function<void(const std::string&)>& onPiece) {
    // This share keeps the context alive to the end of the run, even if loadModel() puts another
    // one into the loader meanwhile.
    std::shared_ptr<LlamaContext> context = loader_.context();
    if (!context)
        return std::unexpected(LLMError::noResponse);
    // One completion at a time: steps of two completions would mix in one KV cache.
    std::lock_guard completionLock(completionMutex_);

    const int64_t tStart = uptimeNanoseconds();
    auto started = context->startCompletion(text);
    const int64_t tHeatEnd = uptimeNanoseconds();
    // Read after the start, so that just the growth during the loop enters the rate.
    const int32_t decodedBefore = context->nDecode();
    loader_.appendToLog(text);
    std::string reply;
    if (started) {
        while (true) {
            LlamaPiece piece = context->nextPiece();
            // The text is taken before the finished test; breaking first would drop the text of a
            // last piece that carries some.
            if (!piece.text.empty()) {
                loader_.appendToLog(piece.text);
                reply += piece.text;
                // Runs with completionMutex_ held, so the callback must not call complete() on the
                // same object.
                if (onPiece)
                    onPiece(piece.text);
            }
            if (piece.finished)
                break;
        }
    }
    const int64_t generationNs = uptimeNanoseconds() - tHeatEnd;
    // Comes before the failure check, so that a failed start is cleared as well before the next
    // completion.
    context->clearState();
    if (!started) {
        printLine("local completion failed: " + started.error().message);
        return std::unexpected(LLMError::noResponse);
    }
    const double generated = context->nDecode() - decodedBefore;
    const double heatSeconds = static_cast<double>(tHeatEnd - tStart) / NS_PER_S;
    // A growth of 100 over 4000000000 ns is 100 / 4.0, logged as 25.0 t/s.
    const double rate = generated / (static_cast<double>(generationNs) / NS_PER_S);
    loader_.appendToLog("\n\nDone\nHeat up took " + shortestDecimal(heatSeconds) + "s\nGenerated " +
                        shortestDecimal(rate) + " t/s\n");
    printLine("finished.");
    return reply;
}

// ---- LocalEmbedding

LocalEmbedding::LocalEmbedding(LlamaOptions options) : llamaOptions(std::move(options)) {
    status = setType(LanguageModel::Case::gistSmallV0);
}

bool LocalEmbedding::doesModelFileExist(const LanguageModel& type) {
    return fileExists(localEmbeddingModels(), type, "during doesModelFileExist, failed to get model info ");
}

LocalEmbedding::Status LocalEmbedding::setType(const LanguageModel& newType) {
    // Set before the load, since loadModel() reads the member to find the record.
    type = newType;
    if (doesModelFileExist(type)) {
        printLine("Model exist");
        // A successful load has already set status through the reference handed to the loader.
        if (!loadModel())
            status = Status::modelLoadingFailed;
        return status;
    }
    status = Status::notDownloaded;
    return status;
}

std::expected<void, LlamaError> LocalEmbedding::loadModel() {
    return loader_.load(localEmbeddingModels(), type, ContextKind::embeddings, llamaOptions, status);
}

std::string LocalEmbedding::messageLog() const {
    return loader_.messageLog();
}

std::expected<std::vector<float>, LlamaError> LocalEmbedding::embedding(const std::string& text,
                                                                        bool normalize, bool verbose) {
    std::shared_ptr<LlamaContext> context = loader_.context();
    if (!context) {
        printLine("couldNotInitializeContext");
        // Having no context is reported as a value, not an error, so a caller has to test for
        // emptiness.
        return std::vector<float>{};
    }
    if (verbose)
        printLine("Starting to embed: \"" + text + "\"");
    auto vector = context->embeddings(text, normalize);
    if (!vector) {
        printLine("Error generating embedding: " + vector.error().description());
        return std::unexpected(vector.error());
    }
    if (verbose)
        printLine("Embedding generated successfully. Dimension: " + std::to_string(vector->size()));
    return vector;
}

} // namespace kv::llm
