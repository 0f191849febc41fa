#pragma once
// A primitive controller: the table of named primitive actions that agent programs call, and the
// twelve operations that other parts of the system call on the controller directly.
//
// Primitives block the thread that calls them (model calls, waits, accessibility reads); callers
// run them on worker threads, never on the GTK main thread. A primitive takes the argument
// dictionary (labels as keys, "" for an unlabelled argument) and returns an OutcomeV2, a bare
// value, or nothing. No exception leaves a table action: an OutcomeError ends it with the outcome
// it carries, anything else with a failure outcome.
//
// Controllers are owned by shared_ptr (create them with std::make_shared): every action of a table
// keeps its controller alive.

#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace kv::agent {

using PrimitiveAction = std::function<std::optional<Value>(const Dictionary& arguments)>;
using PrimitiveTable = std::unordered_map<std::string, PrimitiveAction>;

// How text is entered: typed robustly, typed key by key, or set as the element's value.
enum class TypingMethod { robustTyping, keyboard, setValue };

// The arguments of "SetValue" after the text.
struct SetValueArguments {
    bool withReturn = false;
    long long waitTime = 0;
    bool waitForLoadComplete = false;
};

class PrimeActionProtocol : public std::enable_shared_from_this<PrimeActionProtocol> {
public:
    explicit PrimeActionProtocol(PrimitiveEnvironment environment = {});
    virtual ~PrimeActionProtocol() = default;
    PrimeActionProtocol(const PrimeActionProtocol&) = delete;
    PrimeActionProtocol& operator=(const PrimeActionProtocol&) = delete;

    // The controller's table, built anew on every read.
    virtual PrimitiveTable primitives() = 0;

    virtual std::optional<Value> open(const Dictionary& arguments) = 0;
    virtual std::optional<Value> type(const Dictionary& arguments) = 0;
    virtual std::optional<Value> click(const Dictionary& arguments) = 0;
    virtual std::optional<Value> respond(const Dictionary& arguments) = 0;
    virtual std::optional<Value> conceptsExist(const Dictionary& arguments) = 0;
    virtual std::optional<Value> getContent(const Dictionary& arguments) = 0;
    virtual std::optional<Value> getElements(const Dictionary& arguments) = 0;
    virtual std::optional<Value> llm(const Dictionary& arguments) = 0;
    virtual std::optional<Value> saveScreenshot(const Dictionary& arguments) = 0;
    virtual std::optional<Value> screenshotToClipboard(const Dictionary& arguments) = 0;
    virtual std::optional<Value> waitForConcepts(const Dictionary& arguments) = 0;
    // Writes text into a file of the result folder; every controller shares this implementation.
    virtual std::optional<Value> writeToFile(const Dictionary& arguments);

    // Enters text with a typing method. Controllers that type override it; the default refuses
    // with a failure outcome.
    virtual std::optional<Value> typing(const Dictionary& arguments, TypingMethod method);

    // The action stored under exactly that name (case-sensitive), or none after the console line
    // "Primitive action <name> not found.".
    std::optional<PrimitiveAction> getPrimitiveAction(const std::string& name);

    // The 35 names every controller offers; controllers build their table from it.
    PrimitiveTable makeDefaultPrimitives();

    // Documents "SetValue" for program generation; never called by the system.
    static std::shared_ptr<OutcomeV2> SetValue(const std::string& text,
                                               const SetValueArguments& arguments = {});

    const PrimitiveEnvironment& environment() const { return environment_; }

private:
    PrimitiveEnvironment environment_;
};

// Wraps an action so that nothing is thrown out of it: an OutcomeError gives the outcome it
// carries, any other exception a failure outcome with "an unknown error occured".
PrimitiveAction guardedAction(PrimitiveAction action);

} // namespace kv::agent
