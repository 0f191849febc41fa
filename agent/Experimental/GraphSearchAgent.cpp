/*
 * Runs one task as a bounded loop of steps: observe the screen, let the planner and executor
 * produce a program, run it through the agent, and steer the next step by the outcome's last
 * message. Control passes between runLocked and predict through the flags replan and
 * get_next_subtask, which runLocked sets after a step and predict clears as it acts on them. After
 * each executed step that does not end in giving up, a snapshot goes to the serial experience
 * queue, which alone builds the subtask trajectory. The queue is drained before the narrative
 * memory is written, before a reset and before a run returns.
 */
#include "agent/Experimental/GraphSearchAgent.h"

#include "agent/Core/OutcomeV2.h"
#include "agent/Utilities/StringUtilities.h"

#include <chrono>

namespace kv::agent {

namespace {

// Marks where a plan begins in a subtask trajectory. The text before its first occurrence serves
// as the key in the subtask-experience table, so changing it also changes how keys are cut.
const char* const planSeparator = "\n----------------------\n\nPlan:\n";

// Stands in for a subtask until predict takes the first real one; feedback built before then names
// "start".
Option startSubtask() {
    return Option("start", "");
}

} // namespace

GraphSearchAgent::GraphSearchAgent(Agent& agent, GraphSearchServices services,
                                   std::shared_ptr<GroundingAgent> groundingAgent, GraphSearchOptions options)
    : agent_(agent), services_(std::move(services)), groundingAgent_(std::move(groundingAgent)),
      options_(std::move(options)), current_subtask(startSubtask()) {
    // The shared directory overrides whatever the nested planner and executor options held, so
    // both work on the same knowledge base.
    options_.planner.directory = options_.directory;
    options_.executor.directory = options_.directory;
    rebuild();
}

GraphSearchAgent::~GraphSearchAgent() {
    experienceQueue_.cancelAll();
}

// The planner is shared because queued updates hold their own reference to it and may still need
// it after a later step; the executor is used only by the run itself.
void GraphSearchAgent::rebuild() {
    planner_ = std::make_shared<Planner>(agent_, services_, groundingAgent_, options_.planner);
    executor_ = std::make_unique<Executor>(agent_, services_, groundingAgent_, options_.executor);
}

void GraphSearchAgent::reset(std::optional<int> maxNumSteps) {
    // A program of the running task must not reset the state in use; its run fails instead.
    if (executingProgram_.load())
        return;
    // Waits for a run in progress to end. The check above has to come first, because the run holds
    // this mutex while its program executes and a reset from that program would wait for itself.
    std::lock_guard lock(runMutex_);
    resetLocked(maxNumSteps);
}

void GraphSearchAgent::resetLocked(std::optional<int> maxNumSteps) {
    // Pending updates finish with the planner they were given before anything is replaced.
    experienceQueue_.waitIdle();
    // A negative limit becomes 0, which runLocked reports as a timeout at once. Without a value
    // the limit of an earlier reset stays in force.
    if (maxNumSteps)
        options_.maxNumSteps = std::max(0, *maxNumSteps);
    // With both flags set, the first pass of predict plans afresh and overwrites search_query and
    // currentPlan, which is why neither is cleared here.
    replan = true;
    get_next_subtask = true;
    numConsecutivePlanningFailure = 0;
    step_count = 0;
    turn_count = 0;
    failure_feedback.clear();
    send_action = false;
    {
        std::lock_guard done(doneMutex_);
        done_tasks.clear();
    }
    subtasks.clear();
    subtaskCode.clear();
    actionHistory.clear();
    current_subtask = startSubtask();
    subtask_status.clear();
    // Needs no lock: the queue was drained above, and its jobs are the only other code that
    // touches this string.
    subtask_traj.clear();
    if (groundingAgent_)
        groundingAgent_->reset();
    rebuild();
}

// Numbers from 0, one subtask per line: "one" and "two" give "0. one. one info" and "1. two. two
// info".
std::string GraphSearchAgent::numberedSubtasks(const std::vector<Option>& list) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < list.size(); ++i)
        lines.push_back(std::to_string(i) + ". " + list[i].name + ". " + list[i].info);
    return join(lines, "\n");
}

// Produces the program for one step, replanning and taking the next subtask first if the flags ask
// for it. Repeated planning failure is returned as a Fail program, so that it travels the same
// path as any other failed step. Empty code means that the step was cancelled or that the executor
// gave none.
std::pair<InfoDictionary, std::string> GraphSearchAgent::predict(const std::string& instruction,
                                                                 const InfoDictionary& observation) {
    InfoDictionary plannerInfo = InfoDictionary::object();
    InfoDictionary executorInfo = InfoDictionary::object();
    std::string code;
    if (cancelled())
        return {InfoDictionary::object(), ""};
    while (!send_action) {
        if (cancelled()) {
            endWith(OutcomeType::canceled);
            break;
        }
        // The default for a step that continues a subtask. It becomes "Start" below when a subtask
        // is taken, and runLocked turns it into "Done" when the program finishes the subtask.
        subtask_status = "In";
        if (replan) {
            print("(RE)PLANNING...");
            auto [info, plan] = planner_->get_action_queue(instruction, observation, failure_feedback);
            plannerInfo = std::move(info);
            subtasks = std::move(plan);
            // Taken before the first subtask is removed, so the context given to each subtask
            // shows the whole plan.
            currentPlan = numberedSubtasks(subtasks);
            replan = false;
            search_query = textEntry(plannerInfo, "search_query").value_or("");
        }
        if (get_next_subtask) {
            print("GETTING NEXT SUBTASK...");
            subtaskCode.clear();
            if (subtasks.empty()) {
                print("Failed to get next subtask");
                // With the limit of 2, the first empty plan raises the count to 1 and plans again;
                // the second returns the Fail program. Taking a subtask sets the count back to 0,
                // so only consecutive failures add up. Both attempts can fall within a single step
                // of the run.
                if (++numConsecutivePlanningFailure == numConsecutivePlanningFailureLimit)
                    return {InfoDictionary::object(), "Fail(\"Repeated planning failure.\")"};
                replan = true;
                get_next_subtask = true;
                continue;
            }
            current_subtask = subtasks.front();
            subtasks.erase(subtasks.begin());
            current_subtask.context = OptionContext{instruction, currentPlan, actionHistory};
            const auto tree = textEntry(observation, "accessibility_tree");
            const auto image = textEntry(observation, "screenshot");
            // The state is recorded only when both halves of the observation exist; observe leaves
            // the screenshot out when there is none.
            if (tree && image)
                current_subtask.state = Obs{*tree, *image};
            get_next_subtask = false;
            subtask_status = "Start";
            numConsecutivePlanningFailure = 0;
        }
        print("Generating action for subtask:");
        current_subtask.printDetails();
        print("");
        print("Remaining subtasks in plan:");
        if (!subtasks.empty())
            print(numberedSubtasks(subtasks));
        std::vector<Option> done = doneTasks();
        // The list passed as subtasks holds only what remains after the current one, which was
        // erased from the front above.
        std::tie(executorInfo, code) =
            executor_->generateNextAction(instruction, search_query, current_subtask.name,
                                          current_subtask.info, subtasks, done, observation);
        ++step_count;
        ++turn_count;
        send_action = true;
    }
    // Lowered again so that the next call enters the loop.
    send_action = false;
    InfoDictionary info = plannerInfo;
    // Executor entries win over planner entries of the same name. In a step without replanning the
    // planner's part is empty.
    for (const auto& [key, value] : executorInfo.items())
        info[key] = value;
    info["subtask"] = current_subtask.name;
    info["subtask_info"] = current_subtask.info;
    return {std::move(info), code};
}

void GraphSearchAgent::setFailureFeedback(const std::optional<std::string>& reason) {
    std::vector<std::string> finished;
    for (const Option& option : doneTasks())
        finished.push_back(option.shortDescription());
    std::vector<std::string> parts{"Completed subtasks: " + join(finished, ", ") + ".",
                                   "The subtask " + current_subtask.shortDescription() +
                                       " could not be completed."};
    if (reason)
        parts.push_back("Failure reason is: " + *reason + ".");
    parts.push_back("Please try another approach. Please replan.");
    failure_feedback = join(parts, " ");
}

// Returns a copy made under the lock, so callers can walk it while a run appends another finished
// subtask.
std::vector<Option> GraphSearchAgent::doneTasks() const {
    std::lock_guard lock(doneMutex_);
    return done_tasks;
}

std::string GraphSearchAgent::doneTasksCode() const {
    std::vector<std::string> blocks;
    for (const Option& option : doneTasks())
        blocks.push_back("// " + option.name + "\n// " + option.info + "\n" + option.code + "\n");
    return join(blocks, "\n");
}

// Changes the current outcome rather than making a new one, so the apology runLocked adds
// afterwards goes to the same object that was passed to the agent.
void GraphSearchAgent::endWith(OutcomeType result) {
    if (!outcome_)
        outcome_ = OutcomeV2::make(result);
    outcome_->setResult(result);
    agent_.setOutcome(outcome_);
}

// The tree entry is present even without a window or grounding agent, as empty text, while the
// screenshot entry is missing if no picture was taken. Either service function may be unset.
InfoDictionary GraphSearchAgent::observe() {
    InfoDictionary observation = InfoDictionary::object();
    const std::optional<UIElement> window =
        services_.focusedWindow ? services_.focusedWindow() : std::nullopt;
    observation["accessibility_tree"] =
        window && groundingAgent_ ? groundingAgent_->linearizedAccessibilityTree(*window) : std::string();
    if (auto png = services_.screenshotPng ? services_.screenshotPng() : std::nullopt)
        observation["screenshot"] = std::move(*png);
    return observation;
}

void GraphSearchAgent::updateNarrativeMemory(const std::string& trajectory) {
    if (cancelled())
        return;
    if (!enable_reflection) {
        print("did not update narrative memory");
        return;
    }
    print(search_query);
    const KnowledgeBase& knowledge = planner_->knowledgeBase();
    const StringTable table = knowledge.readTable(knowledgeFiles::lifelong);
    std::optional<std::string> reflection;
    if (table.empty() || !table.contains(planner_->search_query))
        reflection = planner_->generate_lifelong_learning_reflection(trajectory);
    // Cancellation is checked again because it may have come while the reflection was being
    // generated. If none was generated, the callback leaves the stored rows as they are.
    const bool written =
        !cancelled() && knowledge.updateTable(knowledgeFiles::lifelong, [&](StringTable& stored) {
            if (reflection)
                stored[search_query] = *reflection;
        });
    if (!written)
        print("Failed to write reflections to cache");
}

// Copies everything the job needs, since the next predict overwrites subtask_status and may
// replace search_query before the job runs. It must be called after runLocked has settled the
// status.
void GraphSearchAgent::queueExperienceUpdate(const InfoDictionary& info) {
    ExperienceUpdate update{subtask_status,
                            search_query,
                            textEntry(info, "subtask").value_or(""),
                            textEntry(info, "subtask_info").value_or(""),
                            textEntry(info, "executor_plan").value_or(""),
                            planner_};
    experienceQueue_.post([this, update = std::move(update)](const platform::CancellationToken& token) {
        if (!token.isCancelled())
            updateSubtaskExperience(update);
    });
}

// Builds trajectories from the step statuses. "In" appends the step's plan to the open trajectory;
// "Start" and "Done" close the open one, store its summary, and open another with this step's
// subtask. The order of jobs therefore matters, which the serial queue provides.
void GraphSearchAgent::updateSubtaskExperience(const ExperienceUpdate& update) {
    if (cancelled())
        return;
    if (update.status == "In") {
        subtask_traj += planSeparator + update.executorPlan + "\n";
        return;
    }
    if (update.status != "Start" && update.status != "Done")
        return;
    if (!subtask_traj.empty()) {
        subtask_traj += "\nSubtask Completed.\n";
        // The key is the task, subtask name and instruction, without any plan, so plans appended
        // by later steps do not alter it.
        const std::string key = subtask_traj.substr(0, subtask_traj.find(planSeparator));
        const KnowledgeBase& knowledge = update.planner->knowledgeBase();
        const StringTable table = knowledge.readTable(knowledgeFiles::subtaskExperience);
        std::string summary;
        bool fresh = false;
        // The same key can come up twice, for instance when a subtask's "Start" step and its later
        // "Done" step each open a trajectory. The stored summary is then reused instead of being
        // generated again.
        if (auto found = table.find(key); found != table.end()) {
            summary = found->second;
        } else {
            summary = update.planner->generate_subtask_summarization(subtask_traj);
            fresh = true;
        }
        print("subtask_key: " + key);
        print("subtask_summarization: " + summary);
        // A summary read from the table is written back only if its row has gone since; a new one
        // is stored regardless.
        knowledge.updateTable(knowledgeFiles::subtaskExperience, [&](StringTable& stored) {
            if (fresh || !stored.contains(key))
                stored[key] = summary;
        });
        subtask_traj.clear();
    }
    subtask_traj = "Task:\n" + update.searchQuery + "\n\nSubtask: " + update.subtask +
                   "\nSubtask Instruction: " + update.subtaskInfo + planSeparator + update.executorPlan +
                   "\n";
}

std::shared_ptr<OutcomeV2> GraphSearchAgent::run(Agent&, const std::string& instruction) {
    // Checked before locking: the outer run holds runMutex_ until its program returns, so a nested
    // run waiting for it would never get it.
    if (executingProgram_.load()) {
        print(nestedRunText);
        return OutcomeV2::make(OutcomeType::failure, {nestedRunText});
    }
    std::lock_guard lock(runMutex_);
    std::shared_ptr<OutcomeV2> result = runLocked(instruction);
    // The last step's update has its planner; it finishes before the run reports.
    experienceQueue_.waitIdle();
    return result;
}

std::shared_ptr<OutcomeV2> GraphSearchAgent::runLocked(const std::string& instruction) {
    std::string trajectory = "Task:\n" + instruction;
    outcome_ = OutcomeV2::make(OutcomeType::unknown);
    agent_.setOutcome(outcome_);
    if (options_.maxNumSteps == 0) {
        endWith(OutcomeType::timeout);
        return outcome_;
    }
    // Every pass uses up a step, including one that yields no code. Such a pass skips the
    // feedback, the experience update and the wait, and the next one asks again for the same
    // subtask.
    for (int i = 0; i < options_.maxNumSteps; ++i) {
        if (cancelled()) {
            endWith(OutcomeType::canceled);
            return outcome_;
        }
        print("Step: " + std::to_string(i));
        const InfoDictionary observation = observe();
        auto [info, code] = predict(instruction, observation);
        if (code.empty()) {
            print("WARNING: CODE IS EMPTY");
            continue;
        }
        if (cancelled()) {
            endWith(OutcomeType::canceled);
            return outcome_;
        }
        // The version with element descriptions is kept for history and replay, while the program
        // that runs still has the ids.
        const std::string grounded = groundingAgent_ ? groundingAgent_->replaceIdWithDescription(code) : code;
        print("EXECUTING CODE: " + code);
        executingProgram_ = true;
        auto [kind, ran] = agent_.runCode(code, services_.controller);
        executingProgram_ = false;
        outcome_ = ran ? ran : OutcomeV2::make(kind);
        agent_.setOutcome(outcome_);
        print("outcomeV2: OutcomeV2(result: " + std::string(caseName(outcome_->result())) +
              ", messages: " + nameListText(outcome_->messages()) + ")");

        // Only the last message decides whether the subtask is done, failed or given up; without
        // messages none of the three comparisons holds.
        const std::vector<std::string> messages = outcome_->messages();
        const std::optional<std::string> last =
            messages.empty() ? std::nullopt : std::optional<std::string>(messages.back());
        const bool done = last == "Subtask is done.";
        const bool failed = last == "Subtask failed.";
        const bool gaveUp = last == "Repeated planning failure.";
        if (failed)
            print("\n================ Executor returned Fail() ================\n");
        const bool success = outcome_->result() == OutcomeType::success;
        if (!success) {
            print("\n================ Outcome != success ================\n");
            if (gaveUp) {
                print("\n===== Stopping because of repeated planning failure =====\n");
                experienceQueue_.waitIdle();
                updateNarrativeMemory(trajectory);
                endWith(OutcomeType::failure);
                outcome_->addMessage(apologyText);
                return outcome_;
            }
            // The feedback must be set before the next predict, which hands it to the planner. The
            // new plan replaces all remaining subtasks, and taking its first one clears the code
            // collected for the failed subtask.
            setFailureFeedback(last);
            print("Failure feedback:" + failure_feedback);
            replan = true;
            get_next_subtask = true;
            executor_->reset();
            step_count = 0;
        } else {
            // Only programs that succeeded are recorded, so failed attempts do not reach the
            // replay code.
            actionHistory.push_back(grounded);
            subtaskCode.push_back(grounded);
            if (done) {
                print("\n========== Subtask is done ============\n");
                subtask_status = "Done";
                current_subtask.code = join(subtaskCode, "\n");
                {
                    std::lock_guard doneLock(doneMutex_);
                    done_tasks.push_back(current_subtask);
                }
                replan = false;
                get_next_subtask = true;
                executor_->reset();
                step_count = 0;
            }
        }
        const auto reflection = textEntry(info, "reflection");
        const auto plan = textEntry(info, "executor_plan");
        if (reflection && plan)
            trajectory += "\n\nReflection:\n" + *reflection + "\n\n----------------------\n\nPlan:\n" + *plan;
        queueExperienceUpdate(info);
        // Ends the run before the pause below, so a task finished in four steps waits three times.
        if (done && subtasks.empty() && success) {
            experienceQueue_.waitIdle();
            updateNarrativeMemory(trajectory);
            return outcome_;
        }
        clockOf(services_).sleep(std::chrono::seconds(1), agent_.isCancelling.token());
    }
    // Reached when the steps run out, even if each program succeeded: three good clicks under a
    // limit of 3 still end as a timeout.
    endWith(OutcomeType::timeout);
    return outcome_;
}

} // namespace kv::agent
