/*
 * Evaluates yes/no checks on accessibility elements and keeps two small helpers for runs and box
 * counts. traverseAXTreeWithChecks visits the tree and hands each element to the checks that are
 * still open and not excluded on that branch. Most checks judge one element by itself, but the
 * location and cookie checks collect evidence in function-local statics, which is why a walk holds
 * walkMutex and resets both before it starts. TaskChecker and BoundingBoxMonitor take no part in
 * the walk; the monitor runs its counter on its own work queue.
 */
#include "agent/Perception/StateChecks.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Utilities/RegularExpression.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/GroundingServices.h"

#include <algorithm>
#include <condition_variable>
#include <unordered_set>

namespace kv::agent {
namespace {

using Kevolax::AXWhere;
using Kevolax::ConstraintOperator;

// The operator is left to the caller: the location check asks for the whole title, the replace
// check for a title that contains the word.
AXWhere buttonWithTitle(const std::string& title, ConstraintOperator op) {
    AXWhere condition(std::nullopt, std::nullopt, Role::button);
    condition.has(Attribute::title, op, title, true);
    return condition;
}

AXWhere described(Role role, const std::string& keyword) {
    AXWhere condition(std::nullopt, std::nullopt, role);
    condition.languageDescription(ConstraintOperator::contains, keyword, true);
    return condition;
}

bool satisfies(const AXWhere& condition, const UIElement& element) {
    return condition.satisfy(element, std::nullopt);
}

// Whenever the lock is free, numDetected plus remaining.size() equals the number of location
// conditions. Code that changes one must change the other under the same lock.
struct LocationState {
    std::mutex mutex;
    int numDetected = 0;
    std::vector<AXWhere> remaining;
};

const std::vector<AXWhere>& locationConditions() {
    static const std::vector<AXWhere> conditions = [] {
        AXWhere text(std::nullopt, std::nullopt, Role::staticText);
        text.has(Attribute::value, ConstraintOperator::equals, "see results closer to you?", true);
        return std::vector<AXWhere>{buttonWithTitle("use precise location", ConstraintOperator::equals),
                                    buttonWithTitle("not now", ConstraintOperator::equals), text};
    }();
    return conditions;
}

LocationState& locationState() {
    // Starts with the full list, since LocationPopup::run takes an empty one to mean that
    // everything was found and would return true at its first element.
    static LocationState state{.remaining = locationConditions()};
    return state;
}

// Between resets each flag only goes from false to true.
struct CookieState {
    std::mutex mutex;
    bool hasCookieButton = false;
    bool hasChoiceButton = false;
    bool hasCookieText = false;
};

CookieState& cookieState() {
    static CookieState state;
    return state;
}

std::vector<AXWhere> conditionsFor(Role role, const std::vector<std::string>& keywords) {
    std::vector<AXWhere> conditions;
    for (const auto& keyword : keywords)
        conditions.push_back(described(role, keyword));
    return conditions;
}

bool anySatisfied(const std::vector<AXWhere>& conditions, const UIElement& element) {
    return std::any_of(conditions.begin(), conditions.end(),
                       [&](const AXWhere& c) { return satisfies(c, element); });
}

// Walks of the tree run one at a time: the location and cookie evidence belongs to one walk.
std::mutex walkMutex;

} // namespace

bool ContainsLogin::run(const UIElement& elem) {
    auto text = groundingServices(elem.environment())->describeElement(elem);
    if (!text)
        return false;
    // The text is lowercased first, so a case-sensitive pattern is enough. The word boundaries
    // accept "sign in" and "log  in" with several spaces but not "signing" or "blogin".
    return regexMatches("\\b(login|log\\s+in|sign\\s+in|signin)\\b", unicodeLowercased(*text),
                        RegexCase::sensitive);
}

bool ContainsReplaceFileConfirmation::run(const UIElement& elem) {
    // The role condition is on the sheet, so the check passes at the sheet element and not at one
    // of its buttons.
    AXWhere sheet(std::nullopt, std::nullopt, Role::sheet,
                  std::vector<AXWhere>{buttonWithTitle("cancel", ConstraintOperator::contains),
                                       buttonWithTitle("replace", ConstraintOperator::contains)});
    return satisfies(sheet, elem);
}

bool IsBrowserPDF::run(const UIElement& elem) {
    AXWhere group(std::nullopt, std::nullopt, Role::group);
    // Needs at least one digit and a space after the fixed words, as in "PDF document containing
    // 12 pages".
    group.has(Attribute::description, ConstraintOperator::matches, "PDF document containing \\d+ .*", true);
    return satisfies(group, elem);
}

bool LocationPopup::run(const UIElement& elem) {
    LocationState& state = locationState();
    std::lock_guard lock(state.mutex);
    // Runs backwards so that erasing entry i does not shift the entries still to be tested. One
    // element may meet several conditions and removes each of them.
    for (size_t i = state.remaining.size(); i-- > 0;) {
        if (satisfies(state.remaining[i], elem)) {
            ++state.numDetected;
            state.remaining.erase(state.remaining.begin() + std::ptrdiff_t(i));
        }
    }
    if (!state.remaining.empty())
        return false;
    // Refilled at once, so after a hit numDetected() reads 0 and remainingConditionCount() reads
    // 3, and the next call begins without evidence.
    state.remaining = locationConditions();
    state.numDetected = 0;
    return true;
}

int LocationPopup::numDetected() {
    std::lock_guard lock(locationState().mutex);
    return locationState().numDetected;
}

size_t LocationPopup::remainingConditionCount() {
    std::lock_guard lock(locationState().mutex);
    return locationState().remaining.size();
}

void LocationPopup::reset() {
    LocationState& state = locationState();
    std::lock_guard lock(state.mutex);
    state.remaining = locationConditions();
    state.numDetected = 0;
}

const std::vector<std::string>& CookiePopup::cookieButtonKeywords() {
    static const std::vector<std::string> keywords = {"accept cookies", "accept additional cookies",
                                                      "cookie policy",  "cookie settings",
                                                      "reject cookies", "reject additional cookies"};
    return keywords;
}
const std::vector<std::string>& CookiePopup::choiceButtonKeywords() {
    static const std::vector<std::string> keywords = {"accept all", "reject all"};
    return keywords;
}
const std::vector<std::string>& CookiePopup::cookieTextKeywords() {
    static const std::vector<std::string> keywords = {"cookies"};
    return keywords;
}

// Evidence adds up over calls. An "accept all" button sets hasChoiceButton and returns false; a
// later static text that mentions "cookies" then makes the result true. Unlike the location check,
// the flags stay set after a hit, so further calls return true until reset.
bool CookiePopup::run(const UIElement& elem) {
    static const auto cookieButtons = conditionsFor(Role::button, cookieButtonKeywords());
    static const auto choiceButtons = conditionsFor(Role::button, choiceButtonKeywords());
    static const auto cookieTexts = conditionsFor(Role::staticText, cookieTextKeywords());
    CookieState& state = cookieState();
    std::lock_guard lock(state.mutex);
    // A flag that is already set skips its conditions, which spares matching every keyword again
    // on the rest of the tree.
    if (!state.hasCookieButton)
        state.hasCookieButton = anySatisfied(cookieButtons, elem);
    if (!state.hasChoiceButton)
        state.hasChoiceButton = anySatisfied(choiceButtons, elem);
    if (!state.hasCookieText)
        state.hasCookieText = anySatisfied(cookieTexts, elem);
    return state.hasCookieButton || (state.hasChoiceButton && state.hasCookieText);
}

bool CookiePopup::hasCookieButton() {
    std::lock_guard lock(cookieState().mutex);
    return cookieState().hasCookieButton;
}
bool CookiePopup::hasChoiceButton() {
    std::lock_guard lock(cookieState().mutex);
    return cookieState().hasChoiceButton;
}
bool CookiePopup::hasCookieText() {
    std::lock_guard lock(cookieState().mutex);
    return cookieState().hasCookieText;
}
void CookiePopup::reset() {
    CookieState& state = cookieState();
    std::lock_guard lock(state.mutex);
    state.hasCookieButton = state.hasChoiceButton = state.hasCookieText = false;
}

const std::vector<StateCheckProtocol>& stateChecks() {
    static const std::vector<StateCheckProtocol> checks = {
        stateCheck<ContainsLogin>(), stateCheck<ContainsReplaceFileConfirmation>(),
        stateCheck<IsBrowserPDF>(), stateCheck<LocationPopup>(), stateCheck<CookiePopup>()};
    return checks;
}

// Depth-first walk with an explicit stack, so a deep tree does not use up the call stack. Two
// lists decide what is tested: pending holds the checks that have not passed anywhere yet, and
// each visit's candidates hold those not excluded on the way down to it.
std::map<std::string, bool> traverseAXTreeWithChecks(const std::vector<StateCheckProtocol>& checks,
                                                     const UIElement& root) {
    constexpr int maxDepth = 256;
    constexpr size_t maxNodes = 100000;
    // Held for the whole walk. The mutex is not recursive, so a check's run must not start another
    // walk.
    std::lock_guard walk(walkMutex);
    LocationPopup::reset();
    CookiePopup::reset();

    std::map<std::string, bool> results;
    std::vector<const StateCheckProtocol*> pending;
    for (const auto& check : checks) {
        // Gives each name an entry even when the walk ends early. Checks that share a name share
        // the entry, which turns true if one of them passes.
        results[check.name] = false;
        pending.push_back(&check);
    }
    struct Visit {
        UIElement element;
        // Each visit owns its copy, so removing a check below a toolbar leaves it in place for the
        // toolbar's siblings.
        std::vector<const StateCheckProtocol*> candidates;
        int depth;
    };
    std::vector<Visit> stack{{root, pending, 0}};
    std::unordered_set<UIElement> visited;
    size_t visits = 0;
    while (!stack.empty() && !pending.empty() && visits < maxNodes) {
        Visit visit = std::move(stack.back());
        stack.pop_back();
        // An element reachable by several paths is handled once, with the depth and candidates of
        // the path popped first. Repeats do not count towards maxNodes.
        if (!visited.insert(visit.element).second)
            continue;
        ++visits;
        // An unreadable, absent or unknown role excludes nothing. The removal comes before the
        // tests, so the element with the excluded role is itself not tested either: ContainsLogin
        // skips a tab group and everything below it, while the other checks go on there.
        if (auto role = visit.element.stringAttribute(Attribute::role); role && *role) {
            if (auto known = roleFromAX(**role)) {
                std::erase_if(visit.candidates, [&](const StateCheckProtocol* check) {
                    const auto& excluded = check->excludedSubtreeRoles;
                    return std::find(excluded.begin(), excluded.end(), *known) != excluded.end();
                });
            }
        }
        for (size_t i = pending.size(); i-- > 0;) {
            const StateCheckProtocol* check = pending[i];
            // Candidates copied before a check passed may still list it. Looping over pending and
            // only looking up in candidates keeps such a check from running again.
            const bool candidate =
                std::find(visit.candidates.begin(), visit.candidates.end(), check) != visit.candidates.end();
            if (candidate && check->run(visit.element)) {
                results[check->name] = true;
                pending.erase(pending.begin() + std::ptrdiff_t(i));
            }
        }
        // An element at depth 256 is still tested; only its children are left out.
        if (visit.depth >= maxDepth)
            continue;
        auto children = visit.element.arrayAttribute(Attribute::children);
        if (!children || !*children)
            continue;
        // Pushed last to first, so the first child is popped first and the tree is visited in its
        // own order.
        for (auto it = (*children)->rbegin(); it != (*children)->rend(); ++it)
            stack.push_back({*it, visit.candidates, visit.depth + 1});
    }
    return results;
}

bool TaskChecker::isCheckingStable() const {
    std::lock_guard lock(mutex_);
    return isCheckingStable_;
}
bool TaskChecker::taskDone() const {
    std::lock_guard lock(mutex_);
    return taskDone_;
}
void TaskChecker::startCheckingStable() {
    std::lock_guard lock(mutex_);
    isCheckingStable_ = true;
}
// Both flags change under one lock, but each getter locks separately, so two getter calls in a row
// may see the state before and after this one.
void TaskChecker::finishTask() {
    std::lock_guard lock(mutex_);
    isCheckingStable_ = false;
    taskDone_ = true;
}

BoundingBoxMonitor::BoundingBoxMonitor(BoxCounter proposal) : proposal_(std::move(proposal)) {}

// The counting loop reaches the members through this, so it has to end before they are destroyed.
BoundingBoxMonitor::~BoundingBoxMonitor() {
    stop();
}

// Stopping first means the callback and the count are replaced while no loop reads them. The first
// count runs on the caller's thread and is only the baseline, without a callback. Later callbacks
// run on the queue's thread, so they must not call start or stop, which would join the thread they
// are on.
void BoundingBoxMonitor::start(std::chrono::milliseconds interval,
                               std::function<void(int)> conditionCallback) {
    stop();
    conditionCallback_ = std::move(conditionCallback);
    boxNum_ = proposal_ ? proposal_() : 0;
    timer_ = std::make_unique<platform::WorkQueue>(
        platform::WorkQueue::Options{.kind = platform::WorkQueue::Kind::serial, .name = "kv-box-monitor"});
    timer_->post([this, interval](const platform::CancellationToken& stop) {
        while (stop.waitFor(interval)) {
            const int count = proposal_ ? proposal_() : 0;
            // exchange stores the new count and returns the old one in a single step, so boxNum()
            // is already up to date when the callback runs, and is kept up to date without a
            // callback too. Going from 4 to 7 calls back with 7; staying at 7 does nothing.
            if (count != boxNum_.exchange(count) && conditionCallback_)
                conditionCallback_(count);
        }
    });
}

void BoundingBoxMonitor::stop() {
    timer_.reset(); // cancels the counting and joins its thread
}

} // namespace kv::agent
