#pragma once
// Screen-state checks answered from the accessibility tree: a page that asks the user to log in, a
// prompt to replace an existing file, a PDF shown in the browser, and location and cookie pop-ups.
// One depth-first walk evaluates any set of them over an application's tree.
//
// The location and cookie checks gather evidence across the elements of a walk; every walk starts
// them afresh (evidence from an earlier walk or page never carries over), and their state sits behind
// a lock so that walks from several threads do not corrupt it.

#include "agent/Kevolax/AXWhere.h"
#include "agent/element/UIElement.h"

#include "platform/core/WorkQueue.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::agent {

// One registered check: what the protocol's static members give for a check type.
struct StateCheckProtocol {
    std::string name;
    std::string description;
    std::vector<Role> excludedSubtreeRoles;
    std::function<bool(const UIElement&)> run;
};

struct ContainsLogin {
    static constexpr const char* name = "containsLogin";
    static constexpr const char* description = "the page requires a user to log in or sign up";
    static std::vector<Role> excludedSubtreeRoles() { return {Role::toolbar, Role::tabGroup, Role::menuBar}; }
    static bool run(const UIElement& elem);
};

struct ContainsReplaceFileConfirmation {
    static constexpr const char* name = "containsReplaceFileConfirmation";
    static constexpr const char* description =
        "user confirmation is needed to replace a file that already exists";
    static std::vector<Role> excludedSubtreeRoles() { return {}; }
    static bool run(const UIElement& elem);
};

struct IsBrowserPDF {
    static constexpr const char* name = "isBrowserPDF";
    static constexpr const char* description = "the current state needs to be a PDF on a browser";
    static std::vector<Role> excludedSubtreeRoles() { return {}; }
    static bool run(const UIElement& elem);
};

struct LocationPopup {
    static constexpr const char* name = "hasLocationPopup";
    static constexpr const char* description = "a popup is blocking the next action";
    static std::vector<Role> excludedSubtreeRoles() { return {}; }
    // True at the element that meets the last of the three conditions; the evidence then starts over.
    static bool run(const UIElement& elem);

    static int numDetected();
    static size_t remainingConditionCount();
    static void reset();
};

struct CookiePopup {
    static constexpr const char* name = "hasCookiePopup";
    static constexpr const char* description = "a cookie popup is blocking the next action";
    static std::vector<Role> excludedSubtreeRoles() { return {}; }
    static const std::vector<std::string>& cookieButtonKeywords();
    static const std::vector<std::string>& choiceButtonKeywords();
    static const std::vector<std::string>& cookieTextKeywords();
    // A cookie button, or a choice button together with text about cookies, seen in this walk.
    static bool run(const UIElement& elem);

    static bool hasCookieButton();
    static bool hasChoiceButton();
    static bool hasCookieText();
    static void reset();
};

template <class Check> StateCheckProtocol stateCheck() {
    return {Check::name, Check::description, Check::excludedSubtreeRoles(), &Check::run};
}

// ContainsLogin, ContainsReplaceFileConfirmation, IsBrowserPDF, LocationPopup, CookiePopup.
const std::vector<StateCheckProtocol>& stateChecks();

// Each check's name mapped to whether some element of the tree shows the state. A check is not tested
// inside the subtree of one of its excluded roles, and no longer once it passed. The walk is bounded
// (cycle guard, depth and node caps) and resets the location and cookie evidence first.
std::map<std::string, bool> traverseAXTreeWithChecks(const std::vector<StateCheckProtocol>& checks,
                                                     const UIElement& root);

// Whether a run is checking for stability, and whether its task is done.
class TaskChecker {
public:
    TaskChecker() = default;
    bool isCheckingStable() const;
    bool taskDone() const;
    void startCheckingStable();
    void finishTask();

private:
    mutable std::mutex mutex_;
    bool isCheckingStable_ = false;
    bool taskDone_ = false;
};

// Watches the number of element boxes on screen and calls back when it changes.
class BoundingBoxMonitor {
public:
    using BoxCounter = std::function<int()>;
    explicit BoundingBoxMonitor(BoxCounter proposal);
    ~BoundingBoxMonitor();
    BoundingBoxMonitor(const BoundingBoxMonitor&) = delete;
    BoundingBoxMonitor& operator=(const BoundingBoxMonitor&) = delete;

    // Counts every `interval` on a thread of its own; the callback gets the new count after each
    // change. stop (or destruction) cancels the counting and joins the thread.
    void start(std::chrono::milliseconds interval, std::function<void(int)> conditionCallback);
    void stop();
    int boxNum() const { return boxNum_.load(); }

private:
    BoxCounter proposal_;
    std::atomic<int> boxNum_{0};
    std::function<void(int)> conditionCallback_;
    std::unique_ptr<platform::WorkQueue> timer_;
};

} // namespace kv::agent
