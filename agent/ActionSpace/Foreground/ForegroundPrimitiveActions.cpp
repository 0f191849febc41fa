/*
 * Builds the name-to-action table of the foreground primitives and holds the pieces the primitives
 * share: filled-in hooks, locked fields, approval and cancellable sleeping. A set is created with
 * its hooks completed, so later code can use a hook without testing whether it is set. A call goes
 * from the table through the argument check, where the name declares parameters, then through the
 * guarded action to a member function on the set or to a deprecated entry that builds a temporary
 * set. Table actions made from member functions share ownership of the set, so it must be owned by
 * a shared_ptr before the table is read.
 */
#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"

#include "agent/ActionSpace/Foreground/ForegroundParameters.h"
#include "agent/ActionSpace/Foreground/ForegroundSupport.h"
#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/Control/OpenApp.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Perception/StabilityWait.h"
#include "llm/LLM.h"

namespace kv::agent {

namespace {

using Operation = std::optional<Value> (ForegroundPrimitiveActions::*)(const Dictionary&);

// Fills in the hooks the caller left unset and leaves the others alone, so completing an already
// complete value changes nothing. The environment has to come first because the defaults below
// capture it.
ForegroundHooks completeHooks(ForegroundHooks hooks) {
    if (!hooks.environment)
        hooks.environment = emptyAgentEnvironment();
    // A separate shared pointer for the closures to copy: they then hold the environment itself
    // and do not depend on the local hooks, which are moved out on return.
    const std::shared_ptr<const AgentEnvironment> environment = hooks.environment;
    if (!hooks.openAppByName)
        hooks.openAppByName = [environment](const std::string& app) { return openApp(*environment, app); };
    if (!hooks.openURLInBrowser)
        hooks.openURLInBrowser = [environment](const std::string& url) {
            return openURLInBrowser(*environment, url);
        };
    if (!hooks.countVisibleElements)
        hooks.countVisibleElements = [environment] {
            return countVisibleElementsInFocusedWindow(*environment, 0, true);
        };
    if (!hooks.countWindowElementsInBulk)
        hooks.countWindowElementsInBulk = [environment] {
            return focusedWindowElementCountInBulk(*environment);
        };
    // The model factory is copied into the closure, so the default keeps working after the hooks
    // it came from are gone.
    if (!hooks.makeLanguageModel)
        hooks.makeLanguageModel = [models = hooks.models](const kv::llm::LanguageModel& model) {
            return std::shared_ptr<kv::llm::LLM>(models.makeLLM(model));
        };
    if (!hooks.runAgent)
        hooks.runAgent = [](const std::string& task, std::optional<int> maxSteps, AgentType type) {
            return sharedAgent().runInstruction(task, maxSteps, type);
        };
    return hooks;
}

// Expects completed hooks, as it dereferences the environment without a test. The clock goes in as
// a bare pointer, so the environment that owns it must outlive its users.
PrimitiveEnvironment makeEnvironment(const ForegroundHooks& hooks) {
    PrimitiveEnvironment env;
    env.clock = hooks.environment->clock.get();
    env.clipboard = hooks.environment->clipboard;
    env.acting = hooks.environment;
    // "GetTableColumn" filters on a set of its own, as every single-call set does.
    env.filterElements = [hooks](const Dictionary& arguments) -> std::optional<Value> {
        // Captures the hooks and not the set under construction; a shared pointer to the set
        // stored in its own environment would be a cycle that keeps it alive for good.
        return ForegroundPrimitiveActions::makeTemporary(hooks)->filter(arguments);
    };
    return env;
}

} // namespace

std::string_view toString(TypingMethod method) {
    switch (method) {
    case TypingMethod::robustTyping:
        return "robustTyping";
    case TypingMethod::keyboard:
        return "keyboard";
    case TypingMethod::setValue:
        return "setValue";
    }
    // Reached only for a value outside the enumerators, for example one cast from a number.
    return "keyboard";
}

// Compares against toString, so the two directions cannot drift apart, but a new enumerator must
// also be added to this list. The match is exact: "setvalue" gives nullopt.
std::optional<TypingMethod> typingMethodFromString(std::string_view text) {
    for (TypingMethod m : {TypingMethod::robustTyping, TypingMethod::keyboard, TypingMethod::setValue})
        if (toString(m) == text)
            return m;
    return std::nullopt;
}

std::string_view toString(ForegroundPrimitiveActions::PerceptionMode mode) {
    return mode == ForegroundPrimitiveActions::PerceptionMode::fast ? "fast" : "stable";
}

std::optional<ForegroundPrimitiveActions::PerceptionMode> perceptionModeFromString(std::string_view text) {
    if (text == "fast")
        return ForegroundPrimitiveActions::PerceptionMode::fast;
    if (text == "stable")
        return ForegroundPrimitiveActions::PerceptionMode::stable;
    return std::nullopt;
}

// MARK: Creation

std::shared_ptr<ForegroundPrimitiveActions>
ForegroundPrimitiveActions::create(PerceptionMode perceptionMode, std::shared_ptr<kv::llm::LLM> languageModel,
                                   AgentType generalAgentType, ForegroundHooks hooks) {
    return std::make_shared<ForegroundPrimitiveActions>(perceptionMode, std::move(languageModel),
                                                        generalAgentType, std::move(hooks));
}

std::shared_ptr<ForegroundPrimitiveActions>
ForegroundPrimitiveActions::makeTemporary(const ForegroundHooks& hooks) {
    // Completed once here because the model is made through a hook that may be unset in the
    // caller's value. The model must be made before the hooks are moved into create.
    ForegroundHooks complete = completeHooks(hooks);
    auto model =
        complete.makeLanguageModel(kv::llm::LanguageModel(kv::llm::LanguageModel::Case::llama3_70b_lepton));
    return create(PerceptionMode::fast, std::move(model), AgentType::Orvane, std::move(complete));
}

// Initialisation follows the declaration order in the class, with hooks_ last. That is why the
// base and the fallback model can still read the hooks parameter before it is moved away. A null
// model is replaced by one from the hooks' factory, not from the makeLanguageModel hook.
ForegroundPrimitiveActions::ForegroundPrimitiveActions(PerceptionMode perceptionMode,
                                                       std::shared_ptr<kv::llm::LLM> languageModel,
                                                       AgentType generalAgentType, ForegroundHooks hooks)
    : PrimeActionProtocol(makeEnvironment(completeHooks(hooks))), perceptionMode_(perceptionMode),
      languageModel_(languageModel ? std::move(languageModel)
                                   : std::shared_ptr<kv::llm::LLM>(
                                         hooks.models.makeLLM(kv::llm::LanguageModel::Case::llama3_70b_lepton,
                                                              kv::llm::LanguageModelMode::remote))),
      generalAgentType_(generalAgentType), hooks_(completeHooks(std::move(hooks))) {}

// MARK: Fields

std::string ForegroundPrimitiveActions::conceptText() const {
    // The accessors of the mutable fields return copies made under the mutex, so a caller on
    // another thread does not hold a reference into a field that a setter is replacing.
    std::lock_guard lock(mutex_);
    return conceptText_;
}

void ForegroundPrimitiveActions::setConceptText(std::string value) {
    std::lock_guard lock(mutex_);
    conceptText_ = std::move(value);
}

std::map<long long, BoundingBox> ForegroundPrimitiveActions::idToBoundingBox() const {
    std::lock_guard lock(mutex_);
    return idToBoundingBox_;
}

void ForegroundPrimitiveActions::setIdToBoundingBox(std::map<long long, BoundingBox> boxes) {
    std::lock_guard lock(mutex_);
    idToBoundingBox_ = std::move(boxes);
}

std::optional<BoundingBox> ForegroundPrimitiveActions::foundBoxToScroll() const {
    std::lock_guard lock(mutex_);
    return foundBoxToScroll_;
}

Value ForegroundPrimitiveActions::elementsValue(const std::vector<UIElement>& elements) {
    return elementListValue(elements);
}

Value ForegroundPrimitiveActions::elementValue_(const UIElement& element) {
    return elementValue(element);
}

// MARK: The table

namespace {

// A wrong-typed argument is taken out before the primitive runs; the outcome names it before
// whatever the primitive reported (a primitive that answers with a plain value gets the notes on
// the console).
PrimitiveAction checkedAction(std::span<const Parameter> parameters, PrimitiveAction action) {
    // The span is captured as a view, so the parameter table behind it must outlive the returned
    // action.
    return [parameters, action = std::move(action)](const Dictionary& arguments) -> std::optional<Value> {
        CheckedArguments checked = checkArguments(arguments, parameters);
        if (checked.notes.empty())
            return action(arguments);
        for (const std::string& note : checked.notes)
            consoleLine(note);
        std::optional<Value> result = action(checked.arguments);
        const OutcomePtr* outcome = result ? result->get<OutcomePtr>() : nullptr;
        // Covers three answers that cannot carry notes: no value, a plain value and a null outcome
        // pointer. They go back untouched, the notes having been written to the console already.
        if (!outcome || !*outcome)
            return result;
        // A new outcome is seeded with the notes and the primitive's record is copied in after
        // them. The order puts "argument {app} is Int, not String; it counts as missing" ahead of
        // "Failed to open application .".
        auto reported = OutcomeV2::make(OutcomeType::failure, checked.notes);
        reported->copy(**outcome);
        return Value(reported);
    };
}

} // namespace

// Starts from the default table, overwrites or adds this set's names and wraps the result in
// argument checks. shared_from_this throws if no shared_ptr owns the set.
PrimitiveTable ForegroundPrimitiveActions::primitives() {
    PrimitiveTable table = makeDefaultPrimitives();
    auto self = std::static_pointer_cast<ForegroundPrimitiveActions>(shared_from_this());
    auto add = [&](std::initializer_list<const char*> names, Operation operation) {
        // The action holds a shared pointer to the set, so a table, or one action copied out of
        // it, keeps the set alive. Aliases get copies of the same action.
        PrimitiveAction action = guardedAction(
            [self, operation](const Dictionary& arguments) { return ((*self).*operation)(arguments); });
        for (const char* name : names)
            table.insert_or_assign(name, action);
    };
    add({"RobustTyping"}, &ForegroundPrimitiveActions::robustTyping);
    add({"Type", "type"}, &ForegroundPrimitiveActions::type);
    add({"Shortcut", "press"}, &ForegroundPrimitiveActions::shortcut);
    add({"Move", "move"}, &ForegroundPrimitiveActions::moveToRest);
    add({"CheckStateOrWait"}, &ForegroundPrimitiveActions::checkStateOrWait);
    const ForegroundHooks hooks = hooks_;
    // The deprecated entries hold no reference to this set.
    table.insert_or_assign("ConceptExists", guardedAction([hooks](const Dictionary& arguments) {
                               return DeprecatedPrimitiveActions::conceptExists(arguments, hooks);
                           }));
    add({"GetAttributeOfElement"}, &ForegroundPrimitiveActions::getAttributeOfElement);
    table.insert_or_assign("GetPageContent", guardedAction([hooks](const Dictionary& arguments) {
                               return DeprecatedPrimitiveActions::getPageContent(arguments, hooks);
                           }));
    add({"SummarizeOCR"}, &ForegroundPrimitiveActions::summarizeOCR);
    add({"SummarizePage"}, &ForegroundPrimitiveActions::summarizePage);
    add({"Filter"}, &ForegroundPrimitiveActions::filter);
    add({"GetGoogleSheetColumns"}, &ForegroundPrimitiveActions::getGoogleSheetColumns);
    add({"GetGoogleSheetCellValue"}, &ForegroundPrimitiveActions::getGoogleSheetCellValue);
    add({"SetGoogleSheetCellValue"}, &ForegroundPrimitiveActions::setGoogleSheetCellValue);
    add({"Print"}, &ForegroundPrimitiveActions::print);
    add({"Act", "act"}, &ForegroundPrimitiveActions::act);
    // Runs after the last name is in, so inherited default entries get the check too. Parameters
    // are looked up under the entry's own name, which means an alias needs its own answer from
    // foregroundParameters.
    for (auto& [name, action] : table)
        if (auto parameters = foregroundParameters(name); !parameters.empty())
            action = checkedAction(parameters, std::move(action));
    return table;
}

// MARK: Deprecated entries

std::optional<Value> DeprecatedPrimitiveActions::conceptExists(const Dictionary& arguments,
                                                               const ForegroundHooks& hooks) {
    const Value* conceptValue = arguments.find("concept");
    const std::string* text = conceptValue ? conceptValue->string() : nullptr;
    if (!text)
        return Value(
            OutcomeV2::make(OutcomeType::failure, {"ConceptExists missing required argument {concept}"}));
    // The original arguments travel along with the added one-element "concepts" list, so other
    // keys still reach conceptsExist.
    Dictionary copy = arguments;
    copy.set(std::string("concepts"), Value(List::strings({*text})));
    return ForegroundPrimitiveActions::makeTemporary(hooks)->conceptsExist(copy);
}

std::optional<Value> DeprecatedPrimitiveActions::getPageContent(const Dictionary&,
                                                                const ForegroundHooks& hooks) {
    return ForegroundPrimitiveActions::makeTemporary(hooks)->getContent(
        Dictionary{{"format", Value("json")}});
}

// MARK: Shared helpers

OutcomeType ForegroundPrimitiveActions::askApproval(const Dictionary& arguments, const std::string& request,
                                                    std::optional<platform::Rect> rectangle, bool flag,
                                                    bool& asked) {
    // Without an approval function the answer is success, and the asked flag is what lets a caller
    // tell that from a real approval.
    const ApprovalFunction* approve = ApprovalFunction::from(arguments.find("confirmFunction"));
    asked = approve != nullptr;
    if (!approve)
        return OutcomeType::success;
    return (*approve)(request, rectangle, flag);
}

// The run's cancellation, which the agent acting in the environment handed it.
bool ForegroundPrimitiveActions::cancelled() const {
    return actingEnvironment().runToken().isCancelled();
}

// Sleeps whole seconds in short slices; false when the user cancelled meanwhile.
bool ForegroundPrimitiveActions::sleepSeconds(long long seconds) {
    // Negative seconds count as zero, which sleeps not at all but still reports a cancellation.
    // Slices are at most 100 ms and are cut to the time left: one second takes about ten, and a
    // cancellation is noticed at the next slice.
    platform::Clock& clock = actingClock();
    const auto end = clock.now() + std::chrono::seconds(std::max(0LL, seconds));
    while (clock.now() < end) {
        if (cancelled())
            return false;
        auto left = std::chrono::duration_cast<platform::Clock::Duration>(end - clock.now());
        clock.sleepFor(std::min<platform::Clock::Duration>(left, std::chrono::milliseconds(100)));
    }
    return !cancelled();
}

} // namespace kv::agent
