/*
 * Builds trees of recorded UI actions and renders them as readable text; nothing here carries an
 * action out. The constructor functions pack their arguments into key and value pairs for
 * Action::make, and the Action constructor keeps child actions apart from the other arguments.
 * description() walks the tree with a new Renderer, which picks a layout by action type and falls
 * back to a generic listing. An argument can be absent, present without a value, or present with
 * one, and the rendering depends on that difference. Name tables link enumerators and their texts
 * by position.
 */
#include "agent/ActionSpace/Foreground/PrimitivesAction.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ValueText.h"

#include <algorithm>
#include <array>

namespace kv::agent::Primitives {

namespace {

// The order must be that of the ActionType enumerators, because both directions of the conversion
// use the position: "assign" is entry 6 and so stands for ActionType(6). Adding or moving an
// enumerator means the same change here.
constexpr std::array<std::string_view, 26> kTypeNames = {
    "sequential",  "ifElse",         "tryCatch",     "retry",          "cancel",          "forEach",
    "assign",      "waitUser",       "clickAt",      "clickAtElement", "clickAtLocation", "moveTo",
    "moveMouseBy", "moveToLocation", "scrollTo",     "setText",        "keyboard",        "robustTyping",
    "tapKey",      "openApp",        "waitAppStart", "call",           "callWithValue",   "callWithBody",
    "notify",      "setOutputStr"};

// Same rule as above for ActionArgKey. The enumerator concept_ is spelled "concept" here, since
// that word is reserved in C++20. These texts also appear as the keys of the fallback rendering.
constexpr std::array<std::string_view, 34> kKeyNames = {"actions",
                                                        "stopCondition",
                                                        "condition",
                                                        "ifTrue",
                                                        "ifFalse",
                                                        "ifTrueMessage",
                                                        "ifFalseMessage",
                                                        "iterable",
                                                        "action",
                                                        "loopAction",
                                                        "maxIter",
                                                        "tryAction",
                                                        "catchError",
                                                        "variable",
                                                        "varType",
                                                        "trigger",
                                                        "value",
                                                        "closureBody",
                                                        "function",
                                                        "name",
                                                        "concept",
                                                        "location",
                                                        "text",
                                                        "message",
                                                        "key",
                                                        "keyFlags",
                                                        "withReturn",
                                                        "prior",
                                                        "describeChildren",
                                                        "moveDirectly",
                                                        "withCommand",
                                                        "dx",
                                                        "dy",
                                                        "click"};

constexpr std::array<std::string_view, 3> kTriggerNames = {"key", "leftClick", "rightClick"};

// Exact, case-sensitive search whose position becomes the enumerator: "leftClick" is found at 1
// and gives E(1). An unknown name gives none.
template <class E, std::size_t N>
std::optional<E> caseNamed(const std::array<std::string_view, N>& names, std::string_view name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        return std::nullopt;
    return E(it - names.begin());
}

constexpr char Q = '"';

std::string quoted(const std::string& text) {
    // Quotes inside the text are kept as they are, without escaping.
    return Q + text + Q;
}

// Renders one action tree. Actions on the current path render as the empty text when met again,
// so a record that (through shared children) contains itself cannot recurse without end.
class Renderer {
public:
    std::string render(const Action& action) {
        // Compared by address, so two separate actions with equal contents both render.
        if (std::find(path_.begin(), path_.end(), &action) != path_.end())
            return {};
        path_.push_back(&action);
        std::string text = renderType(action);
        // Taken off again on the way out, so an action shared by two siblings renders in full both
        // times; only one nested inside itself comes out empty.
        path_.pop_back();
        return text;
    }

private:
    // A null child shows as "nil" inside lists and arguments, which keeps its place visible.
    std::string renderChild(const ActionPtr& child) { return child ? render(*child) : std::string("nil"); }

    std::string renderList(const ActionList& list) {
        std::string out = "[";
        for (std::size_t i = 0; i < list.size(); ++i)
            out += (i ? ", " : "") + renderChild(list[i]);
        return out + "]";
    }

    // Texts without quotes, numbers in their ordinary form.
    std::string plainText(const ArgValue& arg) {
        // A null payload means an entry that was stored without a value.
        const ArgValue::Payload* payload = arg.payload();
        if (!payload)
            return "nil";
        // The last branch takes whatever type the others do not name. A new payload type without a
        // rawValue member therefore stops the build here instead of printing something wrong.
        return std::visit(
            [this](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Value>)
                    return agent::description(v);
                else if constexpr (std::is_same_v<T, ActionPtr>)
                    return renderChild(v);
                else if constexpr (std::is_same_v<T, ActionList>)
                    return renderList(v);
                else if constexpr (std::is_same_v<T, Trigger>)
                    return std::string(caseName(v));
                else if constexpr (std::is_same_v<T, ConceptLocationPrior>)
                    return std::string(toString(v));
                else if constexpr (std::is_same_v<T, VirtualKeyCode>)
                    return std::to_string(v.code);
                else
                    return "KeyFlags(rawValue: " + std::to_string(v.rawValue) + ")";
            },
            *payload);
    }

    // The debug form of the fallback text: texts quoted, enumeration cases with their type's name,
    // optionals as Optional(...) or nil.
    std::string debugText(const ArgValue& arg) {
        const ArgValue::Payload* payload = arg.payload();
        if (!payload)
            return "nil";
        // Differs from plainText in the Value, Trigger and ConceptLocationPrior branches; child
        // actions, lists, key codes and flags print alike in both. A new payload type needs a
        // branch in each.
        std::string inner = std::visit(
            [this](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Value>)
                    return agent::debugDescription(v);
                else if constexpr (std::is_same_v<T, Trigger>)
                    return "Trigger." + std::string(caseName(v));
                else if constexpr (std::is_same_v<T, ConceptLocationPrior>)
                    return "ConceptLocationPrior." + std::string(toString(v));
                else if constexpr (std::is_same_v<T, ActionPtr>)
                    return renderChild(v);
                else if constexpr (std::is_same_v<T, ActionList>)
                    return renderList(v);
                else if constexpr (std::is_same_v<T, VirtualKeyCode>)
                    return std::to_string(v.code);
                else
                    return "KeyFlags(rawValue: " + std::to_string(v.rawValue) + ")";
            },
            *payload);
        // The wrapper depends on how the entry was stored, not on its type: 5 stored as an
        // optional prints "Optional(5)", stored plainly it prints "5".
        return arg.storage() == ArgValue::Storage::optional ? "Optional(" + inner + ")" : inner;
    }

    // Texts in quotes; numbers, Booleans and everything else in their plain form.
    std::string valueText(const ArgValue& arg) {
        // The quotes keep the text "5" apart from the number 5.
        if (const std::string* text = arg.text())
            return quoted(*text);
        return plainText(arg);
    }

    // The pointer refers to the entry inside the action's own map, so it must not outlive the
    // action.
    static const ArgValue* find(const Action& action, ActionArgKey key) {
        auto it = action.args().find(key);
        return it == action.args().end() ? nullptr : &it->second;
    }
    // Null for a missing key, an entry without a value and a value that is not a text alike, so
    // callers need one test for all three.
    static const std::string* textArgument(const Action& action, ActionArgKey key) {
        const ArgValue* arg = find(action, key);
        return arg ? arg->text() : nullptr;
    }

    std::string renderType(const Action& action) {
        switch (action.type()) {
        case ActionType::sequential:
            return renderSequence(action);
        case ActionType::ifElse:
            return renderIfElse(action);
        case ActionType::assign:
            return renderAssign(action);
        case ActionType::waitUser:
            return renderWaitUser(action);
        case ActionType::clickAt:
            return renderConceptLine(action, "Click(at: ");
        case ActionType::moveTo:
            return renderConceptLine(action, "Move(to: ");
        case ActionType::scrollTo:
            return renderConceptLine(action, "Scroll(to: ");
        case ActionType::keyboard:
            return renderTyping(action, "Keyboard(text: ");
        case ActionType::robustTyping:
            return renderTyping(action, "RobustTyping(text: ");
        case ActionType::openApp:
            return renderOpenApp(action);
        case ActionType::setOutputStr:
            return renderOutput(action);
        // Types without a layout of their own, such as retry, forEach and tapKey, end up here. So
        // does any new type, without a word from the compiler.
        default:
            return renderFallback(action);
        }
    }

    std::string renderSequence(const Action& action) {
        std::string out;
        const ActionList& children = action.actions();
        // One child to a line. A child that renders as the empty text still gets its line break,
        // so it shows as a blank line.
        for (std::size_t i = 0; i < children.size(); ++i)
            out += (i ? "\n" : "") + (children[i] ? render(*children[i]) : std::string());
        return out;
    }

    std::string renderIfElse(const Action& action) {
        std::string condition;
        const std::string* variable = textArgument(action, ActionArgKey::variable);
        const ArgValue* value = find(action, ActionArgKey::value);
        // The condition is taken from the first source that fits: variable with value, then
        // concept, then the condition entry. A variable "x" with the value 3 gives: If(variable:
        // "x", value: 3,
        if (variable && value) {
            condition = "variable: " + quoted(*variable) + ", value: " + valueText(*value);
        } else if (const std::string* conceptName = textArgument(action, ActionArgKey::concept_)) {
            condition = "findConcept: " + quoted(*conceptName);
        } else {
            const ArgValue* entry = find(action, ActionArgKey::condition);
            // The Optional is written here and plainCopy removes the entry's own mark; otherwise a
            // condition stored as an optional would print Optional(Optional(...)). holdsValue()
            // has to come first because plainCopy dereferences the payload.
            condition =
                entry && entry->holdsValue() ? "Optional(" + debugText(plainCopy(*entry)) + ")" : "nil";
        }
        std::string out = "If(" + condition + ",\n";
        // action() is null for an entry without a value and for a held null pointer, so the double
        // dereference reaches a real action. A branch without one gets no line.
        if (const ArgValue* ifTrue = find(action, ActionArgKey::ifTrue); ifTrue && ifTrue->action())
            out += "         ifTrue: " + render(**ifTrue->action()) + ",\n";
        if (const ArgValue* ifFalse = find(action, ActionArgKey::ifFalse); ifFalse && ifFalse->action())
            out += "         ifFalse: " + render(**ifFalse->action()) + "\n";
        return out + ")";
    }

    // The held value as a plain entry (so that its debug form carries no Optional of its own).
    static ArgValue plainCopy(const ArgValue& arg) { return ArgValue(*arg.payload()); }

    std::string renderAssign(const Action& action) {
        const ArgValue* variable = find(action, ActionArgKey::variable);
        const ArgValue* value = find(action, ActionArgKey::value);
        // Only the presence of the keys matters: an entry stored without a value passes this test
        // and prints as nil.
        if (!variable || !value)
            return {};
        return "Assign(variable: " + quoted(plainText(*variable)) + ", value: " + valueText(*value) + ")";
    }

    std::string renderWaitUser(const Action& action) {
        const ArgValue* trigger = find(action, ActionArgKey::trigger);
        const std::string* message = textArgument(action, ActionArgKey::message);
        // An action recorded without a message has the key but no text, and so renders as the
        // empty text.
        if (!trigger || !trigger->get<Trigger>() || !message)
            return {};
        return "WaitUser(trigger: " + std::string(caseName(*trigger->get<Trigger>())) +
               ", message: " + quoted(*message) + ")";
    }

    // Shared by the click, move and scroll lines. The concept may hold any kind of value, but the
    // message must be a text, or the whole line is empty.
    std::string renderConceptLine(const Action& action, const char* opening) {
        const ArgValue* conceptName = find(action, ActionArgKey::concept_);
        const std::string* message = textArgument(action, ActionArgKey::message);
        if (!conceptName || !message)
            return {};
        return opening + quoted(plainText(*conceptName)) + ", message: " + quoted(*message) + ")";
    }

    std::string renderTyping(const Action& action, const char* opening) {
        const ArgValue* text = find(action, ActionArgKey::text);
        const ArgValue* withReturn = find(action, ActionArgKey::withReturn);
        const Value* flag = withReturn ? withReturn->get<Value>() : nullptr;
        // The flag must be a real Boolean; a number or a text there makes the line empty. With
        // "hi" and true the result reads: Keyboard(text: "hi", withReturn: true)
        if (!text || !flag || !flag->is<bool>())
            return {};
        return opening + quoted(plainText(*text)) +
               ", withReturn: " + (*flag->get<bool>() ? "true" : "false") + ")";
    }

    std::string renderOpenApp(const Action& action) {
        const ArgValue* name = find(action, ActionArgKey::name);
        if (!name)
            return {};
        // The one layout that shows the wait after the action. The stored message is not printed.
        return "Open(app: " + quoted(plainText(*name)) +
               ", waitAfter: " + formatSwiftDouble(action.waitAfter()) + ")";
    }

    std::string renderOutput(const Action& action) {
        const std::string* value = textArgument(action, ActionArgKey::value);
        // A missing value, or one that is not a text, gives the empty text instead of "nil".
        return value ? "Output(message: " + quoted(*value) + ")" : std::string();
    }

    // Lists each stored argument in the map's order. A cancel with the message "stop" reads:
    // cancel: [.message: Optional("stop")], and one without a message reads: cancel: [.message:
    // nil]. Child actions given under the actions key are not in args() and do not show here.
    std::string renderFallback(const Action& action) {
        std::string out = std::string(caseName(action.type())) + ": ";
        if (action.args().empty())
            return out + "[:]";
        out += "[";
        bool first = true;
        for (const auto& [key, arg] : action.args()) {
            out += (first ? "." : ", .") + std::string(caseName(key)) + ": " + debugText(arg);
            first = false;
        }
        return out + "]";
    }

    // The actions being rendered at this moment, outermost first. The pointers do not own
    // anything, and the list is empty again once the outer render returns.
    std::vector<const Action*> path_;
};

} // namespace

// MARK: Names

std::string_view caseName(ActionType type) {
    // The position is not checked, so the value must be a declared enumerator.
    return kTypeNames[std::size_t(type)];
}

std::string_view caseName(ActionArgKey key) {
    return kKeyNames[std::size_t(key)];
}

std::string_view caseName(Trigger trigger) {
    return kTriggerNames[std::size_t(trigger)];
}

std::optional<ActionType> actionTypeFromName(std::string_view name) {
    return caseNamed<ActionType>(kTypeNames, name);
}

std::optional<ActionArgKey> actionArgKeyFromName(std::string_view name) {
    return caseNamed<ActionArgKey>(kKeyNames, name);
}

std::optional<Trigger> triggerFromName(std::string_view name) {
    return caseNamed<Trigger>(kTriggerNames, name);
}

// MARK: ArgValue

ArgValue ArgValue::some(Payload payload) {
    ArgValue arg;
    arg.payload_ = std::move(payload);
    arg.storage_ = Storage::optional;
    return arg;
}

// An entry that exists without a payload. The key is then present in the action's arguments, and
// it prints as "nil", unlike a key that was never given.
ArgValue ArgValue::none() {
    ArgValue arg;
    arg.storage_ = Storage::optional;
    return arg;
}

// A null pointer becomes an entry without a value, so an entry made here does not hold a null
// action.
ArgValue ArgValue::optionalAction(ActionPtr action) {
    return action ? some(Payload(std::move(action))) : none();
}

// The pointer leads into this entry, so it is good only while the entry lives unchanged.
const std::string* ArgValue::text() const {
    const Value* value = get<Value>();
    return value ? value->string() : nullptr;
}

const ActionPtr* ArgValue::action() const {
    const ActionPtr* action = get<ActionPtr>();
    // A held null pointer is reported like no action at all, which spares callers a second test.
    return action && *action ? action : nullptr;
}

// MARK: Action

Action::Action(ActionType type, const std::vector<ArgPair>& args, double waitAfter)
    : type_(type), waitAfter_(waitAfter) {
    for (const auto& [key, value] : args) {
        // Children go to actions_ and not into args_. A value under this key that is not a list is
        // dropped, and a second list replaces the first.
        if (key == ActionArgKey::actions) {
            if (const ActionList* list = value.get<ActionList>()) {
                actions_.clear();
                for (const ActionPtr& child : *list)
                    addAction(child);
            }
            continue;
        }
        // When a key is given twice, the last value wins.
        args_.insert_or_assign(key, value);
    }
}

ActionPtr Action::make(ActionType type, const std::vector<ArgPair>& args, double waitAfter) {
    return std::make_shared<Action>(type, args, waitAfter);
}

void Action::addAction(ActionPtr action) {
    // Null children are dropped here, so a list of three with one null ends up as two actions.
    if (action)
        actions_.push_back(std::move(action));
}

std::string Action::description() const {
    // A new Renderer for each call starts with an empty path and shares nothing with other calls.
    return Renderer().render(*this);
}

// MARK: Constructors

namespace {

using K = ActionArgKey;

ArgValue optionalText(const std::optional<std::string>& text) {
    // An absent text still makes an entry, so the key is present in the action without a value.
    return ArgValue::optional(text);
}

ActionPtr conceptAction(ActionType type, std::string conceptName, std::optional<std::string> message,
                        double waitAfter) {
    return Action::make(
        type, {{K::concept_, Value(std::move(conceptName))}, {K::message, optionalText(message)}}, waitAfter);
}

ActionPtr typingAction(ActionType type, std::string text, bool withReturn, std::optional<std::string> message,
                       double waitAfter) {
    return Action::make(type,
                        {{K::text, Value(std::move(text))},
                         {K::withReturn, Value(withReturn)},
                         {K::message, optionalText(message)}},
                        waitAfter);
}

} // namespace

ActionPtr sequential() {
    // Starts without children; they can be added later with addAction.
    return Action::make(ActionType::sequential, {}, Action::kDefaultWaitAfter);
}

ActionPtr sequential(ActionList actions) {
    return Action::make(ActionType::sequential, {{K::actions, ArgValue(std::move(actions))}},
                        Action::kDefaultWaitAfter);
}

// All nine keys are stored, whether their arguments were given or not. A variable without a value
// therefore still takes the variable form when rendered, with "value: nil".
ActionPtr ifElse(const IfElseArguments& a) {
    return Action::make(ActionType::ifElse,
                        {{K::condition, ArgValue::optional(a.condition)},
                         {K::concept_, optionalText(a.conceptName)},
                         {K::variable, optionalText(a.variable)},
                         {K::value, ArgValue::optional(a.value)},
                         {K::ifTrue, ArgValue::optionalAction(a.ifTrue)},
                         {K::ifFalse, ArgValue::optionalAction(a.ifFalse)},
                         {K::ifTrueMessage, optionalText(a.ifTrueMessage)},
                         {K::ifFalseMessage, optionalText(a.ifFalseMessage)},
                         {K::message, optionalText(a.message)}},
                        Action::kDefaultWaitAfter);
}

// Both actions are stored plainly, not as optionals, so they print without the Optional(...)
// wrapper and a null one prints as "nil".
ActionPtr tryCatch(ActionPtr tryAction, ActionPtr catchError) {
    return Action::make(
        ActionType::tryCatch,
        {{K::tryAction, ArgValue(std::move(tryAction))}, {K::catchError, ArgValue(std::move(catchError))}},
        Action::kDefaultWaitAfter);
}

ActionPtr retry(ActionPtr action, std::optional<std::string> message) {
    return Action::make(ActionType::retry,
                        {{K::action, ArgValue(std::move(action))}, {K::message, optionalText(message)}},
                        Action::kDefaultWaitAfter);
}

ActionPtr cancel(std::optional<std::string> message) {
    return Action::make(ActionType::cancel, {{K::message, optionalText(message)}}, Action::kDefaultWaitAfter);
}

// Records the loop and its limit without running or checking them; an absent limit or body becomes
// an entry without a value.
ActionPtr forEach(std::optional<List> iterable, ActionPtr loopAction, std::optional<int64_t> maxIter,
                  std::optional<std::string> message) {
    return Action::make(ActionType::forEach,
                        {{K::iterable, ArgValue::optional(iterable)},
                         {K::loopAction, ArgValue::optionalAction(std::move(loopAction))},
                         {K::maxIter, ArgValue::optional(maxIter)},
                         {K::message, optionalText(message)}},
                        Action::kDefaultWaitAfter);
}

ActionPtr assign(std::string variable, Value value) {
    return Action::make(ActionType::assign,
                        {{K::variable, Value(std::move(variable))}, {K::value, std::move(value)}},
                        Action::kDefaultWaitAfter);
}

ActionPtr waitUser(Trigger trigger, std::optional<std::string> message) {
    return Action::make(ActionType::waitUser, {{K::trigger, trigger}, {K::message, optionalText(message)}},
                        Action::kDefaultWaitAfter);
}

ActionPtr clickAt(std::string conceptName, const ClickAtArguments& arguments) {
    // The prior and the two flags are recorded for whoever runs the action; the rendered line
    // shows just the concept and the message.
    return Action::make(ActionType::clickAt,
                        {{K::concept_, Value(std::move(conceptName))},
                         {K::prior, arguments.prior},
                         {K::describeChildren, Value(arguments.describeChildren)},
                         {K::moveDirectly, Value(arguments.moveDirectly)},
                         {K::message, optionalText(arguments.message)}},
                        arguments.waitAfter);
}

ActionPtr moveTo(std::string conceptName, std::optional<std::string> message, double waitAfter) {
    return conceptAction(ActionType::moveTo, std::move(conceptName), std::move(message), waitAfter);
}

ActionPtr scrollTo(std::string conceptName, std::optional<std::string> message, double waitAfter) {
    return conceptAction(ActionType::scrollTo, std::move(conceptName), std::move(message), waitAfter);
}

ActionPtr moveMouseBy(double dx, double dy, const MoveMouseByArguments& arguments) {
    // Has no layout of its own, so it renders through the fallback, which lists the offsets and
    // both flags.
    return Action::make(ActionType::moveMouseBy,
                        {{K::dx, Value(dx)},
                         {K::dy, Value(dy)},
                         {K::click, Value(arguments.click)},
                         {K::withCommand, Value(arguments.withCommand)}},
                        arguments.waitAfter);
}

ActionPtr moveToLocation(std::optional<platform::Point> location, std::optional<std::string> message,
                         double waitAfter) {
    return Action::make(ActionType::moveToLocation,
                        {{K::location, ArgValue::optional(location)}, {K::message, optionalText(message)}},
                        waitAfter);
}

ActionPtr setText(std::string text, bool withReturn, std::optional<std::string> message, double waitAfter) {
    // A missing or empty message is filled in from the text: "hello" gives "Typing: hello". Empty
    // text, or text that starts with ':', keeps the message as it was given. The emptiness test
    // must stand before front(), which is undefined on an empty string, and all this must happen
    // before the text is moved away below.
    if ((!message || message->empty()) && !text.empty() && text.front() != ':')
        message = "Typing: " + text;
    return Action::make(ActionType::setText,
                        {{K::text, Value(std::move(text))},
                         {K::withReturn, Value(withReturn)},
                         {K::message, optionalText(message)}},
                        waitAfter);
}

ActionPtr tapKey(VirtualKeyCode key, KeyFlagSet keyFlags, std::optional<std::string> message,
                 double waitAfter) {
    // The key code and the flags keep their own payload types and print as numbers in the fallback
    // text.
    return Action::make(ActionType::tapKey,
                        {{K::key, key}, {K::keyFlags, keyFlags}, {K::message, optionalText(message)}},
                        waitAfter);
}

ActionPtr keyboard(std::string text, bool withReturn, std::optional<std::string> message, double waitAfter) {
    return typingAction(ActionType::keyboard, std::move(text), withReturn, std::move(message), waitAfter);
}

ActionPtr robustTyping(std::string text, bool withReturn, std::optional<std::string> message,
                       double waitAfter) {
    return typingAction(ActionType::robustTyping, std::move(text), withReturn, std::move(message), waitAfter);
}

ActionPtr openApp(std::string name, std::optional<std::string> message, double waitAfter) {
    // Made before the name is moved into its argument below. The name "Editor" gives "Opening the
    // app Editor". An empty message that was given on purpose is kept, unlike in setText.
    std::string stored = message ? *message : "Opening the app " + name;
    return Action::make(ActionType::openApp,
                        {{K::name, Value(std::move(name))}, {K::message, Value(std::move(stored))}},
                        waitAfter);
}

ActionPtr waitAppStart(std::optional<std::string> message, double waitAfter) {
    return Action::make(ActionType::waitAppStart,
                        {{K::message, Value(message.value_or("Waiting for the app to start."))}}, waitAfter);
}

ActionPtr setOutputStr(std::optional<std::string> value, double waitAfter) {
    // Without a value the action is still recorded, but renders as the empty text.
    return Action::make(ActionType::setOutputStr, {{K::value, optionalText(value)}}, waitAfter);
}

ActionPtr call(Value function, std::optional<Value> value, std::optional<std::string> message,
               double waitAfter) {
    // The function is stored as a value and not called here. An absent argument is kept as an
    // entry without a value, which the fallback text shows as "nil".
    return Action::make(ActionType::call,
                        {{K::function, std::move(function)},
                         {K::value, ArgValue::optional(value)},
                         {K::message, optionalText(message)}},
                        waitAfter);
}

} // namespace kv::agent::Primitives
