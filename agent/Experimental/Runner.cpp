/*
 * Carries out a task as a bounded loop of planning and executing. A run first resets the
 * environment to get an observation; each iteration then sends the body from planBody through
 * getPlan and hands the reply to env_.step, which yields the next observation and the outcome that
 * decides whether to go on. Callers get the outcome of the last iteration, or one marked canceled.
 * runMutex_ is held from the start of a run to its end, because the environment and both step
 * counters are shared by the runs and the accessors.
 */
#include "agent/Experimental/Runner.h"

#include "agent/Experimental/ConceptCode.h"
#include "agent/Experimental/ImageUtilities.h"
#include "agent/Experimental/JSActionRunner.h"
#include "llm/Log.h"

#include <chrono>

namespace kv::agent {
namespace {

// The environment starts with the same limit as the runner's own loop; reset later changes both
// together.
EnvOptions envOptions(const RunnerOptions& options) {
    return EnvOptions{.enableImageObservation = true,
                      .enableTextObservation = true,
                      .imageMaxLength = Runner::imageMaxLength,
                      .imageType = ImageObservationType::screenshotWithSetOfMarks,
                      .indentA11yTree = false,
                      .maxSteps = options.maxSteps,
                      .waitTimeAfterAction = 1,
                      .debug = options.debug};
}

// An absent image and one that could not be compressed both become the empty text, so the request
// keeps its screenshot keys either way.
std::string screenshotText(const std::optional<EncodedImage>& image) {
    if (!image)
        return "";
    return compressImageDataToBase64(*image, Runner::imageMaxLength).value_or("");
}

// A null value counts as not set: {"thinkingBudget": null} yields the fallback 0, while
// {"thinkingBudget": 512} yields 512. A value found is passed on as it is, whatever its JSON type.
nlohmann::json configured(const nlohmann::json& config, const char* key, nlohmann::json fallback) {
    if (config.is_object())
        if (auto found = config.find(key); found != config.end() && !found->is_null())
            return *found;
    return fallback;
}

std::shared_ptr<OutcomeV2> canceled(std::shared_ptr<OutcomeV2> outcome, const RunControl& control) {
    llm::systemLog("User canceled.");
    if (control.markCanceled)
        control.markCanceled();
    outcome->setResult(OutcomeType::canceled);
    return outcome;
}

} // namespace

// env_ is built from the members options_ and services_, not from the parameters, which are
// already moved from. This relies on both being declared before env_ in the class.
Runner::Runner(RunnerOptions options, RunnerServices services)
    : options_(std::move(options)), services_(std::move(services)), env_(envOptions(options_), services_.env),
      step_(options_.step), maxSteps_(options_.maxSteps) {}

void Runner::reset(std::optional<int> maxSteps) {
    // A program of a running task that asks for a desktop run must not change the limits in use; its
    // run fails instead.
    if (JSActionRunner::insideProgram())
        return;
    // Taken only after the nested-program check: the outer run holds this mutex until its program
    // ends, so a program waiting here would never finish.
    std::lock_guard lock(runMutex_);
    step_ = 0;
    if (maxSteps) {
        // The loop count and the environment's limit must stay equal, so they change under one
        // lock. Without a value both keep their present limit.
        maxSteps_ = *maxSteps;
        env_.setMaxSteps(*maxSteps);
    }
}

int Runner::step() const {
    std::lock_guard lock(runMutex_);
    return step_;
}

int Runner::maxSteps() const {
    std::lock_guard lock(runMutex_);
    return maxSteps_;
}

nlohmann::ordered_json Runner::planBody(const std::string& query, const ObservationV2& observation,
                                        const std::string& actionHistory,
                                        const std::optional<std::string>& returnType,
                                        const std::optional<std::string>& topLevelPlanCode) const {
    const TextObservation& text = observation.textObservation;
    const nlohmann::json& config = options_.agentConfig;
    nlohmann::ordered_json body;
    // Every agent type other than flatPolicy asks for the hierarchical plan.
    body["purpose"] = options_.agentType == AgentType::flatPolicy ? "get_flat_plan" : "get_hierarchical_plan";
    body["query"] = query;
    body["return_type"] = returnType.value_or("");
    body["top_level_plan_code"] = topLevelPlanCode.value_or("");
    body["action_history"] = actionHistory;
    // Missing observation texts become empty strings rather than null or absent keys, so the body
    // has the same set of keys in each iteration.
    body["atree"] = text.a11yTree.value_or("");
    body["focused_element_description"] = text.focusedElementDescription.value_or("");
    body["frontmost_app_name"] = text.frontmostAppName.value_or("");
    body["screenshot_full"] = screenshotText(observation.imageObservation.full);
    body["screenshot_full_SoM"] = screenshotText(observation.imageObservation.fullWithSetOfMarks);
    body["url"] = text.browserURL.value_or("");
    body["enable_knowledge_retrieval"] = configured(config, "enableKnowledgeRetrieval", true);
    body["model"] = configured(config, "model", "vertex-gemini-2.5-flash");
    body["thinking_budget"] = configured(config, "thinkingBudget", 0);
    return body;
}

llm::LLMResult<std::string> Runner::getPlan(const std::string& query, const ObservationV2& observation,
                                            const std::string& actionHistory,
                                            const std::optional<std::string>& returnType,
                                            const std::optional<std::string>& topLevelPlanCode) {
    // Measures only the building of the body, which includes compressing two screenshots, and not
    // the wait for the planner.
    const auto start = std::chrono::steady_clock::now();
    const nlohmann::ordered_json body =
        planBody(query, observation, actionHistory, returnType, topLevelPlanCode);
    std::printf("Execution time constructing JSON for planner: %f seconds\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Calling an empty std::function would throw, so a runner without a planner service reports
    // networkError and the run ends like any failed request.
    llm::LLMResult<std::string> reply =
        services_.callSubtaskPlanner
            ? services_.callSubtaskPlanner(nlohmann::json(body), plannerPath)
            : llm::LLMResult<std::string>(std::unexpected(llm::LLMError::networkError));
    llm::systemLog(caseName(options_.agentType) + " server output:\n" +
                   (reply ? *reply : std::string("failure(") + llm::caseName(reply.error()) + ")"));
    return reply;
}

std::shared_ptr<OutcomeV2> Runner::run(const std::string& query, const RunControl& control) {
    if (JSActionRunner::insideProgram()) {
        llm::systemLog(nestedRunText);
        return OutcomeV2::make(OutcomeType::failure, {nestedRunText});
    }
    // Held across planner calls and program execution, so reset, step, maxSteps and overallCode on
    // another thread wait until the run is over.
    std::lock_guard lock(runMutex_);
    return runLocked(query, control);
}

std::shared_ptr<OutcomeV2> Runner::runLocked(const std::string& query, const RunControl& control) {
    auto outcome = OutcomeV2::make(OutcomeType::unknown);
    const auto cancelling = [&] { return control.isCancelling && control.isCancelling(); };
    ObservationV2 observation = env_.reset();
    // Fixed before the loop starts: a step of 5 with a limit of 15 leaves 10 iterations. At zero
    // or below, the loop is skipped and the unknown outcome is returned.
    const int count = maxSteps_ - step_;
    for (int i = 1; i <= count; ++i) {
        if (cancelling())
            return canceled(outcome, control);
        auto reply = getPlan(query, observation, env_.actionHistory());
        // Asked again because a Stop may arrive during the planner call; the reply is then dropped
        // before any of its code runs.
        if (cancelling())
            return canceled(outcome, control);
        if (!reply) {
            // The result stays unknown, as callers expect; the message tells the user what happened.
            outcome->addMessage("The desktop planner could not be reached: " + llm::caseName(reply.error()));
            return outcome;
        }
        // The reply was planned from this observation, so it is executed together with it; the new
        // observation goes into the next request.
        auto [next, stepOutcome] = env_.step(*reply, observation);
        observation = std::move(next);
        outcome = stepOutcome;
        const OutcomeType result = outcome->result();
        // Results not named here or below, such as success, only mean that this iteration went
        // well, and the loop plans again.
        if (result == OutcomeType::failure || result == OutcomeType::canceled ||
            result == OutcomeType::timeout) {
            llm::systemLog("Stopping loop because outcome result is " + std::string(caseName(result)) + ".");
            return outcome;
        }
        if (result == OutcomeType::done) {
            llm::systemLog("Stopping loop because environment says done.");
            return outcome;
        }
        llm::systemLog("continue loop.");
    }
    return outcome;
}

std::shared_ptr<OutcomeV2> Runner::run(Agent& agent, const std::string& instruction) {
    // Both callbacks refer to the agent without owning it, which holds because run is synchronous
    // and control does not outlive this call.
    RunControl control{.isCancelling = [&agent] { return agent.isCancelling.load(); },
                       .markCanceled =
                           [&agent] {
                               // The agent may have no shared outcome; the run's own outcome is
                               // marked canceled in either case.
                               if (auto shared = agent.outcome())
                                   shared->setResult(OutcomeType::canceled);
                           }};
    return run(instruction, control);
}

std::string Runner::overallCode() const {
    std::lock_guard lock(runMutex_);
    std::string code;
    const auto& lines = env_.codeForReplay();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Newlines go between entries only, so no replay code gives the empty text.
        if (i)
            code += '\n';
        code += lines[i];
    }
    llm::systemLog("Overall code:\n" + code);
    return code;
}

} // namespace kv::agent
