#pragma once
// The shared agent: the one Agent of the process and the library's common run state. It runs
// action scripts (runCode) and agent loops on an instruction (runInstruction), owns the user's way
// of stopping a run (a pointer monitor installed for the outermost run, and isCancelling, the run's
// cancellation, which it hands to the environment it acts in), and counts tokens and primitive
// calls. Every field that several threads touch is atomic or sits behind the agent's mutex.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Server/SignedInUser.h"
#include "llm/LanguageModel.h"
#include "llm/ModelFactory.h"
#include "llm/TokenUsage.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Geometry.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::llm {
class LLM;
}

namespace kv::agent {

namespace KevoLang {
class Action;
class PrimitiveLookup;
} // namespace KevoLang
class PrimeActionProtocol;
class Agent;

// The kinds of agent loop; only Orvane (graph search) and Orvane0 (the runner) run instructions.
enum class AgentType {
    general,
    search,
    file,
    knowledge,
    calendar,
    action,
    Orvane,
    Orvane0,
    hierarchicalPolicy,
    flatPolicy,
    verifier
};
// The printed name: the case name ("general", "hierarchicalPolicy", "Orvane0").
std::string caseName(AgentType type);
// The raw value, as stored and as models and scripts name a type: "General", "Search", "File",
// "Knowledge", "Calendar", "Action", "Orvane", "Orvane0", "HierarchicalPolicy", "FlatPolicy",
// "Verifier".
std::string rawValue(AgentType type);
// The type whose raw value is exactly text (case-sensitive); none for any other text.
std::optional<AgentType> agentTypeFromRawValue(std::string_view text);

// Who put the pointer where a sample found it.
enum class PointerMover {
    user,  // nothing the agent posted explains the position
    agent, // the agent's own synthesised motion put it there
};

// Where the user's pointer is: root-window pixels, top-left origin, and the main screen's frame
// (none when there is no screen).
struct PointerSample {
    platform::Point location;
    std::optional<platform::Rect> mainScreen;
    PointerMover mover = PointerMover::user;
};

// How near to a position the agent posted, and how soon after, a sample counts as the agent's own.
inline constexpr double ownMoveTolerance = 2.0;

// A global pointer monitor; it is installed while the object lives.
class PointerMonitor {
public:
    virtual ~PointerMonitor() = default;
};
// Installs a monitor that calls the handler on every pointer movement; none when the platform
// refuses (the run then goes on without one).
using PointerMonitorInstaller =
    std::function<std::unique_ptr<PointerMonitor>(std::function<void(const PointerSample&)> onMouseMoved)>;

// A monitor that samples the pointer at a fixed interval on its own thread and reports each
// change of position.
std::unique_ptr<PointerMonitor> pollingPointerMonitor(std::function<std::optional<PointerSample>()> sample,
                                                      std::chrono::milliseconds interval,
                                                      std::function<void(const PointerSample&)> onMouseMoved);
// Polls the environment's input pointer every 25 ms; none when the environment has no input. A
// position that the input's own recent moves explain is sampled as the agent's.
PointerMonitorInstaller pointerMonitorInstaller(std::shared_ptr<const AgentEnvironment> environment);

// A loop that carries out an instruction (the graph-search agent, the runner). It runs the
// programs it generates through agent.runCode, and reads agent.isCancelling between steps.
class AgentLoop {
public:
    virtual ~AgentLoop() = default;
    virtual void reset(std::optional<int> maxNumSteps) = 0;
    virtual std::shared_ptr<OutcomeV2> run(Agent& agent, const std::string& instruction) = 0;
    // The code of the finished steps.
    virtual std::string generatedCode() const = 0;
};

// The front application's name and, for a browser, its address.
using FrontmostAppReader = std::function<std::pair<std::optional<std::string>, std::optional<std::string>>()>;

struct FinishedTaskCode {
    std::string code;
    std::string replayCode;
    std::optional<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> generalizedTask;
};

// What configure changes: the step limit of the loops, the model of the graph-search loop, the
// embedding model and the knowledge folder it is built with.
struct AgentConfiguration {
    int maxNumSteps = 15;
    kv::llm::LanguageModel languageModel{kv::llm::LanguageModel::Case::gpt4o};
    kv::llm::LanguageModel embeddingModel{kv::llm::LanguageModel::Case::text_embedding_3_small};
    std::string directory = "Orvane/kb";
};

// Whether an agent makes its own foreground primitive controller (over its environment's devices)
// for the programs that are given none.
enum class OwnController { foreground, none };

class Agent {
public:
    struct Options {
        AgentType agentType = AgentType::Orvane0;
        std::shared_ptr<kv::llm::LLM> llm; // made by models on first use when absent
        // Makes the agent's model facades; without a configuration no hosted model is reachable.
        kv::llm::ModelFactory models{kv::llm::Configuration()};
        int maxNumSteps = 15;
        // The environment the agent acts in: the agent hands it its run's cancellation
        // (environment->cancellation = &isCancelling) for its lifetime, and its pointer monitor
        // reads the environment's input. Unset, the agent acts in an empty environment (no devices).
        std::shared_ptr<AgentEnvironment> environment;
        // The controller programs run against when neither the run nor setPrimitiveController
        // gives one: a ForegroundPrimitiveActions the agent makes on first use (fast perception,
        // the agent's model, general agent type Orvane, "Act" running this agent's loops).
        OwnController ownController = OwnController::foreground;
        PointerMonitorInstaller monitorInstaller;      // the environment's pointer when unset
        platform::Clock* clock = nullptr;              // the system clock when null
        std::function<void(std::string_view)> console; // standard output when unset
        // Reads the front application when an instruction run starts (Kevolax::getCurrentAppAndURL
        // when unset).
        FrontmostAppReader frontmostApp;
        // Where a debug run records each primitive's outcome kind; the shared file processor's
        // outcome file when unset.
        std::function<void(OutcomeType)> recordOutcome;
        // The signed-in user the primitives' back-end requests name (nobody when unset).
        SignedInUserProvider signedInUser;
    };
    using RunResult = std::pair<OutcomeType, std::shared_ptr<OutcomeV2>>;

    Agent();
    explicit Agent(Options options);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The run's cancellation. Set when the user takes over (or a run is stopped); every loop and
    // input step checks it. Cleared when the outermost run starts, which gives that run a fresh
    // cancellation source, and when it ends: raising it cancels every token of the run
    // (isCancelling.token()), and the environment the agent acts in carries this very flag.
    platform::CancellationFlag isCancelling;

    // The outcome of the current (or last) run.
    std::shared_ptr<OutcomeV2> outcome() const;
    void setOutcome(std::shared_ptr<OutcomeV2> outcome);

    kv::llm::TokenUsage tokenUsage() const;
    void addTokenUsage(const kv::llm::TokenUsage& usage);
    void resetTokenUsage();
    int64_t numPrimitiveActionCalls() const { return numPrimitiveActionCalls_.load(); }
    // The program of the most recent runCode, kept after the run.
    std::shared_ptr<KevoLang::Action> tool() const;
    std::optional<std::string> appName() const;
    std::optional<std::string> url() const;
    AgentType agentType() const { return agentType_; }
    bool monitorInstalled() const;

    std::shared_ptr<kv::llm::LLM> llm();
    const kv::llm::ModelFactory& models() const { return options_.models; }
    // Takes the given facade (when there is one) as the agent's model, and rebuilds the
    // graph-search loop (Orvane) from the configuration (its model; the loop that stands in for it
    // takes no step limit, embedding model or folder yet, which configuration() keeps). The
    // primitive controller keeps the model it was made with.
    void configure(std::shared_ptr<kv::llm::LLM> llm, AgentConfiguration configuration = {});
    AgentConfiguration configuration() const;
    // The environment the agent was given (none when it acts in the empty one).
    std::shared_ptr<AgentEnvironment> environment() const { return options_.environment; }

    // The controller programs run against unless a run is given another: the one set here, else
    // the agent's own foreground controller (see Options::ownController). Setting none goes back
    // to the agent's own.
    void setPrimitiveController(std::shared_ptr<KevoLang::PrimitiveLookup> controller);
    std::shared_ptr<KevoLang::PrimitiveLookup> primitiveController() const;
    // A primitive controller's table as a lookup for programs. The table is read once per program:
    // every runCode given such a lookup (or running against one installed above) reads the
    // controller's table afresh when its program first calls a primitive, and keeps it for the
    // rest of that program.
    static std::shared_ptr<KevoLang::PrimitiveLookup>
    lookupFor(std::shared_ptr<PrimeActionProtocol> controller);

    void setLoop(AgentType type, std::shared_ptr<AgentLoop> loop);
    // Makes the graph-search loop that configure installs (the simple code-generation loop when
    // unset).
    using GraphSearchFactory = std::function<std::shared_ptr<AgentLoop>(const AgentConfiguration&)>;
    void setGraphSearchFactory(GraphSearchFactory factory);
    void setMonitorInstaller(PointerMonitorInstaller installer);
    void setFrontmostAppReader(FrontmostAppReader reader);
    // The program's sign-in state, for the controllers the agent and its loops make from here on.
    void setSignedInUser(SignedInUserProvider provider);
    SignedInUserProvider signedInUser() const;

    // Parses and runs a program; blocks its thread for the whole run (refused on the main thread).
    // A debug run is limited to 60 seconds from its own start.
    RunResult runCode(const std::string& code,
                      std::shared_ptr<KevoLang::PrimitiveLookup> primeAction = nullptr,
                      std::optional<Value> userConfirm = std::nullopt,
                      std::optional<bool> isDebug = std::nullopt);
    // Runs the loop of the agent type on the instruction; types other than Orvane and Orvane0 give
    // a failure with no messages.
    std::shared_ptr<OutcomeV2> runInstruction(const std::string& instruction, std::optional<int> maxNumSteps,
                                              AgentType agentType);

    std::string generatedCode() const;
    FinishedTaskCode finishedTaskCode(const std::string& task, bool generalize);
    void resetCounters();

    void startDisengageMonitor();
    void stopDisengageMonitor();
    // The monitor's handler: the pointer in a corner of the main screen, on its left edge or on its
    // bottom edge sets isCancelling (once), unless the agent's own motion put it there.
    void checkExternalMouseControl(const PointerSample& sample);
    // The user took the controls back (a takeover seen by the input code, a stop button).
    void disengage();

private:
    class RunScope;
    void print(std::string_view line) const;
    std::shared_ptr<AgentLoop> loop(AgentType type);

    std::shared_ptr<KevoLang::PrimitiveLookup> ownController();
    // The environment the agent was given, else an empty one (no devices).
    std::shared_ptr<const AgentEnvironment> actingEnvironment() const;

    const AgentType agentType_;
    Options options_;
    mutable std::mutex mutex_;
    std::shared_ptr<kv::llm::LLM> llm_;
    std::shared_ptr<KevoLang::PrimitiveLookup> primitiveController_;
    std::shared_ptr<KevoLang::PrimitiveLookup> ownController_; // made on first use
    AgentConfiguration configuration_;
    std::shared_ptr<KevoLang::Action> tool_;
    std::shared_ptr<OutcomeV2> outcome_;
    kv::llm::TokenUsage tokenUsage_;
    std::atomic<int64_t> numPrimitiveActionCalls_{0};
    std::optional<std::string> appName_;
    std::optional<std::string> url_;
    std::map<AgentType, std::shared_ptr<AgentLoop>> loops_;
    GraphSearchFactory graphSearchFactory_;
    mutable std::mutex monitorMutex_;
    std::unique_ptr<PointerMonitor> monitor_;
    std::atomic<int> runDepth_{0};
};

// The process-wide agent, created once, on the first call: with the environment given there (the
// program's, which the agent then acts in and hands its cancellation to), or with none when that
// first call gives none. Later calls return the same agent; an environment given to them must be
// the agent's own (anything else is a wiring fault of the program, and is ignored).
Agent& sharedAgent(std::shared_ptr<AgentEnvironment> environment = nullptr);

} // namespace kv::agent
