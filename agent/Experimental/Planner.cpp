/*
 * Builds a planning prompt, asks a chat model for subtasks and parses the reply into a queue. The
 * first turn gathers knowledge and writes it into the planner's system prompt; later turns add to
 * that same conversation. Queries and retrieved knowledge are kept in tables keyed by instruction,
 * so repeated lookups can avoid the model. The query, search and fusion steps share rag_agent, and
 * each sees the messages the earlier ones left there. Cancellation is checked on entry to the
 * public operations and again before model results are stored.
 */
#include "agent/Experimental/Planner.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/Core/ValueText.h"
#include "agent/Experimental/Dag.h"
#include "agent/Experimental/GraphSearchPrompts.h"
#include "agent/Perception/Grounding/ROIDetection.h"
#include "agent/Utilities/StringUtilities.h"

#include <filesystem>

namespace kv::agent {

namespace {

// For the summary and reflection agents this is replaced before their first request. rag_agent
// still has it when fusion runs without a formulated query, for example with web retrieval off.
const char* const assistantPrompt = "You are a helpful assistant.";

// The label is the text between the similar task and its experience: the planning prompt names the
// experience there, while the fusion request passes just a line break.
std::string joinedKnowledge(const std::string& web, const std::string& task, const std::string& experience,
                            std::string_view experienceLabel) {
    return "**Web search result**:\n" + web +
           "\nNote that the applications are already installed, so you do not need to install again, and the "
           "required files already exist.\n\n**Retrieved similar task experience**:\nSimilar task: " +
           task + std::string(experienceLabel) + experience;
}

// The trimming of a formulated query: blanks (not line breaks) at both ends, every double quote.
std::string bareQuery(const std::string& reply) {
    // Trimming comes before the quotes are removed, so blanks inside the quotes stay. A reply of
    // two blanks, \"Q?\" in quotes and a line break becomes Q? with the line break kept.
    std::string query = trimBlanks(reply);
    std::erase(query, '"');
    return query;
}

} // namespace

std::string rawValue(PlanDependencyStructure structure) {
    return structure == PlanDependencyStructure::dag ? "dag" : "line";
}

// The rates are per thousand tokens: 1000 prompt and 1000 completion tokens cost 0.005 + 0.015 =
// 0.02.
double goalPlanCost(double promptTokens, double completionTokens) {
    return promptTokens * (0.005 / 1000) + completionTokens * (0.015 / 1000);
}

// Members are initialized in the order the class declares them, and this list relies on it. The
// conversations read the services and plannerOptions parameters before those are moved from;
// knowledge_ comes last and therefore reads the options and services_ members. Moving agent_,
// services_ or knowledge_ ahead of the conversations in the class would make them use moved-from
// values.
Planner::Planner(Agent& agent, GraphSearchServices services, std::shared_ptr<GroundingAgent> grounding,
                 PlannerOptions plannerOptions)
    : generator_agent(services.conversation(graphSearchPrompts::planWriter())),
      dag_translator_agent(services.conversation(graphSearchPrompts::planToGraph())),
      dag_planner(services.conversation(plannerOptions.dependencyStructure == PlanDependencyStructure::dag
                                            ? graphSearchPrompts::graphPlanner()
                                            : graphSearchPrompts::chainPlanner())),
      lifelong_learning_agent(services.conversation(assistantPrompt)),
      subtask_summarization_agent(services.conversation(assistantPrompt)),
      rag_agent(services.conversation(assistantPrompt)), groundingAgent(std::move(grounding)),
      options(std::move(plannerOptions)), agent_(agent), services_(std::move(services)),
      knowledge_(knowledgeFolder(services_.cacheDirectory, options.directory), services_.console) {
    // A missing cache folder does not stop construction; the planner is still usable, and the
    // folder creation below is skipped.
    if (!services_.cacheDirectory) {
        print("Cache directory not found");
        return;
    }
    if (const auto& folder = knowledge_.folder()) {
        // The error code overload keeps a folder that cannot be created from throwing out of the
        // constructor; the result is not examined.
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
    }
}

bool Planner::cancelled() const {
    return agent_.isCancelling.load();
}

// Adds no message of its own: the caller appends the question before and decides whether to append
// the reply after. That choice determines what the next request on the same conversation contains.
std::string Planner::ask(LMMAgent& conversation, const std::string& timeLabel) {
    TimeMeasure timer(clockOf(services_));
    std::string reply = callLLMSafe(conversation, agent_, clockOf(services_));
    timer.logElapsed(timeLabel);
    return reply;
}

std::pair<InfoDictionary, std::vector<Option>> Planner::get_action_queue(const std::string& instruction,
                                                                         const InfoDictionary& observation,
                                                                         const std::string& failureFeedback) {
    // The queue returned here has one blank Option, not zero entries. turn_count is left alone, so
    // a later call still does the first-turn preparation.
    if (cancelled())
        return {InfoDictionary::object(), {Option()}};
    std::optional<std::string> tree = textEntry(observation, "accessibility_tree");
    // A missing tree is reported but planning goes on with an empty one. The replace handler
    // matters because dump otherwise throws on invalid UTF-8 in the observation.
    if (!tree)
        print("WARNING: initial_observation " +
              observation.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
              " does not contain an accessibility tree.");

    // Runs once per planner in normal use, since turn_count rises after each completed turn. Later
    // turns keep the system prompt made here, even if they are given another instruction.
    if (turn_count == 0) {
        std::string webKnowledge = "None";
        if (options.useWebRetrieval) {
            TimeMeasure timer(clockOf(services_));
            auto [query, knowledge] = retrieve_knowledge(instruction);
            search_query = query;
            print("RETRIEVED_KNOWLEDGE: " + knowledge);
            timer.logElapsed("Planner.retrieve_knowledge");
            webKnowledge = knowledge;
        } else {
            // Without web retrieval no model is asked for a query: \"Open the file\" becomes \"How
            // to Open the file\", which then serves as the key for the similarity lookup.
            search_query = "How to " + instruction;
        }
        TimeMeasure timer(clockOf(services_));
        const SimilarEntry similar = retrieve_most_similar_knowledge(search_query);
        timer.logElapsed("Planner.retrieve_most_similar_knowledge");
        print("SIMILAR TASK EXPERIENCE: " + similar.key + "\n" + trimWhitespaceAndNewlines(similar.value));
        // Fusion costs an extra model call and its reply replaces both sources in the prompt;
        // otherwise the two are joined as they are.
        const std::string integrated =
            options.useKnowledgeFusion
                ? knowledge_fusion(webKnowledge, similar.key, similar.value)
                : joinedKnowledge(webKnowledge, similar.key, similar.value, "\nSimilar experience: ");
        print("INTEGRATED KNOWLEDGE: " + integrated);
        // The instruction goes in first and the knowledge second, so the word TASK_DESCRIPTION
        // inside retrieved knowledge stays plain text.
        std::string prompt = replaceAll(dag_planner.system_prompt, "TASK_DESCRIPTION", instruction);
        dag_planner.setSystemPrompt(replaceAll(std::move(prompt), "RETRIEVED_KNOWLEDGE", integrated));
    }

    // The clipboard and application callbacks are optional. An unset one counts as an empty
    // clipboard or an empty list, and calling it without the test would throw
    // std::bad_function_call.
    std::string message =
        "Accessibility Tree: " + tree.value_or("") +
        "\nThe clipboard contains: " + (services_.clipboardText ? services_.clipboardText() : "") +
        ".\nThe current open applications are {" +
        nameListText(services_.applicationNames ? services_.applicationNames() : std::vector<std::string>{}) +
        "}.\n";
    if (!failureFeedback.empty())
        message += " Previous plan failed at step: " + failureFeedback;
    dag_planner.addMessage(std::nullopt, message, textEntry(observation, "screenshot"), "high");
    print("GENERATING HIGH LEVEL PLAN");
    const std::string reply = ask(dag_planner, "Planner.get_action_queue dag_raw");
    print("dag_raw: " + reply);
    // Storing the plan lets the next turn refer to it: the second request then holds the system
    // prompt, the first observation, this plan and the new observation.
    dag_planner.addMessage(std::nullopt, reply);

    // The graph form is sorted by its edges, so with an edge from b to a the queue is b, a even
    // when a is listed first. The chain form keeps the listed order. A reply without a plan gives
    // an empty queue, and the turn still counts.
    std::vector<Option> queue = options.dependencyStructure == PlanDependencyStructure::dag
                                    ? topologicalSort(parseDag(reply))
                                    : parseChain(reply);
    ++turn_count;
    // This turn's usage is added before the totals are read below, so the reported tokens and cost
    // include it. They are running totals of the agent, not figures for this plan alone.
    if (dag_planner.engine)
        agent_.addTokenUsage(dag_planner.engine->lastTokenUsage());
    const llm::TokenUsage totals = agent_.tokenUsage();
    InfoDictionary info = InfoDictionary::object();
    info["search_query"] = search_query;
    info["dag"] = reply;
    info["num_input_tokens_plan"] = double(totals.promptTokens);
    info["num_output_tokens_plan"] = double(totals.completionTokens);
    info["goal_plan_cost"] = goalPlanCost(double(totals.promptTokens), double(totals.completionTokens));
    return {std::move(info), std::move(queue)};
}

std::string Planner::generate_subtask_summarization(const std::string& trajectory) {
    if (cancelled())
        return "";
    subtask_summarization_agent.setSystemPrompt(graphSearchPrompts::subtaskSummarization());
    subtask_summarization_agent.addMessage(std::nullopt, trajectory);
    std::string reply =
        ask(subtask_summarization_agent, "Planner.generate_subtask_summarization subtask_summarization");
    // The summary stays in the conversation, so the next call sends the earlier trajectory and its
    // summary ahead of the new one.
    subtask_summarization_agent.addMessage(std::nullopt, reply);
    return reply;
}

std::string Planner::generate_lifelong_learning_reflection(const std::string& trajectory) {
    if (cancelled())
        return "";
    lifelong_learning_agent.setSystemPrompt(graphSearchPrompts::lifelongReflection());
    lifelong_learning_agent.addMessage(std::nullopt, trajectory);
    // The reflection is returned without being added to the conversation: a second call sends the
    // system prompt and both trajectories, three messages in all.
    return ask(lifelong_learning_agent,
               "Planner.generate_lifelong_learning_reflection lifelong_learning_reflection");
}

SimilarEntry Planner::retrieve_most_similar_knowledge(const std::string& query) {
    if (cancelled())
        return {};
    // The token is passed on because the check above covers just the moment of entry; cancelling
    // can also happen during the lookup.
    return knowledge_.mostSimilar(knowledgeFiles::lifelong, query, services_.embed,
                                  agent_.isCancelling.token());
}

std::string Planner::knowledge_fusion(const std::string& webKnowledge, const std::string& similarTask,
                                      const std::string& similarExperience) {
    if (cancelled())
        return "";
    // Sent on rag_agent, so after a web retrieval the request follows the query and search
    // messages already there.
    rag_agent.addMessage(
        std::nullopt,
        joinedKnowledge(webKnowledge, similarTask, similarExperience, "\n") +
            "\n\nBased on the web search result and the retrieved similar task experience, if "
            "you think the similar task experience is indeed useful to the main task, integrate "
            "it with the web search result. Provide the final knowledge in a numbered list.");
    return ask(rag_agent, "Planner.knowledge_fusion integrated_knowledge");
}

std::string Planner::formulateQuery(const std::string& instruction) {
    const std::string prompt = replaceAll(
        "Given a desktop computer task instruction, you should provide useful information as "
        "requested, to help another agent follow the instruction and perform the task.\nThe task is: "
        "TASK_DESCRIPTION",
        "TASK_DESCRIPTION", instruction);
    // Replaces the system prompt of rag_agent for good, so a following knowledge search or fusion
    // is also framed by this task.
    rag_agent.setSystemPrompt(prompt);
    print("RAG System Message: " + prompt);
    rag_agent.addMessage(
        std::nullopt,
        "Given the task instruction, formulate a question that can be used to search the Internet for "
        "information to help with the task execution. The question should not be too general or too "
        "specific. "
        "You should expect the google search will return you something useful based on the question. Since "
        "it "
        "is a desktop computer task, make sure to mention the corresponding task domain in the question and "
        "also mention the Linux OS if you think the OS matters. Please ONLY provide the question. Question:");
    const std::string reply = callLLMSafe(rag_agent, agent_, clockOf(services_));
    rag_agent.addMessage(std::nullopt, reply);
    const std::string query = bareQuery(reply);
    // Cancelling is checked again after the model call, so a reply received while cancelling is
    // not stored. The query is returned even when storing is skipped or fails, and the next call
    // then has to formulate it anew.
    if (cancelled() || !knowledge_.updateTable(knowledgeFiles::formulateQuery,
                                               [&](StringTable& table) { table[instruction] = query; }))
        print("Failed to write knowledge retrieval query to cache");
    return query;
}

std::pair<std::string, std::string> Planner::retrieve_knowledge(const std::string& instruction) {
    if (cancelled())
        return {};
    const StringTable queries = knowledge_.readTable(knowledgeFiles::formulateQuery);
    std::string shown = "Query for search: {";
    for (const auto& [key, value] : queries)
        shown += (shown.back() == '{' ? "" : ", ") + quotedText(key) + ": " + quotedText(value);
    print(shown + "}");
    std::string query;
    // An empty stored query counts as missing and is formulated again. If the new one is empty
    // too, the instruction itself becomes the query.
    if (auto found = queries.find(instruction); found != queries.end() && !found->second.empty())
        query = found->second;
    else
        query = formulateQuery(instruction);
    if (query.empty())
        query = instruction;
    print("SEARCH QUERY: " + query);

    if (options.searchEngine == "llm") {
        print("Search Engine: LLM");
        const StringTable stored = knowledge_.readTable(knowledgeFiles::llmKnowledge);
        // The lookup key is the instruction, not the query. Presence is enough here: stored empty
        // knowledge is returned as a hit, unlike an empty stored query above.
        if (auto found = stored.find(instruction); found != stored.end()) {
            print("Retrieved LLM Search Result: " + found->second);
            return {query, found->second};
        }
        rag_agent.addMessage(std::nullopt, query);
        const std::string reply = callLLMSafe(rag_agent, agent_, clockOf(services_));
        rag_agent.addMessage(std::nullopt, reply);
        const std::string knowledge = trimBlanks(reply);
        if (cancelled() || !knowledge_.updateTable(knowledgeFiles::llmKnowledge, [&](StringTable& table) {
                table[instruction] = knowledge;
            }))
            print("Failed to write LLM knowledge to cache");
        print("SEARCH RESULT: " + knowledge);
        return {query, reply};
    }
    if (options.searchEngine == "perplexica") {
        print("Search Engine: Perplexica Search");
        const StringTable stored = knowledge_.readTable(knowledgeFiles::perplexicaKnowledge);
        if (auto found = stored.find(instruction); found != stored.end()) {
            print("Retrieved Perplexica Search Result: " + found->second);
            return {query, found->second};
        }
        // No search takes place. Storing an empty text makes the next call for this instruction
        // end in the lookup above.
        if (cancelled() || !knowledge_.updateTable(knowledgeFiles::perplexicaKnowledge,
                                                   [&](StringTable& table) { table[instruction] = ""; }))
            print("Failed to write Perplexica search results to cache");
        print("SEARCH RESULT: ");
        return {query, ""};
    }
    // Any other engine name ends here with the query and empty knowledge. Nothing is stored for
    // the knowledge, though the query itself was already cached.
    print("Search Engine Not Implemented!!!");
    print("SEARCH RESULT: ");
    return {query, ""};
}

} // namespace kv::agent
