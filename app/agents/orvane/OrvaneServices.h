#pragma once
// What the planning agent reads of its tab, asks of the back end and shows in the chat, as one set
// of callables: the program wires the real tab, window, sensors and back-end client
// (BrowserOrvaneServices.h); tests give fakes. Each callable blocks its caller (a worker thread) and
// hops to the main thread itself where it reads interface state. Unless said otherwise every member
// may be left empty, which means "not there" (no tab, no image, nothing reported).

#include "agent/Core/Value.h"
#include "app/agents/orvane/ElementIDMap.h"
#include "app/agents/records/Transition.h"
#include "app/agents/records/VerificationResult.h"
#include "app/agents/system1/System1Agent.h"
#include "app/browser/ControlMode.h"
#include "app/services/HTMLSelectionType.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Image.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kv::app {

// The accessibility half of a step's observation: the page as HTML-like text with its numbered
// elements. No page element: no content and no elements.
struct OrvaneTreeObservation {
    std::optional<std::string> pageContent;
    ElementIDMap ids;
};

// The set-of-marks half: the marked screenshot (base-64) and its boxes; both may be empty.
struct OrvaneMarks {
    std::optional<std::string> screenshot;
    ElementIDMap boxes;
};

// The controller tab's tree as XML-like text and its address; absent entries are left out.
struct OrvaneTabText {
    std::optional<std::string> atree;
    std::optional<std::string> url;
};

// The window image of a step and its base-64 JPEG (512 x 384 letterboxed); the text is absent when
// the conversion failed.
struct OrvaneWindowImage {
    platform::Image image;
    std::optional<std::string> jpegBase64;
};

struct OrvaneServices {
    // ---- the tab (observation)
    // Returns when the page has loaded or 5 s have passed.
    std::function<void()> waitForPageLoading;
    // The web view window's image without the pointer; absent or zero-width: none.
    std::function<std::optional<OrvaneWindowImage>()> windowImage;
    // The page's accessibility tree as HTML-like text (falling back to the web view itself when its
    // parent cannot be read).
    std::function<OrvaneTreeObservation()> observeTree;
    // Set-of-marks over the given ids with the selection and threshold.
    std::function<OrvaneMarks(const ElementIDMap& ids, HTMLSelectionType selection, double threshold)> marks;
    // The controller's tab tree text and address; absent: the controller has no tab.
    std::function<std::optional<OrvaneTabText>()> controllerTabText;
    // The controller tab's title; absent without a controller tab.
    std::function<std::optional<std::string>()> controllerPageTitle;
    // The full-page snapshot of the agent's tab as base-64 JPEG at factor 0.3.
    std::function<std::optional<std::string>()> fullPageJPEG;
    // The outer HTML of the agent's tab (empty text without tab or HTML).
    std::function<std::string()> pageHTML;
    // The interactive elements of a page's HTML, one line each; none when the parser rejects it.
    std::function<std::optional<std::string>(const std::string& html)> formatInteractiveElements;
    // The agent's tab web view's address and title at the end of a step.
    std::function<std::optional<std::string>()> tabURL;
    std::function<std::optional<std::string>()> tabTitle;
    // Whether the agent's conversation has a tab, and whether it is the front window's selected tab.
    std::function<bool()> hasTab;
    std::function<bool()> isFrontmostTab;
    // The interactive elements of the step's page, for a log line only.
    std::function<std::size_t(const OrvaneTreeObservation&)> countItems;

    // ---- settings (internal-user readers; absent value: the switch is not set)
    std::function<std::optional<bool>(std::string_view key)> userDefaultsBool;
    std::function<std::optional<HTMLSelectionType>()> htmlSelectionType;

    // ---- running code: a fresh script runner for each call, over the step's id map
    std::function<std::expected<agent::Value, std::string>(const std::string& code, const ElementIDMap& ids,
                                                           ControlMode mode)>
        runCode;

    // ---- back end (required)
    std::function<ServerResult<PlanningOutput>(const System2PlannerRequest&)> callPlanner;
    // The plain-language explanation of a plan (goal rephrase_plan, one user message).
    std::function<ServerResult<std::string>(const std::string& prompt)> explainPlan;
    RunStatusWriter writeRunStatus;
    // Posts to the cloud functions ("run_complete", "system2_event"); the reply is not used.
    std::function<void(std::string_view path, const nlohmann::ordered_json& body)> postCloudFunction;
    // The system-2 event record to "/system2_event": session id, data, feedback (none: no key).
    std::function<void(const std::string& sessionId, const std::string& data,
                       const std::optional<std::string>& feedback)>
        postSystem2Event;
    // The critic's verdict on the task (verify_task, goal orvane_task_verification); cancelling the
    // token aborts the request.
    std::function<ServerResult<VerificationResult>(const std::string& query,
                                                   const std::string& agentChatMessages,
                                                   const platform::CancellationToken& cancellation)>
        verify;
    std::function<void(const std::string& sessionId, const std::vector<Transition>& trajectory,
                       const std::optional<std::string>& conclusion,
                       const std::optional<std::string>& explanation)>
        createAnnotationDoc;
    // The signed-in user's id; empty when nobody is signed in.
    std::function<std::string()> userId;

    // ---- page memory
    std::function<std::size_t()> memoryPageCount;
    std::function<std::optional<std::string>(const std::string& query, const std::string& monologue)>
        answerFromVisitedPages;

    // ---- the conversation beyond its model
    // A progress line, paraphrased before it is shown.
    std::function<void(const std::string& text)> progress;
    // Follow-up questions under the title "Follow up questions:", page address and title included.
    std::function<void()> askFollowUpQuestions;
    // What the conversation met in background control (kind → count), and emptying it.
    std::function<std::map<std::string, std::int64_t>()> backgroundDifferences;
    std::function<void()> clearBackgroundDifferences;

    // ---- an external client's tab (all absent for an ordinary tab)
    // Reports a status of kind "metric", "transition" or "message" with an optional image.
    std::function<void(std::string_view kind, const std::optional<platform::Image>& image,
                       const nlohmann::ordered_json& info)>
        reportStatus;
    std::function<std::optional<platform::Image>()> tabScreenshot;
    // Sends an image as a "message" response to the external client.
    std::function<void(const platform::Image& image)> sendExternalMessage;
};

} // namespace kv::app
