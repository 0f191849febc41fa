/*
 * Carries out one user request in a single pass: a planner answers with a JavaScript program, the
 * script runner executes it, and a verifier judges the result. run() gathers the chat and page
 * state, calls the planner and hands over to planningFailed or afterProgram, which turn the
 * outcome into a status, chat lines and reports. Screenshots, status writes, reports and the
 * upload run as background tasks beside it. What those tasks and outside callers read through the
 * getters is therefore guarded by mutex_, and stays readable after run() has returned.
 */
#include "app/agents/system1/System1Agent.h"

#include "agent/Utilities/StringUtilities.h"
#include "app/agents/records/VerificationAnnotationUpload.h"
#include "app/agents/replies/ReplyText.h"
#include "app/agents/system1/AgentChatItems.h"
#include "app/browser/ChatHistoryText.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <chrono>
#include <iostream>

namespace kv::app {

namespace {

using namespace std::chrono_literals;

// Applied before items are filtered by kind, so chatText can return fewer lines than this even in
// a long chat.
constexpr std::size_t chatWindow = 10;

} // namespace

// The closures hold a reference to the server, so it must outlive these services and the
// background tasks that call them. The verifier, switches and clock are not filled in here; the
// agent has a fallback for each one that stays empty.
System1Services System1Services::of(const KevoltaServer& server) {
    System1Services services;
    services.callPlanner = [&server](const PlannerRequest& request) { return server.callPlanner(request); };
    services.writeRunStatus = [&server](const std::string& docId, std::string_view type, std::string_view key,
                                        const nlohmann::ordered_json& value) {
        // Writes are skipped only when the setting is a stored boolean true. A missing lookup
        // function, a missing value or a value of another type all let the write go ahead.
        const auto skip = server.context().userDefault
                              ? server.context().userDefault("skipFirebaseWriteForLLM")
                              : std::nullopt;
        if (skip && skip->is_boolean() && skip->get<bool>()) {
            Logger::debug("skipping firebase write");
            return;
        }
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["doc_id"] = docId;
        body["run_status_type"] = type;
        body["run_status_key"] = key;
        body["run_status_value"] = value;
        // A failed write is logged and goes no further: the caller gets no result, so the run
        // carries on without its status record.
        if (auto reply = server.updateCloudFunctions(std::nullopt, "update_run_status", std::move(body));
            !reply)
            Logger::error("writeRunStatus failed: " + reply.error().description());
    };
    services.upload = [&server](const std::string& sessionId, const std::vector<Transition>& trajectory,
                                const std::optional<VerificationResult>& verdict) {
        createVerificationAnnotationDoc(sessionId, trajectory, verdict, AnnotationUploadServices::of(server));
    };
    // Reads the configuration at the time of the call, so the wording follows later changes to it.
    services.errorMessage = [&server](const LLMError& error) {
        return error.message(server.context().configuration);
    };
    services.reporter = System1Reporter::of(server);
    return services;
}

// The copies are taken from parts_, not from the parameter, which has been moved from by then.
// This needs parts_ to be declared ahead of these members in the class, since that order decides
// which is set up first.
System1Agent::System1Agent(Parts parts)
    : parts_(std::move(parts)), failureExamples_(parts_.failureExamples),
      system1success_(parts_.system1success), lastError_(parts_.lastError),
      tasks_(platform::BackgroundTasks::Options{"kv-system1", 2, {}}) {
    // The shared pointer only points at a clock it does not own, so its deleter must do nothing.
    if (!parts_.services.clock)
        parts_.services.clock = std::shared_ptr<platform::Clock>(&platform::systemClock(), [](auto*) {});
}

System1Agent::~System1Agent() = default;

// Turns the latest chat items into lines of text, oldest first. With 12 items the loop starts at
// index 2 and covers 2 to 11. Depending on the kinds asked for, monologue items among those ten
// are then dropped without older items taking their place.
std::string System1Agent::chatText(const std::vector<DebugOutputItem>& items, ChatKinds kinds) {
    // The size test comes first because the subtraction is unsigned: 3 items minus 10 would wrap
    // around to a huge index.
    const std::size_t first = items.size() > chatWindow ? items.size() - chatWindow : 0;
    std::vector<std::string> lines;
    for (std::size_t i = first; i < items.size(); ++i) {
        const auto& item = items[i];
        if (kinds == ChatKinds::regularOnly && item.type.kind != DebugOutputItemKind::regular)
            continue;
        // A list of suggested tasks is no part of what was said: the one the user picks is their message.
        if (item.type.kind == DebugOutputItemKind::recommendation)
            continue;
        // An item that yields no text is left out, so the joined chat gets no blank line for it.
        if (auto line = chatLine(toString(item.owner), item.message); !line.empty())
            lines.push_back(std::move(line));
    }
    return agent::join(lines, "\n");
}

// The page fields sent along with the planner request. Each key is present even when the page gave
// no value, in which case it holds "".
std::map<std::string, std::string> System1Agent::initialState(const StateInfo& state,
                                                              const std::string& chat) {
    return {{"state", "initial"},
            {"url", state.url.value_or("")},
            {"atree", state.a11ytree.value_or("")},
            {"image", state.imageString.value_or("")},
            {"page_title", state.pageTitle.value_or("")},
            {"focused_element", state.focusedElement.value_or("")},
            {"chatMessage", chat}};
}

// Packs a failed program and its error between two marker lines, with the code in a fence.
// afterProgram appends the result to failureExamples_.
std::string System1Agent::failureBlock(const std::string& code, const std::string& failure) {
    return "[Previous failed try]\ncode:\n```\n" + code + "\n```\nerror: " + failure +
           "\n[/Previous failed try]";
}

// Returns the list by value, so the caller can walk it while new chat lines arrive. Without an
// action manager the chat counts as empty.
std::vector<DebugOutputItem> System1Agent::chatItems() const {
    return parts_.actionManager ? parts_.actionManager->debugOutputManager().items()
                                : std::vector<DebugOutputItem>{};
}

// The pool's own cancellation token is not passed on, so a task that has begun runs to its end. A
// task that captures this needs the agent to be alive until then; waitForTasks gives a caller the
// means to wait for it.
void System1Agent::startTask(std::string label, std::function<void()> task) {
    tasks_.start(std::move(label), [task = std::move(task)](const platform::CancellationToken&) { task(); });
}

// The order matters. The chat is read before this run adds lines of its own, cancellation is
// checked before anything is started or sent, and the session id is stored before the program
// runs, so that later reports are filed under the planner's session.
System1Result System1Agent::run(const std::string& query, const std::string& context) {
    auto& services = parts_.services;
    auto* conversation = parts_.actionManager.get();
    // A run counts only the background differences its own program meets.
    if (conversation)
        conversation->clearBackgroundDifferences();
    const auto chat = chatText(chatItems(), ChatKinds::all);
    const auto state = initialState(parts_.stateInfo, chat);
    // Read once and passed on to afterProgram, so a switch flipped while the program runs does not
    // change how this run ends.
    auto switches = services.switches ? services.switches() : System1Switches{};
    // Typed text runs as a program only for internal users, never for an external command's tab.
    const bool testMode = switches.isTestMode && switches.internalUser && !switches.externalChannel;

    // A run cancelled this early takes no screenshot and calls no planner; one chat line is the
    // only trace it leaves.
    if (parts_.token.isCancelled()) {
        if (conversation)
            conversation->addMonologueMessage(
                agentMessage("Okay, I'll stop here.", DebugOutputItemKind::regular));
        return {"cancelled", true, query};
    }
    if (parts_.tab && conversation) {
        // The task gets its own copies of these pointers, so it can finish without reaching into
        // the agent.
        auto tab = parts_.tab;
        auto manager = parts_.actionManager;
        startTask("first screenshot", [tab, manager] {
            if (auto image = tab->screenshot()) {
                manager->addTrajectoryStep("assistant", std::move(image), {});
                Logger::debug("Added screenshot");
            }
        });
    }

    PlanningOutput planning;
    if (testMode) {
        std::cout << "Bypassed planner" << std::endl;
        // The typed text takes the place of the planner's answer and goes through the same
        // extraction below, so it may be bare code or fenced blocks.
        planning.code = query;
    } else {
        const auto previous = conversation ? conversation->currentSessionId() : std::string();
        Logger::debug("ActionMANAGER: " + previous);
        PlannerRequest request;
        request.previousSessionId = previous;
        // The query carries the context after a line break, while userInput keeps the user's words
        // alone.
        request.query = query + "\n" + context;
        request.userInput = query;
        request.context = context;
        request.extraFields = state;
        request.agentType = parts_.agentType;
        request.goal = llmGoal::orvane_system1_planner;
        request.allowSubtasks = parts_.allowSubtasks;
        request.enableKnowledgeRetrieval = true;
        request.firstRequest = true;
        request.thinkingBudget = -1;
        request.cancellation = parts_.token;
        auto reply = services.callPlanner(request);
        // Leaves before the monologue is opened and before the session id is replaced, so the
        // conversation keeps its former session.
        if (!reply)
            return planningFailed(reply.error(), query);
        planning = std::move(*reply);
    }

    if (conversation)
        conversation->startMonologue("Working monologue", std::nullopt, DebugOutputItemOwner::agent,
                                     SimplePageSnapshot{"Planning", std::nullopt});
    if (planning.ragResult) {
        // Locked because report tasks read this through ragResult() on their own threads.
        std::lock_guard lock(mutex_);
        ragResult_ = planning.ragResult;
    }
    if (conversation)
        conversation->setCurrentSessionId(planning.sessionId);
    Logger::debug("action manager current id: " + planning.sessionId);

    // The planner may restate the user's request in a tagged block. The restated form is what the
    // verifier later judges the result against; without such a block the original query is used.
    const auto request = extractTaggedBlock("request", planning.code).value_or(query);
    Logger::debug("request (agent comprehend): " + request);
    const auto explanation = extractExplanation(planning.code);
    Logger::debug("explanation: " + explanation.value_or("unknown"));
    if (explanation && conversation)
        conversation->addMonologueMessage(agentMessage(*explanation, DebugOutputItemKind::monologue));

    // Several fenced blocks become one program: "a" and "b" run as "a", a blank line, then "b". An
    // answer without a fence is run as it stands.
    const auto blocks = extractCodeBlocks(planning.code);
    const auto code = blocks.empty() ? planning.code : agent::join(blocks, "\n\n");
    {
        std::lock_guard lock(mutex_);
        codeContainsAction_ = !codeLacksSystem1Action(agent::join(blocks, "\n"));
        showSurveyAfterCompletion_ = true;
    }
    if (parts_.actionManager) {
        // The post may be carried out after this run has ended. The weak pointer lets the action
        // manager go away in the meantime, and the update is then dropped.
        std::weak_ptr<ActionManager> weak = parts_.actionManager;
        platform::MainActor::post([weak, code] {
            if (auto manager = weak.lock())
                manager->code.set(code);
        });
    }

    // A missing runner is turned into a failed outcome, so it takes the same path as a program
    // that broke off.
    const auto outcome = parts_.jsRunner ? parts_.jsRunner->run(code)
                                         : System1Runner::Outcome(std::unexpected("no script runner"));
    // Test mode ends here whatever the program's outcome: no verifier, no status write and no
    // upload, and the success flag stays as it was.
    if (testMode)
        return {std::string(), false, request};
    return afterProgram(outcome, request, explanation, code, switches, query);
}

// Sorts the error by kind first and by the wording of its message second, since a limit or a
// cancellation may show only in the text. The two kinds with a chat item of their own, user not
// found and model failure, leave chat unset; each other branch fills it.
System1Result System1Agent::planningFailed(const LLMError& error, const std::string& query) {
    const auto message = parts_.services.errorMessage ? parts_.services.errorMessage(error) : error.text();
    std::cout << "System 1: error " << error.description() << std::endl;
    std::cout << "errorMessage: " << message << std::endl;
    std::string status;
    std::optional<std::string> chat;
    if (error.kind() == LLMError::Case::userNotFoundError) {
        status = "user not found";
    } else if (error.kind() == LLMError::Case::modelFailure) {
        status = modelFailureStatus;
    } else if (error.kind() == LLMError::Case::tokenLimit && !error.text().empty()) {
        // Shows the error's message as it is. A token limit error without text falls through to
        // the searches below, which look at the message instead.
        chat = message;
        status = "token limit";
    } else if (message.find("tokenLimit") != std::string::npos ||
               message.find("token limit") != std::string::npos) {
        // Reached by errors of other kinds too, as long as their message mentions the limit in one
        // of the two spellings.
        chat = "Exceeded personal token limit, please try again later or contact Kevolta for assistance.";
        status = "personal token";
    } else if (message.find("cancelled") != std::string::npos) {
        chat = "Received cancellation request. I'll stop here.";
        status = "cancelled";
    } else {
        chat = "Sorry I cannot complete this task. Please try again later.";
        status = "planning mistake";
    }
    if (auto* conversation = parts_.actionManager.get()) {
        // These two tests have to match the branches above that leave chat unset. A further kind
        // without chat text needs an item of its own here, or the last branch would dereference an
        // empty optional.
        if (error.kind() == LLMError::Case::userNotFoundError)
            conversation->appendChatItem(signInItem());
        else if (error.kind() == LLMError::Case::modelFailure)
            conversation->appendChatItem(modelFailureItem(error));
        else
            conversation->addMonologueMessage(agentMessage(*chat, DebugOutputItemKind::regular));
    }
    return {status, true, query};
}

// Settles what the run was worth. A program that failed ends it at once with "unknown error"; one
// that ran to its end still has to pass the verifier, and only the conclusion "success" makes the
// task count as done. Runs that count as done are uploaded, and so are unfinished ones that no
// slower agent will take up.
System1Result System1Agent::afterProgram(const System1Runner::Outcome& outcome, const std::string& request,
                                         const std::optional<std::string>& explanation,
                                         const std::string& code, const System1Switches& switches,
                                         const std::string& query) {
    auto& services = parts_.services;
    auto trajectory = parts_.jsRunner ? parts_.jsRunner->trajectory() : std::vector<Transition>{};
    // The explanation covers the whole plan but is attached to the first step only. The emptiness
    // test is needed because front() on an empty vector is undefined.
    if (explanation && !trajectory.empty())
        trajectory.front().explanation = *explanation;
    {
        std::lock_guard lock(mutex_);
        // Stored before the outcome is looked at, so after a failed program it holds whatever
        // steps the runner recorded.
        successfulTrajectory_ = trajectory;
    }
    auto* conversation = parts_.actionManager.get();
    // Shown as the agent's own line: a message without an owner would reach no chat item.
    if (auto notice =
            conversation ? backgroundItemsNotice(conversation->backgroundDifferences()) : std::nullopt)
        conversation->addMonologueMessage(agentMessage(std::move(*notice), DebugOutputItemKind::regular));
    // Looks the id up when called, so the failure task below uses the session that is current when
    // it runs.
    const auto sessionId = [this] {
        return parts_.actionManager ? parts_.actionManager->currentSessionId() : std::string();
    };

    if (!outcome) {
        startTask("report failure", [this, sessionId] { reportSystem1Complete(sessionId(), "failure"); });
        {
            std::lock_guard lock(mutex_);
            // The new block goes behind the examples the agent was constructed with; nothing is
            // replaced.
            lastError_ = outcome.error();
            failureExamples_ += failureBlock(code, outcome.error());
        }
        // Without the slower agent nothing takes over: the run ends here, with its cause.
        if (!switches.isSystem2Enabled)
            say("The task stopped: " + outcome.error());
        return {"unknown error", true, query};
    }

    {
        std::lock_guard lock(mutex_);
        // Provisional: the program ran, but nobody has judged it yet. Both outcomes of the
        // verification below overwrite this value, and until then other threads read true.
        system1success_ = true;
    }
    // Started ahead of the status write and the pause, so the time printed at the end includes
    // both of them.
    const auto timerStart = services.clock->now();
    if (services.writeRunStatus)
        services.writeRunStatus(sessionId(), "system1", "execution_outcome", "success");
    // The chat and the monologue are read after this pause, so lines that arrive during it still
    // reach the verifier.
    services.clock->sleep(500ms);

    // Monologue items are left out here because the verifier receives the monologue in a field of
    // its own.
    const auto verifierChat = chatText(chatItems(), ChatKinds::regularOnly);
    const auto monologue = conversation ? conversation->lastActiveMonologueText() : std::string();
    VerificationRequest verification;
    verification.verificationType = VerificationType::verify_system1_task;
    verification.query = request;
    verification.returnType = "undefined";
    verification.monologue = monologue;
    verification.agentChatMessages = verifierChat;
    verification.goal = llmGoal::orvane_task_verification;
    verification.cancellation = parts_.token;
    Logger::debug(
        "agent chat messages: " +
        agent::join(parts_.jsRunner ? parts_.jsRunner->outputMessage() : std::vector<std::string>{}, "\n"));
    // Without a verifier the run is treated as if no answer had come, and so it ends as not done.
    auto verdict = services.verify
                       ? services.verify(verification)
                       : ServerResult<VerificationResult>(std::unexpected(LLMError::noResponse()));

    std::optional<VerificationResult> retained;
    // Why the task does not count as done, when it does not.
    std::string notDone;
    if (!verdict) {
        Logger::error("critic error: " + verdict.error().description());
        statusThenReport("model_verification", {{"error", verdict.error().description()}},
                         "sys1Verifier.error");
        // A program that ran is not a task done: without a verdict the run is not a success.
        {
            std::lock_guard lock(mutex_);
            system1success_ = false;
        }
        // This error gets its own chat item and its own status, and returns before the "not done"
        // line and the upload.
        if (verdict.error().kind() == LLMError::Case::modelFailure) {
            if (conversation)
                conversation->appendChatItem(modelFailureItem(verdict.error()));
            return {std::string(modelFailureStatus), true, request};
        }
        notDone = "its result could not be checked. " +
                  (services.errorMessage ? services.errorMessage(verdict.error()) : verdict.error().text());
    } else {
        // Kept for the upload, which passes an empty optional when there was no verdict.
        retained = *verdict;
        Logger::debug("critic verdict: " + verdict->conclusion);
        // An exact match: any other conclusion counts as a failure.
        const bool accepted = verdict->conclusion == "success";
        {
            std::lock_guard lock(mutex_);
            system1success_ = accepted;
        }
        if (accepted)
            statusThenReport("model_verification", {{"success", verdict->explanation}}, "success");
        else
            statusThenReport("model_verification", {{"failure", verdict->explanation}},
                             "sys1Verifier.failure");
        // Set for an accepted result as well, but read only when the task is not done.
        notDone = verdict->explanation;
    }
    std::cout << "Time spent on critic at the end of system 1.: " << services.clock->secondsSince(timerStart)
              << " s" << std::endl;

    // Read back through the getter, since both branches above have written their final value by
    // now.
    const bool done = system1success();
    // Without the slower agent a task that is not done ends here, and says why (a Stop needs no why).
    if (!done && !switches.isSystem2Enabled && !parts_.token.isCancelled())
        say("The task is not done: " + notDone);
    // With the slower agent enabled, a rejected result is not uploaded here; an accepted one is
    // uploaded either way.
    if (done || !switches.isSystem2Enabled) {
        auto manager = parts_.actionManager;
        auto tab = parts_.tab;
        auto clock = services.clock;
        auto upload = services.upload;
        auto token = parts_.token;
        startTask("upload trajectory", [manager, tab, clock, upload, trajectory, retained, token] {
            Logger::debug("Preparing to upload trajectory");
            // The last picture is taken after this pause and added before the upload starts. The
            // session id for the upload is also looked up only then.
            clock->sleep(3s);
            if (manager && tab)
                if (auto image = tab->screenshot()) {
                    manager->addTrajectoryStep("assistant", std::move(image), {});
                    Logger::debug("Added last screenshot");
                }
            if (upload)
                upload(manager ? manager->currentSessionId() : std::string(), trajectory, retained);
            Logger::debug("Uploaded trajectory");
        });
    }
    // The outcome holds a value at this point, as the error case returned earlier. A rejected
    // result gives "sys1Verifier.failure" with the second field true; an accepted one gives the
    // program's own text with false.
    return {done ? *outcome : std::string("sys1Verifier.failure"), !done, request};
}

// Without an action manager there is no chat, and the text is dropped.
void System1Agent::say(std::string text) {
    if (auto* conversation = parts_.actionManager.get())
        conversation->addMonologueMessage(agentMessage(std::move(text), DebugOutputItemKind::regular));
}

// Both steps share one task so that the report for a verdict is not sent before its status write
// has finished. Two separate tasks could overtake each other.
void System1Agent::statusThenReport(std::string key, nlohmann::ordered_json value, std::string runStatus) {
    startTask("run status " + runStatus, [this, key = std::move(key), value = std::move(value),
                                          runStatus = std::move(runStatus)] {
        const auto id = parts_.actionManager ? parts_.actionManager->currentSessionId() : std::string();
        if (parts_.services.writeRunStatus)
            parts_.services.writeRunStatus(id, "system1", key, value);
        reportSystem1Complete(id, runStatus);
    });
}

// Does nothing without a reporter. It runs on task threads, so the retrieval result is fetched
// through the locking getter.
void System1Agent::reportSystem1Complete(const std::string& sessionId, const std::string& runStatus) {
    if (!parts_.services.reporter)
        return;
    parts_.services.reporter->report(sessionId, runStatus,
                                     parts_.jsRunner ? parts_.jsRunner->errorLineNumber() : -1, ragResult(),
                                     parts_.tab.get());
}

// Gives true when the tasks have finished within the limit and false otherwise. It measures with
// the system clock even if the agent was given another one, so the limit is real time.
bool System1Agent::waitForTasks(std::chrono::milliseconds limit) {
    return tasks_.waitFor({}, platform::systemClock(), limit) == platform::BackgroundTasks::Wait::idle;
}

// This getter and the ones below return a copy made under the lock, so a caller keeps a steady
// value while a run goes on. Two calls in a row may still see different moments of that run.
std::string System1Agent::failureExamples() const {
    std::lock_guard lock(mutex_);
    return failureExamples_;
}
bool System1Agent::system1success() const {
    std::lock_guard lock(mutex_);
    return system1success_;
}
std::optional<std::string> System1Agent::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}
bool System1Agent::codeContainsAction() const {
    std::lock_guard lock(mutex_);
    return codeContainsAction_;
}
bool System1Agent::showSurveyAfterCompletion() const {
    std::lock_guard lock(mutex_);
    return showSurveyAfterCompletion_;
}
std::vector<Transition> System1Agent::successfulTrajectory() const {
    std::lock_guard lock(mutex_);
    return successfulTrajectory_;
}
std::optional<nlohmann::json> System1Agent::ragResult() const {
    std::lock_guard lock(mutex_);
    return ragResult_;
}

} // namespace kv::app
