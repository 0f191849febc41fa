/*
 * Keeps one model client and rebuilds it only when the settings it was built from change. Each
 * call of current reads the settings, condenses them into a ClientKey and compares that with the
 * key of the client it holds. Equal keys give the held result again; otherwise makeClient builds a
 * new one from the key. The key and the result change together under one mutex. A source made by
 * fixed skips all this.
 */
#include "backend/model/ModelSource.h"

#include "backend/model/GgufModelClient.h"
#include "backend/model/ModelSettings.h"
#include "backend/model/OpenAIModelClient.h"
#include "llm/net/ReplyBounds.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace kv::backend {
namespace {

using Result = std::expected<std::shared_ptr<ModelClient>, ModelError>;

// What a client was built from: only what matters to its kind, so that a GGUF model stays loaded when
// the endpoint's fields change and the other way round.
struct ClientKey {
    // An endpoint fills the fields down to apiKey, a GGUF file those from file to threads. The
    // rest keep their defaults, so switching from one kind to the other always changes the key.
    std::optional<std::string> endpoint;
    std::optional<std::string> name;
    std::optional<std::string> embeddingName;
    std::optional<std::string> apiKey;
    std::optional<std::string> file;
    std::filesystem::file_time_type fileTime{};
    std::uintmax_t fileSize = 0;
    int32_t contextTokens = 0;
    std::optional<std::string> threads;
    // Part of both kinds of key: a GGUF client is given its default deadline when it is loaded, so
    // a new deadline needs a new client.
    std::chrono::milliseconds deadline{};
    friend bool operator==(const ClientKey&, const ClientKey&) = default;
};

// Needs an endpoint or a file in the settings, since the file is dereferenced unchecked; current
// returns early when neither is set.
ClientKey keyFor(const ModelSettings& settings, const llm::Configuration& configuration,
                 std::chrono::milliseconds deadline) {
    ClientKey key;
    key.deadline = deadline;
    if (settings.endpoint) {
        key.endpoint = settings.endpoint;
        key.name = settings.name;
        key.embeddingName = settings.embeddingName;
        key.apiKey = settings.apiKey;
        return key;
    }
    key.file = settings.file;
    // With an error_code these calls do not throw. A missing file gives fixed error values, so its
    // key stays equal from call to call, and changes once the file appears, which leads to another
    // load.
    std::error_code ignored;
    key.fileTime = std::filesystem::last_write_time(*settings.file, ignored);
    key.fileSize = std::filesystem::file_size(*settings.file, ignored);
    key.contextTokens = settings.contextTokens;
    key.threads = configuration.setting("llm.llama.threads");
    return key;
}

Result makeClient(const ClientKey& key, const llm::net::ReplyBounds& bounds) {
    if (key.endpoint) {
        auto endpoint = ModelEndpoint::parse(*key.endpoint);
        if (!endpoint)
            return std::unexpected(ModelError{ModelError::Kind::notConfigured, endpoint.error()});
        return std::make_shared<OpenAIModelClient>(OpenAIModelOptions{.endpoint = std::move(*endpoint),
                                                                      .model = key.name.value_or(""),
                                                                      .apiKey = key.apiKey,
                                                                      .bounds = bounds,
                                                                      .embeddingModel = key.embeddingName});
    }
    llm::LlamaOptions options;
    options.threadsSetting = key.threads;
    options.contextTokens = key.contextTokens;
    auto loaded = GgufModelClient::load(*key.file, options, key.deadline);
    if (!loaded)
        return std::unexpected(loaded.error());
    return std::shared_ptr<ModelClient>(std::move(*loaded));
}

} // namespace

struct ModelSource::State {
    llm::Configuration configuration;
    // When set, current returns it at once and uses no other field.
    std::shared_ptr<ModelClient> fixed;

    std::mutex mutex;
    std::optional<ClientKey> key; // guarded by mutex
    // Starts as a null pointer, which current does not hand out: the empty key differs from every
    // real one, so the first call builds.
    Result client;                // guarded by mutex; built for key
};

ModelSource::ModelSource(llm::Configuration configuration) : state_(std::make_unique<State>()) {
    state_->configuration = std::move(configuration);
}

ModelSource::ModelSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

ModelSource::~ModelSource() = default;

std::unique_ptr<ModelSource> ModelSource::fixed(std::shared_ptr<ModelClient> client) {
    auto state = std::make_unique<State>();
    state->fixed = std::move(client);
    // make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<ModelSource>(new ModelSource(std::move(state)));
}

std::expected<std::shared_ptr<ModelClient>, ModelError> ModelSource::current() {
    if (state_->fixed)
        return state_->fixed;
    const ModelSettings settings = ModelSettings::read(state_->configuration);
    // Held while a model loads, so callers that arrive meanwhile wait for that client and do not
    // load the same file a second time.
    std::lock_guard lock(state_->mutex);
    if (!settings.configured()) {
        // A model no longer wanted leaves memory now.
        state_->key.reset();
        // This drops only the source's own reference; a request that still holds the client keeps
        // it alive until it is done.
        state_->client = nullptr;
        return std::unexpected(ModelError{ModelError::Kind::notConfigured, noModelMessage});
    }
    const llm::net::ReplyBounds bounds = llm::net::replyBounds(state_->configuration);
    ClientKey key = keyFor(settings, state_->configuration, bounds.deadline);
    if (state_->key != key) {
        // The old client goes first: a model file being replaced is not held twice in memory.
        state_->client = nullptr;
        // A failure is stored like a client: the same error comes back, without another attempt,
        // until the key changes.
        state_->client = makeClient(key, bounds);
        state_->key = std::move(key);
    }
    return state_->client;
}

} // namespace kv::backend
