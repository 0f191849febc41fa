/*
 * Chooses the kinds of context a query needs and collects them. decideContextTypes joins the
 * blocks of the active engineers into one prompt, asks the model and looks for type names in its
 * reply; selectContexts then posts one job for each wanted, active engineer and waits on a shared
 * Gathering until the jobs end or the token is cancelled. When the caller names the types, the
 * model is not asked, and the stored prompt and blocks stay as the last decision left them. The
 * model has its own mutex; the engineer map and the stored prompt have none.
 */
#include "agent/Orchestration/ContextSelector.h"

#include "agent/Utilities/CustomLogger.h"
#include "llm/Log.h"
#include "llm/ModelFactory.h"

#include <condition_variable>

namespace kv::agent {

namespace {

// Keeps the debug line short: "a\nb" gives "b", text without a line feed comes back whole, and
// text ending in one gives an empty string.
std::string lastLine(const std::string& text) {
    const auto feed = text.rfind('\n');
    return feed == std::string::npos ? text : text.substr(feed + 1);
}

} // namespace

// What the gathering jobs of one selection write: the contexts and how many jobs have not ended.
struct ContextSelector::Gathering {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<AgentContext> collected; // guarded by mutex
    // Raised before a job is posted and lowered as the job ends, so zero means that no posted job
    // is still to write.
    std::size_t pending = 0;             // guarded by mutex
};

std::string orchestrationPrompt(const std::string& query, const std::optional<std::string>& examples,
                                const std::string& contexts) {
    std::string prompt =
        "Given the context description below, determine what kind of contexts are needed for "
        "this query \"" +
        query + "\",\nResponse with ONLY the names of contexts, separated by comma.\nCONTEXTS : " + contexts +
        "\n";
    if (examples)
        prompt += "EXAMPLES: " + *examples;
    return prompt + "\n== Your turn\nQUERY : " + query + "\nANSWER :";
}

ContextSelector::ContextSelector(std::shared_ptr<llm::LLM> baseModel) : baseModel_(std::move(baseModel)) {}

ContextSelector::ContextSelector(const llm::ModelFactory& models, std::optional<llm::LanguageModel> llmType)
    : baseModel_(models.makeLLM(llmType.value_or(llm::LanguageModel::Case::llama3_70b_fast),
                                llm::LanguageModelMode::remote)) {}

ContextSelector& ContextSelector::setAdvisor(std::shared_ptr<OrchestrationAdvisor> advisor) {
    advisor_ = std::move(advisor);
    return *this;
}

ContextSelector& ContextSelector::addEngineer(std::shared_ptr<PromptEngineer> engineer) {
    // A null engineer is ignored, which keeps null pointers out of the map; the loops over it call
    // through the pointers unchecked.
    if (engineer) {
        // Read before the move below, which leaves the pointer empty.
        const AgentType type = engineer->type();
        engineers_[type] = std::move(engineer);
    }
    return *this;
}

std::shared_ptr<PromptEngineer> ContextSelector::engineer(AgentType type) const {
    auto found = engineers_.find(type);
    return found == engineers_.end() ? nullptr : found->second;
}

void ContextSelector::setActive(AgentType type, bool isActive) {
    if (auto found = engineer(type))
        found->setActive(isActive);
}

std::vector<std::string> ContextSelector::selectionBlocks(const std::string& query) {
    std::vector<std::string> blocks;
    for (const auto& [type, engineer] : engineers_)
        if (engineer->isActive())
            blocks.push_back(engineer->selectionPrompt(query));
    return blocks;
}

std::vector<AgentType> ContextSelector::decideContextTypes(const std::string& query,
                                                           const std::optional<Messages>& history) {
    // The blocks and the prompt are stored before the model is asked, so both can still be read
    // after a failed call.
    retrievedResult_ = selectionBlocks(query);
    std::string contexts;
    for (std::size_t i = 0; i < retrievedResult_.size(); ++i)
        contexts += (i ? "\n" : "") + retrievedResult_[i];
    std::optional<std::string> examples;
    if (advisor_)
        examples = advisor_->examples(query);
    prompt_ = orchestrationPrompt(query, examples, contexts);
    llm::printLine("orchestration prompt: " + prompt_);

    Messages messages = history.value_or(Messages{});
    messages.push_back(llm::openai::ChatMessage::user(prompt_));
    // Starts as an error, so a missing model takes the same path as a failed call: a log line and
    // an empty list.
    llm::LLMResult<std::string> reply = std::unexpected(llm::LLMError::modelNotReady);
    if (baseModel_) {
        std::lock_guard lock(modelMutex_);
        reply = baseModel_->chats(messages, {}, false, false);
    }
    if (!reply) {
        actionSpaceLogger().critical(llm::caseName(reply.error()));
        return {};
    }
    actionSpaceLogger().debug("[ContextSelector] need context(s) for [" + lastLine(query) + "]? " + *reply);
    const std::string lowered = asciiLower(*reply);
    std::vector<AgentType> types;
    // Walking the map gives type order rather than reply order, and a name repeated in the reply
    // yields its type once.
    for (const auto& [type, engineer] : engineers_)
        if (lowered.find(asciiLower(rawValue(type))) != std::string::npos)
            types.push_back(type);
    return types;
}

std::vector<AgentContext> ContextSelector::selectContexts(const std::string& query,
                                                          const std::optional<Messages>& history,
                                                          const std::optional<std::vector<AgentType>>& types,
                                                          const platform::CancellationToken& cancellation) {
    // An empty list differs from an absent one: it wants nothing, so no job is posted and the wait
    // ends at once.
    const std::vector<AgentType> wanted = types ? *types : decideContextTypes(query, history);
    // The jobs hold what they write, so a selection that returns on cancellation leaves them nothing
    // of its own to write into.
    auto gathering = std::make_shared<Gathering>();
    for (const auto& [type, engineer] : engineers_) {
        if (!engineer->isActive() || std::find(wanted.begin(), wanted.end(), type) == wanted.end())
            continue;
        {
            // Counted before the post, so a job that ends at once cannot lower the count below
            // zero; locked because earlier jobs may already be running.
            std::lock_guard lock(gathering->mutex);
            ++gathering->pending;
        }
        // The job copies the engineer's shared pointer and the query, so both outlive a selection
        // that returns early.
        gatherers_.post(
            [gathering, engineer = engineer, query](const platform::CancellationToken& token) {
                std::optional<AgentContext> context;
                // The context is built outside the lock, so engineers can work side by side. A
                // cancelled job skips this but still lowers the count below.
                if (!token.isCancelled())
                    context = engineer->getContext(query);
                std::lock_guard lock(gathering->mutex);
                if (context)
                    gathering->collected.push_back(std::move(*context));
                --gathering->pending;
                gathering->changed.notify_all();
            },
            cancellation);
    }
    // Taking the mutex before notifying prevents a lost wake-up between the waiter's check and its
    // sleep. As this is declared before the lock below, it is destroyed after that lock is
    // released, so a callback in progress can still get the mutex.
    const platform::CancellationCallback wake(cancellation, [gathering] {
        std::lock_guard lock(gathering->mutex);
        gathering->changed.notify_all();
    });
    std::unique_lock lock(gathering->mutex);
    gathering->changed.wait(lock, [&] { return gathering->pending == 0 || cancellation.isCancelled(); });
    // Copied under the lock, not moved, because jobs may still be writing after a cancellation.
    // With three jobs posted and one finished at that point, the result holds one context.
    return gathering->collected;
}

} // namespace kv::agent
