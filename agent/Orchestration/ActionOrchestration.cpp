/*
 * Turns a user query into catalogue actions by three routes: a substring filter, nearest-neighbour
 * retrieval through the engineer, and prompts to a model whose reply is parsed with patterns. The
 * queries need the engineer handed over by initialize and give an empty result without it.
 * generateFunctionCall takes the longest path: it ranks the catalogue, records the offered flows
 * in topK_, prompts the model, extracts the code from the reply and matches its id against the
 * flows offered. topKMutex_ covers topK_ alone; the engineer pointer relies on there being one
 * caller at a time.
 */
#include "agent/Orchestration/ActionOrchestration.h"

#include "agent/ActionSpace/Flows/PatternSearch.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "agent/Utilities/CustomLogger.h"
#include "llm/Log.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

namespace kv::agent {

namespace {

// Lower-cases through ICU rather than byte by byte, so letters outside ASCII change too. The root
// locale keeps the result independent of the machine's language; under Turkish rules "I" would
// become a dotless i and stop matching.
std::string lowerCased(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// The pieces between whitespace characters, empty ones dropped.
std::set<std::string> wordsOf(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::set<std::string> out;
    icu::UnicodeString current;
    auto flush = [&] {
        // Two separators in a row call flush twice, the second time with nothing gathered, so
        // "open  mail" gives "open" and "mail" and no empty word.
        if (current.isEmpty())
            return;
        std::string word;
        current.toUTF8String(word);
        out.insert(word);
        current.remove();
    };
    // Walks by code point: char32At reads a whole surrogate pair and U16_LENGTH advances by one or
    // two units, so a character such as an emoji is not split.
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c))
            flush();
        else
            current.append(c);
    }
    // The last word has no whitespace after it to trigger the flush inside the loop.
    flush();
    return out;
}

void mustInitialize() {
    actionSpaceLogger().critical("[ActionOrchestration] must initialize before calling method");
}

} // namespace

// The chosen model serves generateFunctionCall only; generatePlan names its own.
ActionOrchestration::ActionOrchestration(llm::ModelFactory models, std::optional<llm::LanguageModel> llmType)
    : models_(std::move(models)), llmType_(llmType.value_or(llm::LanguageModel::Case::llama3_70b_fast)) {}

void ActionOrchestration::initialize(std::shared_ptr<ActionPromptEngineer> engineer) {
    actionEngineer_ = std::move(engineer);
}

// Logs and returns null instead of throwing, so each caller has to test the pointer before using
// it.
std::shared_ptr<ActionPromptEngineer> ActionOrchestration::requireEngineer() const {
    if (!actionEngineer_)
        mustInitialize();
    return actionEngineer_;
}

std::optional<std::string> ActionOrchestration::generatePlan(const std::string& query) {
    auto engineer = requireEngineer();
    if (!engineer)
        return std::nullopt;
    std::vector<std::string> lines{"Generate the step-by-step plan for input query `" + query + "`"};
    // Flows without an instruction are passed over after retrieval and not replaced, so the prompt
    // may carry fewer than five examples, or none.
    for (const auto& flow : engineer->relevantActions(query, RELEVANT_RETRIEVAL_SIZE)) {
        if (!flow->instruction)
            continue;
        lines.push_back("[example]");
        lines.push_back("input: " + flow->description);
        lines.push_back("output: ```\n" + *flow->instruction + "\n```");
        lines.push_back("[/example]");
    }
    std::string prompt;
    for (std::size_t i = 0; i < lines.size(); ++i)
        prompt += (i ? "\n" : "") + lines[i];

    auto model = models_.makeLLM(llm::LanguageModel::Case::llama3_70b_fast, llm::LanguageModelMode::remote);
    std::string buffer;
    auto reply = model->chats(
        {llm::openai::ChatMessage::user(prompt)}, [&buffer](const std::string& chunk) { buffer += chunk; },
        true, false);
    if (!reply)
        return std::nullopt;
    // The pattern skips the language tag after the opening fence, then captures lazily up to the
    // first line break followed by a closing fence. Dots must match line breaks here, otherwise a
    // plan of several lines would not be captured.
    buffer =
        firstCapture("```.*?\\n(.*?)\\n```", *reply, PatternOption::dotMatchesLineBreaks).value_or(*reply);
    return buffer;
}

std::optional<std::vector<ActionOrchestration::FlowPtr>>
ActionOrchestration::relevantActions(const std::string& query, int topK) {
    auto engineer = requireEngineer();
    if (!engineer)
        return std::nullopt;
    return engineer->relevantActions(query, topK);
}

std::vector<ActionOrchestration::FlowPtr> ActionOrchestration::keywordSearch(const std::string& query) {
    auto engineer = requireEngineer();
    if (!engineer)
        return {};
    // A blank query leaves no words, and all_of over an empty set is true, so every action is
    // returned. Words match as substrings: "mail" also finds "email".
    const std::set<std::string> words = wordsOf(lowerCased(query));
    std::vector<FlowPtr> kept;
    for (const auto& flow : engineer->allActions()) {
        const std::string haystack = lowerCased(flow->description + " " + flow->instruction.value_or(""));
        if (std::all_of(words.begin(), words.end(), [&haystack](const std::string& word) {
                return haystack.find(word) != std::string::npos;
            }))
            kept.push_back(flow);
    }
    return kept;
}

// Unlike the other queries, this returns an empty list without logging when the engineer is
// absent.
std::vector<ActionOrchestration::FlowPtr> ActionOrchestration::rankActions(const std::string& query) const {
    if (!actionEngineer_)
        return {};
    const auto actions = actionEngineer_->allActions();
    // Must stay parallel to actions, because record.index below is used to look up the flow;
    // skipping a flow in this loop would shift every later index.
    std::vector<std::string> descriptions;
    for (const auto& flow : actions)
        descriptions.push_back(flow->description);
    std::vector<FlowPtr> selected;
    for (const auto& record : BoTPairedJaccard::rank(descriptions, query, RELEVANT_RETRIEVAL_SIZE)) {
        const FlowPtr& flow = actions[record.index];
        auto same = std::find_if(selected.begin(), selected.end(),
                                 [&flow](const FlowPtr& kept) { return kept->id == flow->id; });
        // A repeated id overwrites the earlier flow but keeps its position. Ranked flows with ids
        // 1, 2, 1 give two entries: the third flow first, then the second. The result can
        // therefore be shorter than the retrieval size.
        if (same != selected.end())
            *same = flow;
        else
            selected.push_back(flow);
    }
    return selected;
}

std::optional<std::string> ActionOrchestration::extractActionId(const std::string& code) {
    if (code.empty())
        return std::nullopt;
    // The lazy group stops at the nearest opening parenthesis: "action_42(x)" yields "42".
    // Whitespace between the prefix and the parenthesis prevents a match at that place.
    return firstCapture("action_(?<actionId>\\S+?)\\(", code, PatternOption::none);
}

std::optional<std::pair<std::string, ActionOrchestration::FlowPtr>>
ActionOrchestration::generateFunctionCall(const std::string& query, const std::optional<Messages>& history) {
    if (!requireEngineer())
        return std::nullopt;
    const std::vector<FlowPtr> selected = rankActions(query);
    {
        // The inner block releases the lock before the model is called, so readers of topK() do
        // not wait for the reply. Entries accumulate over calls, and an id offered again takes its
        // newest description.
        std::lock_guard lock(topKMutex_);
        for (const auto& flow : selected) {
            llm::printLine("[ActionOrchestration] relevant action (" + flow->id + "): " + flow->description);
            topK_[flow->id] = flow->description;
        }
    }
    const std::string prompt = ActionFlow::PromptEngineer(selected).prompt(query);
    Messages messages = history.value_or(Messages{});
    // The prompt goes after the history so that it is the last message the model reads.
    messages.push_back(llm::openai::ChatMessage::user(prompt));
    auto model = models_.makeLLM(llmType_, llm::LanguageModelMode::remote);
    const auto reply = model->chats(messages, {}, true, false);
    llm::printLine("[ActionOrchestration::generateFunctionCall] LLM Response: " +
                   (reply ? *reply : llm::caseName(reply.error())));
    const auto code = ActionFlow::PromptEngineer::extractKevoLangCode(reply);
    if (!code)
        return std::nullopt;
    const auto id = extractActionId(*code);
    if (!id)
        return std::nullopt;
    // The id is looked up among the offered flows, not the whole catalogue, so a call to an
    // existing but unoffered action also ends in nullopt. On a match the pair carries the whole
    // extracted code, not just the call.
    for (const auto& flow : selected)
        if (flow->id == *id)
            return std::make_pair(*code, flow);
    llm::printLine("[ActionOrchestration] Failed to find action Id: " + *id);
    return std::nullopt;
}

std::map<std::string, std::string> ActionOrchestration::topK() const {
    std::lock_guard lock(topKMutex_);
    return topK_;
}

// Replaces the whole map rather than merging, so earlier offers are forgotten.
void ActionOrchestration::setTopK(std::map<std::string, std::string> topK) {
    std::lock_guard lock(topKMutex_);
    topK_ = std::move(topK);
}

} // namespace kv::agent
