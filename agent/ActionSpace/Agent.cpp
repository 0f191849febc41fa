/*
 * Runs action scripts and instruction loops for an agent, and stops them when the user moves the
 * pointer to certain screen edges or corners. runInstruction picks a loop, and the loop comes back
 * through runCode for the programs it generates, so runs nest; RunScope counts the depth, and the
 * outermost run clears isCancelling and installs the pointer monitor. The monitor works on its own
 * thread and reaches the running program through isCancelling alone. mutex_ guards the agent's
 * changeable state and monitorMutex_ the monitor; neither is recursive, so code that holds one
 * must not call a method that takes it.
 */
#include "agent/ActionSpace/Agent.h"

#include "agent/ActionSpace/CodeGen/CodeGenerationLoop.h"
#include "agent/ActionSpace/CodeGen/TaskGeneralization.h"
#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/ActionSpace/PrimeActionProtocol.h"
#include "agent/ActionSpace/SharedAgentModels.h"
#include "agent/KevoLang/Action.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Perception/Screenshot.h"
#include "agent/Utilities/CustomLogger.h"
#include "agent/Utilities/FileProcessor.h"
#include "llm/LLM.h"
#include "platform/core/WorkQueue.h"

#include <condition_variable>
#include <cstdio>
#include <thread>
#include <unordered_map>

namespace kv::agent {

std::string caseName(AgentType type) {
    switch (type) {
    case AgentType::general:
        return "general";
    case AgentType::search:
        return "search";
    case AgentType::file:
        return "file";
    case AgentType::knowledge:
        return "knowledge";
    case AgentType::calendar:
        return "calendar";
    case AgentType::action:
        return "action";
    case AgentType::Orvane:
        return "Orvane";
    case AgentType::Orvane0:
        return "Orvane0";
    case AgentType::hierarchicalPolicy:
        return "hierarchicalPolicy";
    case AgentType::flatPolicy:
        return "flatPolicy";
    case AgentType::verifier:
        return "verifier";
    }
    // Reached only for a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when an enumerator is added without a case.
    return "general";
}

namespace {

// Read in both directions, by rawValue and agentTypeFromRawValue, so a new type needs a row here;
// without one it would be written as "General" and read back as AgentType::general.
constexpr std::pair<const char*, AgentType> agentTypeRawValues[] = {
    {"General", AgentType::general},
    {"Search", AgentType::search},
    {"File", AgentType::file},
    {"Knowledge", AgentType::knowledge},
    {"Calendar", AgentType::calendar},
    {"Action", AgentType::action},
    {"Orvane", AgentType::Orvane},
    {"Orvane0", AgentType::Orvane0},
    {"HierarchicalPolicy", AgentType::hierarchicalPolicy},
    {"FlatPolicy", AgentType::flatPolicy},
    {"Verifier", AgentType::verifier}};

} // namespace

std::string rawValue(AgentType type) {
    for (const auto& [name, value] : agentTypeRawValues)
        if (value == type)
            return name;
    return "General";
}

// Names printed by caseName are not generally accepted: "search" gives none while "Search" gives
// AgentType::search. "Orvane" and "Orvane0" are spelled the same in both forms.
std::optional<AgentType> agentTypeFromRawValue(std::string_view text) {
    for (const auto& [name, value] : agentTypeRawValues)
        if (text == name)
            return value;
    return std::nullopt;
}

// MARK: Pointer monitors

namespace {

// The handler runs on the queue's thread, so it must not destroy the monitor: the destructor would
// then wait for the thread it is running on.
class PollingPointerMonitor : public PointerMonitor {
public:
    PollingPointerMonitor(std::function<std::optional<PointerSample>()> sample,
                          std::chrono::milliseconds interval,
                          std::function<void(const PointerSample&)> onMouseMoved) {
        // Destroying the monitor cancels the token, which ends the wait, and joins the thread.
        poller_.post([sample = std::move(sample), interval,
                      onMouseMoved = std::move(onMouseMoved)](const platform::CancellationToken& stop) {
            // The last position read. A failed sample leaves it as it is, so the next good sample
            // is compared with the last known place.
            std::optional<platform::Point> last;
            // The first good sample only sets the starting point and is not reported. With samples
            // (5,5), (5,5), (9,5) the handler is called once, for (9,5); a pointer already resting
            // on an edge when the run starts therefore does not stop it.
            do {
                if (auto s = sample(); s && (!last || last->x != s->location.x || last->y != s->location.y)) {
                    if (last)
                        onMouseMoved(*s);
                    last = s->location;
                }
            } while (stop.waitFor(interval));
        });
    }

private:
    platform::WorkQueue poller_{{.kind = platform::WorkQueue::Kind::serial, .name = "kv-pointer-poll"}};
};

} // namespace

std::unique_ptr<PointerMonitor>
pollingPointerMonitor(std::function<std::optional<PointerSample>()> sample,
                      std::chrono::milliseconds interval,
                      std::function<void(const PointerSample&)> onMouseMoved) {
    return std::make_unique<PollingPointerMonitor>(std::move(sample), interval, std::move(onMouseMoved));
}

PointerMonitorInstaller pointerMonitorInstaller(std::shared_ptr<const AgentEnvironment> environment) {
    return [environment](
               std::function<void(const PointerSample&)> onMouseMoved) -> std::unique_ptr<PointerMonitor> {
        // Looked up when the monitor is installed, not when the installer is made, so an input
        // attached to the environment in between is used.
        std::shared_ptr<platform::InputSink> input = environment ? environment->input : nullptr;
        if (!input)
            return nullptr;
        // The first monitor is the fallback and a primary one replaces it: with A, B (primary), C
        // the result is B's bounds. The value is fixed for the life of the monitor, so a change of
        // screen layout is picked up by the next outermost run.
        std::optional<platform::Rect> mainScreen;
        if (environment->screen)
            for (const platform::Monitor& m : environment->screen->monitors())
                if (m.primary || !mainScreen)
                    mainScreen = m.bounds;
        return pollingPointerMonitor(
            [input, mainScreen]() -> std::optional<PointerSample> {
                auto location = input->pointerPosition();
                if (!location)
                    return std::nullopt;
                // Without this check, a move by the agent itself to x = 0 would look like a
                // takeover and cancel its own run. checkExternalMouseControl drops samples marked
                // as the agent's.
                const bool own =
                    input->ownMoves().explains(*location, std::chrono::steady_clock::now(), ownMoveTolerance);
                return PointerSample{*location, mainScreen, own ? PointerMover::agent : PointerMover::user};
            },
            std::chrono::milliseconds(25), std::move(onMouseMoved));
    };
}

// MARK: Controller tables

namespace {

// A controller's table, read when the program first calls a primitive and kept for the rest of
// the program.
class ControllerLookup : public KevoLang::PrimitiveLookup {
public:
    explicit ControllerLookup(std::shared_ptr<PrimeActionProtocol> controller)
        : controller_(std::move(controller)) {}

    std::optional<KevoLang::PrimitiveFunction> getPrimitiveAction(const std::string& name) override {
        // call_once makes threads that arrive together wait for a single read. If primitives()
        // throws, the flag stays unset and the next lookup tries again.
        std::call_once(once_, [this] { table_ = controller_->primitives(); });
        auto it = table_.find(name);
        if (it == table_.end()) {
            // Built as one string and written in one call. It goes straight to standard output,
            // not to the agent's console callback, which a lookup does not have.
            std::string line = "Primitive action " + name + " not found.\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            return std::nullopt;
        }
        return it->second;
    }
    // The same controller with its table still to be read, for the next program.
    std::shared_ptr<KevoLang::PrimitiveLookup> forNextProgram() const {
        // A new object is needed because a once_flag cannot be reset. The controller itself is
        // shared, so state it holds carries over from program to program; only the table is read
        // again.
        return std::make_shared<ControllerLookup>(controller_);
    }

private:
    std::shared_ptr<PrimeActionProtocol> controller_;
    std::once_flag once_;
    PrimitiveTable table_;
};

// A controller that offers nothing: every call is a missing primitive.
class EmptyLookup : public KevoLang::PrimitiveLookup {
public:
    // Lets a program run even when there is no controller, so runCode can pass a non-null lookup.
    // Unlike ControllerLookup it prints nothing for a missing name.
    std::optional<KevoLang::PrimitiveFunction> getPrimitiveAction(const std::string&) override {
        return std::nullopt;
    }
};

} // namespace

// A null controller gives a null lookup, which runCode treats as none given and falls back to the
// installed or own controller.
std::shared_ptr<KevoLang::PrimitiveLookup> Agent::lookupFor(std::shared_ptr<PrimeActionProtocol> controller) {
    if (!controller)
        return nullptr;
    return std::make_shared<ControllerLookup>(std::move(controller));
}

// MARK: Life cycle

Agent::Agent() : Agent(Options{}) {}

std::shared_ptr<const AgentEnvironment> Agent::actingEnvironment() const {
    if (options_.environment)
        return options_.environment;
    return emptyAgentEnvironment();
}

// Members are initialised in the order they are declared: agentType_ is read before options is
// moved from, and llm_ is taken from options_ once that is filled. The outcome is a failure until
// a run starts.
Agent::Agent(Options options)
    : agentType_(options.agentType), options_(std::move(options)), llm_(options_.llm),
      outcome_(OutcomeV2::make(OutcomeType::failure)) {
    // llm_ now holds the model. A second reference here would keep the old model alive after
    // configure replaces it.
    options_.llm.reset();
    configuration_.maxNumSteps = options_.maxNumSteps;
    if (!options_.frontmostApp)
        options_.frontmostApp = [this] {
            Kevolax::CurrentAppAndURL current = Kevolax::getCurrentAppAndURL(*actingEnvironment());
            return std::make_pair(std::move(current.application), std::move(current.url));
        };
    // The environment's input steps and waits stop with this agent's runs.
    if (options_.environment)
        options_.environment->cancellation = &isCancelling;
}

// The monitor goes first because its handler calls into this agent from another thread, and must
// have ended before the members are destroyed. The environment may outlive the agent and holds a
// plain pointer to isCancelling, so that is cleared, but only if it is still this agent's: another
// agent over the same environment keeps its own.
Agent::~Agent() {
    {
        std::lock_guard lock(monitorMutex_);
        monitor_.reset();
    }
    // The flag goes with the agent: the environment it was handed to no longer carries it.
    if (options_.environment && options_.environment->cancellation == &isCancelling)
        options_.environment->cancellation = nullptr;
}

// The run that finds no run in progress is the outermost one: it installs the monitor and removes
// it when it ends. Nested runs (the programs of a loop) leave both alone.
class Agent::RunScope {
public:
    // fetch_add returns the depth before the increase. runInstruction sees 0 and is outermost; a
    // runCode called by its loop sees 1 and is nested.
    explicit RunScope(Agent& agent) : agent_(agent), outermost_(agent.runDepth_.fetch_add(1) == 0) {
        if (outermost_)
            agent_.startDisengageMonitor();
    }
    // The depth drops only after the monitor is gone, so no new run can count itself outermost and
    // install a monitor while this one is still being removed.
    ~RunScope() {
        if (outermost_)
            agent_.stopDisengageMonitor();
        agent_.runDepth_.fetch_sub(1);
    }
    // A copy would lower the depth a second time when destroyed.
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    Agent& agent_;
    bool outermost_;
};

// MARK: State

std::shared_ptr<OutcomeV2> Agent::outcome() const {
    // The lock covers the pointer, not the object behind it: callers share the same OutcomeV2 with
    // the agent.
    std::lock_guard lock(mutex_);
    return outcome_;
}

void Agent::setOutcome(std::shared_ptr<OutcomeV2> outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
}

kv::llm::TokenUsage Agent::tokenUsage() const {
    std::lock_guard lock(mutex_);
    return tokenUsage_;
}

void Agent::addTokenUsage(const kv::llm::TokenUsage& usage) {
    std::lock_guard lock(mutex_);
    tokenUsage_.add(usage);
}

void Agent::resetTokenUsage() {
    std::lock_guard lock(mutex_);
    tokenUsage_ = {};
}

std::shared_ptr<KevoLang::Action> Agent::tool() const {
    std::lock_guard lock(mutex_);
    return tool_;
}

std::optional<std::string> Agent::appName() const {
    std::lock_guard lock(mutex_);
    return appName_;
}

std::optional<std::string> Agent::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

bool Agent::monitorInstalled() const {
    std::lock_guard lock(monitorMutex_);
    return monitor_ != nullptr;
}

// Created under the lock, so threads asking for the first time together get the same model.
// Because it takes mutex_, it must not be called with that lock held.
std::shared_ptr<kv::llm::LLM> Agent::llm() {
    std::lock_guard lock(mutex_);
    if (!llm_)
        llm_ = options_.models.makeLLM(kv::llm::LanguageModel::Case::llama3_70b_lepton,
                                       kv::llm::LanguageModelMode::remote);
    return llm_;
}

// The factory is copied out and called without the lock, so it may call the agent's methods.
// Between the two locked parts another thread can see the new configuration with the old loop. A
// null llm keeps the current model.
void Agent::configure(std::shared_ptr<kv::llm::LLM> llm, AgentConfiguration configuration) {
    GraphSearchFactory factory;
    {
        std::lock_guard lock(mutex_);
        if (llm)
            llm_ = std::move(llm);
        configuration_ = configuration;
        factory = graphSearchFactory_;
    }
    std::shared_ptr<AgentLoop> graphSearch =
        factory ? factory(configuration) : std::make_shared<CodeGenerationLoop>(configuration.languageModel);
    std::lock_guard lock(mutex_);
    // A loop already running is kept alive by the pointer runInstruction holds. If the factory
    // returned null, loop() puts a default CodeGenerationLoop in the slot on next use.
    loops_[AgentType::Orvane] = std::move(graphSearch);
}

// Takes effect at the next configure; the loop already in the Orvane slot stays.
void Agent::setGraphSearchFactory(GraphSearchFactory factory) {
    std::lock_guard lock(mutex_);
    graphSearchFactory_ = std::move(factory);
}

AgentConfiguration Agent::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

void Agent::setPrimitiveController(std::shared_ptr<KevoLang::PrimitiveLookup> controller) {
    std::lock_guard lock(mutex_);
    primitiveController_ = std::move(controller);
}

std::shared_ptr<KevoLang::PrimitiveLookup> Agent::primitiveController() const {
    std::lock_guard lock(mutex_);
    return primitiveController_;
}

std::shared_ptr<KevoLang::PrimitiveLookup> Agent::ownController() {
    if (options_.ownController == OwnController::none)
        return nullptr;
    // Fetched before locking because llm() takes mutex_ itself; calling it below would deadlock.
    std::shared_ptr<kv::llm::LLM> model = llm();
    std::lock_guard lock(mutex_);
    if (!ownController_) {
        // The hooks copy the options as they are now. The controller is made once, so a later
        // setSignedInUser does not reach these copies.
        ForegroundHooks hooks;
        hooks.environment = options_.environment;
        hooks.models = options_.models;
        hooks.console = options_.console;
        hooks.signedInUser = options_.signedInUser;
        // "Act" runs this agent's loops, whichever agent made the controller.
        hooks.runAgent = [this](const std::string& task, std::optional<int> maxSteps, AgentType type) {
            // When a running program makes this call, the run is nested: it keeps the outer run's
            // monitor and flag, so one stop by the user ends both.
            return runInstruction(task, maxSteps, type);
        };
        ownController_ = lookupFor(
            ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast,
                                               std::move(model), AgentType::Orvane, std::move(hooks)));
    }
    return ownController_;
}

void Agent::setLoop(AgentType type, std::shared_ptr<AgentLoop> loop) {
    std::lock_guard lock(mutex_);
    loops_[type] = std::move(loop);
}

// An empty slot is filled with a default loop, so setLoop with null means going back to the
// default. The returned pointer keeps the loop alive if setLoop replaces it during a run.
std::shared_ptr<AgentLoop> Agent::loop(AgentType type) {
    std::lock_guard lock(mutex_);
    auto& slot = loops_[type];
    if (!slot)
        slot = std::make_shared<CodeGenerationLoop>();
    return slot;
}

// Read when an outermost run starts; a monitor already installed stays until its run ends.
void Agent::setMonitorInstaller(PointerMonitorInstaller installer) {
    std::lock_guard lock(mutex_);
    options_.monitorInstaller = std::move(installer);
}

// With a null reader, runInstruction skips the reading and appName and url keep their earlier
// values.
void Agent::setFrontmostAppReader(FrontmostAppReader reader) {
    std::lock_guard lock(mutex_);
    options_.frontmostApp = std::move(reader);
}

void Agent::setSignedInUser(SignedInUserProvider provider) {
    std::lock_guard lock(mutex_);
    options_.signedInUser = std::move(provider);
}

SignedInUserProvider Agent::signedInUser() const {
    std::lock_guard lock(mutex_);
    return options_.signedInUser;
}

// Reads the console without a lock, since no method changes it after construction. disengage calls
// this from the monitor's thread, so a console callback must cope with calls from several threads.
void Agent::print(std::string_view line) const {
    if (options_.console) {
        options_.console(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
}

// MARK: Runs

Agent::RunResult Agent::runCode(const std::string& code,
                                std::shared_ptr<KevoLang::PrimitiveLookup> primeAction,
                                std::optional<Value> userConfirm, std::optional<bool> isDebug) {
    // The order is the run's own controller, then the installed one, then the agent's own, then an
    // empty one. ownController is asked only when the first two are missing, because it may create
    // a model and a controller.
    std::shared_ptr<KevoLang::PrimitiveLookup> controller = primeAction ? primeAction : primitiveController();
    if (!controller)
        controller = ownController();
    // A lookup made by lookupFor is swapped for a fresh one, so this program reads the table anew.
    // Any other kind of lookup is used as given, together with whatever state it keeps.
    if (!controller)
        controller = std::make_shared<EmptyLookup>();
    else if (auto* table = dynamic_cast<const ControllerLookup*>(controller.get()))
        controller = table->forNextProgram();

    KevoLang::RunOptions run;
    run.isDebug = isDebug.value_or(false);
    run.userConfirm = std::move(userConfirm);
    run.clock = options_.clock;
    // A pointer to the agent's flag, not a copy, so a disengage from another thread is visible
    // while the program runs.
    run.cancelFlag = &isCancelling;
    run.console = options_.console;
    run.recordOutcome = options_.recordOutcome;
    // A debug run is limited to 60 seconds from its own start; other runs have no limit.
    if (run.isDebug)
        run.timeLimitSeconds = 60.0;
    auto action = std::make_shared<KevoLang::Action>(code, std::move(controller), std::move(run));
    {
        std::lock_guard lock(mutex_);
        // Stored before the run starts, so other threads can reach the program through tool()
        // while it is still running.
        tool_ = action;
    }

    // Must come before run(): in an outermost run it clears a leftover cancellation and starts the
    // monitor. It stays open until the function returns, so the outcome is stored before the
    // monitor goes.
    RunScope scope(*this);
    RunResult result = action->run();
    setOutcome(result.second);
    // Added once the program has ended, so the total does not move while it runs. It adds up over
    // runs until resetCounters: programs with 3 and then 4 calls print 3 and then 7.
    numPrimitiveActionCalls_.fetch_add(action->getNumPrimitiveActionCalls());
    print("Token usage:" + kv::llm::toString(tokenUsage()));
    print("Number of primitive action calls:" + std::to_string(numPrimitiveActionCalls_.load()));
    return result;
}

std::shared_ptr<OutcomeV2> Agent::runInstruction(const std::string& instruction,
                                                 std::optional<int> maxNumSteps, AgentType agentType) {
    actionSpaceLogger().debug("Running " + caseName(agentType) + " on instruction: " + instruction);
    // Rejected before a RunScope is opened, so the stored outcome, the flag and the monitor are
    // left untouched.
    if (agentType != AgentType::Orvane && agentType != AgentType::Orvane0) {
        debugLog("Unrecognized agentType: " + caseName(agentType));
        return OutcomeV2::make(OutcomeType::failure);
    }
    std::shared_ptr<AgentLoop> selected = loop(agentType);
    selected->reset(maxNumSteps);

    RunScope scope(*this);
    FrontmostAppReader reader;
    {
        std::lock_guard lock(mutex_);
        reader = options_.frontmostApp;
    }
    if (reader) {
        // Called without the lock, so a reader may use the agent's methods. Both values are then
        // stored under one lock and belong to the same reading.
        auto [app, address] = reader();
        std::lock_guard lock(mutex_);
        appName_ = std::move(app);
        url_ = std::move(address);
    }
    std::shared_ptr<OutcomeV2> result = selected->run(*this, instruction);
    // A loop that returns nothing gets the stored outcome: that of its last runCode or, when an
    // outermost run ran no program, the success set by startDisengageMonitor.
    if (!result)
        result = outcome();
    setOutcome(result);
    return result;
}

// Uses the type fixed at construction, not the type last run: an agent made as Orvane0 reports the
// Orvane0 loop's code even after an Orvane instruction. It searches the map rather than calling
// loop(), so asking does not create a loop.
std::string Agent::generatedCode() const {
    if (agentType_ != AgentType::Orvane && agentType_ != AgentType::Orvane0) {
        debugLog("Unrecognized agentType: " + caseName(agentType_));
        return "";
    }
    std::shared_ptr<AgentLoop> selected;
    {
        std::lock_guard lock(mutex_);
        auto it = loops_.find(agentType_);
        if (it != loops_.end())
            selected = it->second;
    }
    return selected ? selected->generatedCode() : "";
}

// Reads the Orvane slot whatever the agent's own type is. With no code there, the result is empty
// and no model is asked.
FinishedTaskCode Agent::finishedTaskCode(const std::string& task, bool generalize) {
    std::shared_ptr<AgentLoop> graphSearch;
    {
        std::lock_guard lock(mutex_);
        auto it = loops_.find(AgentType::Orvane);
        if (it != loops_.end())
            graphSearch = it->second;
    }
    std::string code = graphSearch ? graphSearch->generatedCode() : "";
    if (code.empty())
        return {};
    std::optional<std::string> app = appName();
    // The call that opens the application is added only when an instruction run has recorded its
    // name; otherwise the replay code equals the code.
    std::string replay = app ? TaskGeneralization::prependOpenCall(code, *app, url()) : code;
    if (!generalize)
        return {code, replay, std::nullopt};
    // Works on the replay code, so the added open call is part of what is generalized. The first
    // field of the result still holds the code as the loop gave it.
    GeneralizedCode generalized = TaskGeneralization::generalizeCode(task, replay, "GPT-4o mini", models());
    std::vector<std::pair<std::string, std::string>> variables;
    for (const Variable& v : generalized.variables)
        variables.emplace_back(v.name, v.value);
    return {code, generalized.code, std::make_pair(generalized.task, std::move(variables))};
}

void Agent::resetCounters() {
    resetTokenUsage();
    numPrimitiveActionCalls_.store(0);
}

// MARK: The user's way to stop a run

void Agent::startDisengageMonitor() {
    // Cleared before the monitor is installed; in the other order, a takeover seen at once by the
    // new monitor would be wiped out.
    isCancelling.store(false);
    setOutcome(OutcomeV2::make(OutcomeType::success));
    PointerMonitorInstaller installer;
    {
        std::lock_guard lock(mutex_);
        // The default installer is built anew for each outermost run. It returns null when the
        // environment has no input; the run then goes on unmonitored, and disengage() can still
        // stop it.
        installer = options_.monitorInstaller ? options_.monitorInstaller
                                              : pointerMonitorInstaller(actingEnvironment());
    }
    std::lock_guard lock(monitorMutex_);
    // Called with monitorMutex_ held, so an installer must not call monitorInstalled().
    if (!monitor_)
        monitor_ = installer([this](const PointerSample& sample) { checkExternalMouseControl(sample); });
}

void Agent::stopDisengageMonitor() {
    std::unique_ptr<PointerMonitor> removed;
    {
        std::lock_guard lock(monitorMutex_);
        removed = std::move(monitor_);
    }
    removed.reset(); // outside the lock: a polling monitor joins its thread
    // Cleared after the monitor's thread has ended, or a last sample could raise the flag again
    // once the run is over. Callers therefore cannot tell from isCancelling, after an outermost
    // run returns, that it was stopped.
    isCancelling.store(false);
}

void Agent::checkExternalMouseControl(const PointerSample& sample) {
    if (isCancelling.load() || sample.mover == PointerMover::agent)
        return;
    const platform::Point& p = sample.location;
    // Root-window pixels with the origin at the top left: the main screen's left edge is x = 0 and
    // its bottom edge the last row.
    bool trigger = p.x == 0;
    // Without a main screen only the x = 0 test applies.
    if (const auto& screen = sample.mainScreen) {
        const double left = screen->minX(), top = screen->minY();
        // The last pixel is one less than the maximum. For a 1920 by 1080 screen at (0,0), right
        // is 1919 and bottom is 1079: (0,500), (700,1079) and (1919,0) trigger, while (700,0) and
        // (1919,500) do not.
        const double right = screen->maxX() - 1, bottom = screen->maxY() - 1;
        trigger = trigger || p.y == bottom || (p.x == left && p.y == top) || (p.x == right && p.y == top) ||
                  (p.x == right && p.y == bottom) || (p.x == left && p.y == bottom);
    }
    if (trigger)
        disengage();
}

void Agent::disengage() {
    // exchange returns the earlier value, so when several threads stop the run together only one
    // prints. This only raises the flag; the run ends when its steps next check it.
    if (!isCancelling.exchange(true))
        print("Detected external mouse control. Disengaging autopilot mode.");
}

namespace {

Agent& theSharedAgent(std::shared_ptr<AgentEnvironment> environment,
                      std::optional<kv::llm::ModelFactory> models) {
    // Initialised once, even if threads call together, from the first call's arguments. Models
    // passed to a later call are dropped without a message, so the program must supply them on the
    // first one.
    static Agent agent([&] {
        Agent::Options options;
        options.environment = environment;
        if (models)
            options.models = std::move(*models);
        // A debug run's outcome files hold the screen this agent acts on.
        if (environment)
            FileProcessor::shared().setScreenshotSource(screenShotBase64Source(environment));
        return options;
    }());
    // On the first call both are the same pointer and nothing is logged. If the first call gave no
    // environment, one given later also differs and is ignored.
    if (environment && environment != agent.environment())
        debugLog("sharedAgent: the agent was made over another environment; this one is ignored");
    return agent;
}

} // namespace

Agent& sharedAgent(std::shared_ptr<AgentEnvironment> environment) {
    // With no factory given, a first call through here leaves the agent with the default models of
    // Options for good.
    return theSharedAgent(std::move(environment), std::nullopt);
}

Agent& sharedAgent(std::shared_ptr<AgentEnvironment> environment, kv::llm::ModelFactory models) {
    return theSharedAgent(std::move(environment), std::move(models));
}

} // namespace kv::agent
