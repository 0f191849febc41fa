/*
 * Runs one model turn per call and turns the reply into plan code plus a dictionary describing
 * that turn. generateNextAction drives the work: a first turn fills in the system prompts, a later
 * one may first ask a second conversation for a critique, and then the observation goes to the
 * generator conversation. Each plan is kept in planner_history, which feeds the next critique, and
 * in the generator conversation itself. turn_count decides which kind of turn runs, so reset() has
 * to come between two subtasks.
 */
#include "agent/Experimental/Executor.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/Experimental/AsyncHelper.h"
#include "agent/Experimental/GraphSearchPrompts.h"
#include "agent/Experimental/ProceduralMemory.h"
#include "agent/Perception/Grounding/ROIDetection.h"
#include "agent/Utilities/StringUtilities.h"

namespace kv::agent {

namespace {

std::string joinedNames(const std::vector<Option>& options) {
    std::vector<std::string> names;
    for (const Option& option : options)
        names.push_back(option.name);
    return join(names, ", ");
}

} // namespace

// Members initialise in declaration order, so options and services_ are ready when knowledge_
// reads them. It must read the member services_, because the parameter has been moved from by
// then. The virtual reset() called in the body is this class's version, even when a subclass is
// being built.
Executor::Executor(Agent& agent, GraphSearchServices services, std::shared_ptr<GroundingAgent> grounding,
                   ExecutorOptions executorOptions)
    : groundingAgent(std::move(grounding)), options(std::move(executorOptions)), agent_(agent),
      services_(std::move(services)),
      knowledge_(knowledgeFolder(services_.cacheDirectory, options.directory), services_.console) {
    reset();
}

bool Executor::cancelled() const {
    return agent_.isCancelling.load();
}

void Executor::reset() {
    const char* assistant = "You are a helpful assistant.";
    // emplace destroys the previous conversation along with its messages. The system text given
    // here is provisional for the generator and reflection agents, since prepareFirstTurn replaces
    // it.
    generator_agent.emplace(services_.conversation(assistant));
    reflection_agent.emplace(services_.conversation(assistant));
    rag_agent.emplace(services_.conversation(assistant));
    turn_count = 0;
    planner_history.clear();
    tree_inputs.clear();
    cost_this_turn = 0;
}

std::string Executor::ask(LMMAgent& conversation, const std::string& timeLabel) {
    TimeMeasure timer(clockOf(services_));
    std::string reply = callLLMSafe(conversation, agent_, clockOf(services_));
    timer.logElapsed(timeLabel);
    return reply;
}

void Executor::prepareFirstTurn(std::string instruction, const std::string& searchQuery,
                                const std::string& subtask, const std::string& subtaskInfo,
                                const std::vector<Option>& futureTasks,
                                const std::vector<Option>& doneTasks) {
    if (options.useSubtaskExperience) {
        // Stored experience is looked up by text similarity, so this layout should stay in step
        // with the layout of the stored keys.
        const std::string query =
            "Task:\n" + searchQuery + "\n\nSubtask: " + subtask + "\nSubtask Instruction: " + subtaskInfo;
        TimeMeasure timer(clockOf(services_));
        const SimilarEntry similar = retrieve_similar_subtask_experience(query);
        timer.logElapsed("Executor.retrieve_similar_subtask_experience");
        print("SIMILAR SUBTASK EXPERIENCE: " + similar.key + "\n" + similar.value);
        instruction +=
            "\nYou may refer to the following similar subtask experience if you think its useful:\n" +
            similar.key + "\n" + similar.value + "\".";
    }
    // SUBTASK_DESCRIPTION holds TASK_DESCRIPTION, so it goes first.
    std::string prompt = replaceAll(ProceduralMemory::executorPrompt(), "CURRENT_OS", "Linux");
    // With the instruction "Task", the reverse order would turn SUBTASK_DESCRIPTION into
    // "SUBTask", and the subtask's name would be missing from the prompt.
    prompt = replaceAll(std::move(prompt), "SUBTASK_DESCRIPTION", subtask);
    // By now instruction may carry the stored experience, which therefore lands where the task is
    // described.
    prompt = replaceAll(std::move(prompt), "TASK_DESCRIPTION", instruction);
    prompt = replaceAll(std::move(prompt), "FUTURE_SUBTASKS", joinedNames(futureTasks));
    prompt = replaceAll(std::move(prompt), "COMPLETED_SUBTASKS", joinedNames(doneTasks));
    generator_agent->setSystemPrompt(std::move(prompt));
    reflection_agent->setSystemPrompt(graphSearchPrompts::executorReflection());
}

// Sends the whole of planner_history on every call, with a blank line between plans. It relies on
// prepareFirstTurn having set the reflection prompt on an earlier turn.
std::string Executor::reflect(const std::string& subtask, const std::string& subtaskInfo) {
    reflection_agent->addMessage(std::nullopt, "Task Description: " + subtask +
                                                   "\nInstruction: " + subtaskInfo +
                                                   "\nCurrent Trajectory:\n" + join(planner_history, "\n\n"));
    std::string reflection = ask(*reflection_agent, "Executor.generateNextAction reflection");
    // Storing the reply lets the next critique build on this one.
    reflection_agent->addMessage(std::nullopt, reflection);
    print("REFLECTION: " + reflection);
    return reflection;
}

std::pair<InfoDictionary, std::string>
Executor::generateNextAction(const std::string& instruction, const std::string& searchQuery,
                             const std::string& subtask, const std::string& subtaskInfo,
                             const std::vector<Option>& futureTasks, const std::vector<Option>& doneTasks,
                             const InfoDictionary& observation) {
    if (cancelled())
        return {InfoDictionary::object(), ""};
    print("Generating action for subtask {" + subtask + "}");
    // applicationNames is an optional callback; when it is unset the list is empty.
    const auto applications = [this] {
        return services_.applicationNames ? services_.applicationNames() : std::vector<std::string>{};
    };
    active_apps = applications();
    if (turn_count == 0)
        prepareFirstTurn(instruction, searchQuery, subtask, subtaskInfo, futureTasks, doneTasks);
    const std::string reflection =
        options.enableReflection && turn_count >= 1 ? reflect(subtask, subtaskInfo) : std::string();

    // A missing tree only causes a warning, and the turn goes on with an empty string in its
    // place.
    std::optional<std::string> tree = textEntry(observation, "accessibility_tree");
    if (!tree)
        print("WARNING: observation " +
              observation.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
              " does not contain an accessibility tree.");
    std::string message;
    if (!reflection.empty())
        message += "You may use the reflection on the previous trajectory: " + reflection + "\n";
    // The clipboard callback and the grounding agent may both be absent, and each then contributes
    // an empty string, giving "Text Buffer = []" and "the active app is .".
    message += "Accessibility Tree: " + tree.value_or("") + "\nText Buffer = [" +
               (services_.clipboardText ? services_.clipboardText() : "") +
               "].\nThe current open applications are " + nameListText(applications()) +
               " and the active app is " +
               (groundingAgent ? groundingAgent->topApp() : std::nullopt).value_or("") + ".";
    if (turn_count == 0)
        message += "Remember only complete the subtask: " + subtask +
                   "\nYou can use this extra information for completing the current subtask: " + subtaskInfo +
                   ".";
    print("GENERATOR MESSAGE:\n" + AsyncHelper::omitAccessibilityTree(message));
    generator_agent->addMessage(std::nullopt, message, textEntry(observation, "screenshot"), "high");

    const std::string plan = ask(*generator_agent, "Executor.generateNextAction plan");
    planner_history.push_back(plan);
    print("PLAN:\n" + plan);
    generator_agent->addMessage(std::nullopt, plan);
    // This turn's usage has to be added before the totals are read below, or the reported counts
    // would lag one turn behind.
    if (generator_agent->engine)
        agent_.addTokenUsage(generator_agent->engine->lastTokenUsage());

    // The default is returned with its code fences still on, whereas an extracted block comes
    // without them.
    const std::string planCode = AsyncHelper::extractFirstCodeBlock(plan).value_or(defaultPlanCode);
    // These are the agent's running totals, so executor_cost covers everything counted so far and
    // not just this turn.
    const llm::TokenUsage totals = agent_.tokenUsage();
    InfoDictionary info = InfoDictionary::object();
    info["current_subtask"] = subtask;
    info["current_subtask_info"] = subtaskInfo;
    info["executor_plan"] = plan;
    info["linearized_accessibility_tree"] = tree.value_or("");
    info["plan_code"] = planCode;
    info["reflection"] = reflection;
    info["num_input_tokens_executor"] = double(totals.promptTokens);
    info["num_output_tokens_executor"] = double(totals.completionTokens);
    info["executor_cost"] = double(totals.promptTokens) * executorInputRate +
                            double(totals.completionTokens) * executorOutputRate;
    // Advanced only once the turn is complete. From here turn_count, planner_history and
    // tree_inputs have each grown by one, so their entries line up by turn.
    ++turn_count;
    tree_inputs.push_back(tree.value_or(""));
    return {std::move(info), planCode};
}

// A cancelled call returns an empty key and value, unlike the "None" pair that stands for no
// match. The token lets the cancellation reach a search already under way.
SimilarEntry Executor::retrieve_similar_subtask_experience(const std::string& query) {
    if (cancelled())
        return {};
    return knowledge_.mostSimilar(knowledgeFiles::subtaskExperience, query, services_.embed,
                                  agent_.isCancelling.token());
}

} // namespace kv::agent
