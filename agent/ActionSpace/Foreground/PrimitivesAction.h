#pragma once
// Agent actions as records instead of script lines: an action type, typed arguments, child actions
// and a pause after the action. A tree of records expresses sequences, conditions, loops, error
// handlers, assignments and the elementary steps (click, move, scroll, type, press a key, open an
// application, wait for the user, produce output). Records have no executor; their one behaviour is
// a script-like text (`description`) used when an action is printed or logged.
//
// Records are plain mutable objects shared by reference (a child in a list is the very object that
// was passed in). They are not synchronised: one thread changes a record at a time.

#include "agent/Core/Value.h"
#include "agent/Perception/Grounding/ConceptLocationPrior.h"
#include "platform/core/Geometry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kv::agent::Primitives {

enum class ActionType {
    sequential,
    ifElse,
    tryCatch,
    retry,
    cancel,
    forEach,
    assign,
    waitUser,
    clickAt,
    clickAtElement,
    clickAtLocation,
    moveTo,
    moveMouseBy,
    moveToLocation,
    scrollTo,
    setText,
    keyboard,
    robustTyping,
    tapKey,
    openApp,
    waitAppStart,
    call,
    callWithValue,
    callWithBody,
    notify,
    setOutputStr,
};

// `concept_` reads "concept" (the plain word is reserved in C++).
enum class ActionArgKey {
    actions,
    stopCondition,
    condition,
    ifTrue,
    ifFalse,
    ifTrueMessage,
    ifFalseMessage,
    iterable,
    action,
    loopAction,
    maxIter,
    tryAction,
    catchError,
    variable,
    varType,
    trigger,
    value,
    closureBody,
    function,
    name,
    concept_,
    location,
    text,
    message,
    key,
    keyFlags,
    withReturn,
    prior,
    describeChildren,
    moveDirectly,
    withCommand,
    dx,
    dy,
    click,
};

// What the user does to let a waiting action go on.
enum class Trigger { key, leftClick, rightClick };

// Case names are the only text forms; parsing is exact and case-sensitive.
std::string_view caseName(ActionType type);
std::string_view caseName(ActionArgKey key);
std::string_view caseName(Trigger trigger);
std::optional<ActionType> actionTypeFromName(std::string_view name);
std::optional<ActionArgKey> actionArgKeyFromName(std::string_view name);
std::optional<Trigger> triggerFromName(std::string_view name);

// A 16-bit virtual key code, as agent programs name keys (36 is Return).
struct VirtualKeyCode {
    uint16_t code = 0;
    friend bool operator==(VirtualKeyCode, VirtualKeyCode) = default;
};

// Modifier flags of a key event (the bits of KeyFlags in Control/Keycode.h).
struct KeyFlagSet {
    uint64_t rawValue = 0;
    friend bool operator==(KeyFlagSet, KeyFlagSet) = default;
};

class Action;
using ActionPtr = std::shared_ptr<Action>;
using ActionList = std::vector<ActionPtr>;

// One stored argument. It keeps the type it was stored with, and whether it was stored as an
// optional: an optional entry may exist and hold nothing.
class ArgValue {
public:
    using Payload =
        std::variant<Value, ActionPtr, ActionList, Trigger, ConceptLocationPrior, VirtualKeyCode, KeyFlagSet>;
    enum class Storage { plain, optional };

    // A plain (non-optional) value.
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, ArgValue> && std::is_constructible_v<Payload, T>)
        ArgValue(T&& value)
        : payload_(Payload(std::forward<T>(value))) {}

    // An optional holding the value, or holding nothing.
    static ArgValue some(Payload payload);
    static ArgValue none();
    template <class T> static ArgValue optional(const std::optional<T>& value) {
        return value ? some(Payload(*value)) : none();
    }
    // An optional action: a null pointer stores an optional holding nothing.
    static ArgValue optionalAction(ActionPtr action);

    Storage storage() const { return storage_; }
    // False only for an optional that holds nothing.
    bool holdsValue() const { return payload_.has_value(); }
    const Payload* payload() const { return payload_ ? &*payload_ : nullptr; }
    template <class T> const T* get() const { return payload_ ? std::get_if<T>(&*payload_) : nullptr; }
    // The text held (plain or in an optional); null for anything else.
    const std::string* text() const;
    // The non-null action held; null for anything else.
    const ActionPtr* action() const;

private:
    ArgValue() = default;
    std::optional<Payload> payload_;
    Storage storage_ = Storage::plain;
};

class Action {
public:
    using ArgPair = std::pair<ActionArgKey, ArgValue>;
    // Kept in key order, the order the fallback text lists them in.
    using Arguments = std::map<ActionArgKey, ArgValue>;

    // The pause every action starts with.
    static constexpr double kDefaultWaitAfter = 0.5;

    // Pairs are stored in order, a later pair replacing an earlier one with the same key. A pair
    // under `actions` holding a list of actions becomes the child list (and stays out of the
    // arguments); one holding anything else is dropped.
    Action(ActionType type, const std::vector<ArgPair>& args, double waitAfter);
    static ActionPtr make(ActionType type, const std::vector<ArgPair>& args, double waitAfter);

    ActionType type() const { return type_; }
    void setType(ActionType type) { type_ = type; }
    ActionType& mutableType() { return type_; }

    const Arguments& args() const { return args_; }
    void setArgs(Arguments args) { args_ = std::move(args); }
    Arguments& mutableArgs() { return args_; }

    const ActionList& actions() const { return actions_; }
    void setActions(ActionList actions) { actions_ = std::move(actions); }
    ActionList& mutableActions() { return actions_; }

    double waitAfter() const { return waitAfter_; }
    void setWaitAfter(double seconds) { waitAfter_ = seconds; }
    double& mutableWaitAfter() { return waitAfter_; }

    // Appends the action (the same object, not a copy); a null pointer is ignored.
    void addAction(ActionPtr action);

    // The script-like text of the action (empty when a required argument is missing). An action
    // met again inside its own text (a cycle of shared children) renders as the empty text.
    std::string description() const;

private:
    ActionType type_;
    Arguments args_;
    ActionList actions_;
    double waitAfter_ = kDefaultWaitAfter;
};

// MARK: Constructors. Those without a waitAfter parameter pause 0.5 s; optional parameters are
// stored as optionals (present, holding nothing, when absent).

ActionPtr sequential();
ActionPtr sequential(ActionList actions);

struct IfElseArguments {
    std::optional<Value> condition;
    std::optional<std::string> conceptName;
    std::optional<std::string> variable;
    std::optional<Value> value;
    ActionPtr ifTrue;  // null: none
    ActionPtr ifFalse; // null: none
    std::optional<std::string> ifTrueMessage;
    std::optional<std::string> ifFalseMessage;
    std::optional<std::string> message;
};
ActionPtr ifElse(const IfElseArguments& arguments);

ActionPtr tryCatch(ActionPtr tryAction, ActionPtr catchError);
ActionPtr retry(ActionPtr action, std::optional<std::string> message);
ActionPtr cancel(std::optional<std::string> message);
// loopAction null: none.
ActionPtr forEach(std::optional<List> iterable, ActionPtr loopAction, std::optional<int64_t> maxIter,
                  std::optional<std::string> message);
ActionPtr assign(std::string variable, Value value);
ActionPtr waitUser(Trigger trigger, std::optional<std::string> message);
struct ClickAtArguments {
    ConceptLocationPrior prior = ConceptLocationPrior::none;
    bool describeChildren = false;
    bool moveDirectly = false;
    std::optional<std::string> message;
    double waitAfter = Action::kDefaultWaitAfter;
};
ActionPtr clickAt(std::string conceptName, const ClickAtArguments& arguments);
ActionPtr moveTo(std::string conceptName, std::optional<std::string> message, double waitAfter);
ActionPtr scrollTo(std::string conceptName, std::optional<std::string> message, double waitAfter);
struct MoveMouseByArguments {
    bool click = false;
    bool withCommand = false;
    double waitAfter = Action::kDefaultWaitAfter;
};
ActionPtr moveMouseBy(double dx, double dy, const MoveMouseByArguments& arguments);
ActionPtr moveToLocation(std::optional<platform::Point> location, std::optional<std::string> message,
                         double waitAfter);
// An absent or empty message becomes "Typing: " + text unless the text is empty or starts with ":".
ActionPtr setText(std::string text, bool withReturn, std::optional<std::string> message, double waitAfter);
ActionPtr tapKey(VirtualKeyCode key, KeyFlagSet keyFlags, std::optional<std::string> message,
                 double waitAfter);
ActionPtr keyboard(std::string text, bool withReturn, std::optional<std::string> message, double waitAfter);
ActionPtr robustTyping(std::string text, bool withReturn, std::optional<std::string> message,
                       double waitAfter);
// An absent message becomes "Opening the app " + name.
ActionPtr openApp(std::string name, std::optional<std::string> message, double waitAfter);
// An absent message becomes "Waiting for the app to start.".
ActionPtr waitAppStart(std::optional<std::string> message, double waitAfter);
ActionPtr setOutputStr(std::optional<std::string> value, double waitAfter);
ActionPtr call(Value function, std::optional<Value> value, std::optional<std::string> message,
               double waitAfter);

} // namespace kv::agent::Primitives
