#pragma once
// The agents' back end on the loopback stub for desktop tests that send a task from the chat: stub
// routes, the user's model answering our prompts, the hand-over from a failing fast program to a slower
// agent, sending the task on the Go page, and the session's result.

#include "app/shell/testing/ProgramMachine.h"
#include "llm/testing/StubReplies.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace kv::test {

inline nlohmann::json route(const std::string& method, const std::string& path, nlohmann::json replies) {
    return {{"method", method}, {"path", path}, {"replies", std::move(replies)}};
}

// A reply of the user's model: the chat completion answering `text`.
inline nlohmann::json modelSays(const std::string& text) {
    return {{"json", llm::testing::chatCompletion(text)}};
}

// The user's model answering the chat completion requests that hold `promptPiece` (the opening of one
// of our prompts; "" for every request) with `replies` (modelSays, or a stub reply such as an error
// status) in turn, the last one repeating.
inline nlohmann::json modelRoute(const std::string& promptPiece, nlohmann::json replies) {
    nlohmann::json made = route("POST", "/v1/chat/completions", std::move(replies));
    made["body_contains"] = promptPiece;
    return made;
}

// The fast agent's program fails on the page; the slower agent of the given routes takes over, and
// the verifier, the run statuses and the reports are accepted.
inline nlohmann::json handOverRoutes(const nlohmann::json& slowerAgent) {
    const std::string program = "<explanation>\nI look for a button that is not there.\n</explanation>\n"
                                "```javascript\nthrow new Error(\"no such button\");\n```";
    const std::string verdict =
        "<conclusion>\nsuccess\n</conclusion>\n<explanation>\nThe task is done.\n</explanation>";
    const nlohmann::json ok = nlohmann::json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    nlohmann::json routes = nlohmann::json::array(
        {route("POST", "/v2/planner", {{{"json", {{"text", program}, {"session_id", "sess-h"}}}}}),
         route("POST", "/v1/subtask_planner",
               {{{"json", {{"content", {{{"type", "text"}, {"text", verdict}}}}}}}}),
         route("POST", "/staging/update_run_status", ok), route("POST", "/staging/run_complete", ok),
         route("POST", "/staging/system2_event", ok), route("POST", "/staging/human_feedback", ok),
         route("POST", "/staging/create_verification_annotation_doc",
               {{{"status", 200}, {"json", {{"docId", "annotation-doc-h"}}}}}),
         route("POST", "/default/s3_annotator_service", ok)});
    routes.insert(routes.end(), slowerAgent.begin(), slowerAgent.end());
    return routes;
}

// Sends the task from the chat's input on the page shown.
inline void sendTask(AppDriver& app, const std::string& task) {
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        auto input = shown(app, "AXTextArea", "query", std::chrono::seconds(10));
        typed = input && app.clickToFocus(*input) && app.type(task) && app.press(platform::keysym::Return) &&
                shown(app, "AXStaticText", task, std::chrono::seconds(5));
    }
    ASSERT_TRUE(typed) << app.describeTree();
}

// Opens the Go page and waits until the tab list shows its title (the sidebar is rebuilt while the
// page settles).
inline void openGoPage(Machine& machine, AppDriver& app) {
    ASSERT_NO_FATAL_FAILURE(openAddress(app, machine.stub.url("/pages/go.html")));
    ASSERT_TRUE(shown(app, "AXStaticText", "Go", std::chrono::seconds(15))) << app.describeTree();
}

// The result text of the session that ran the task.
inline std::optional<std::string> sessionResult(AppDriver& app, const std::string& task,
                                                std::chrono::milliseconds limit) {
    if (!app.process().waitForEvent({{"event", "session-ended"}, {"message", task}}, limit))
        return std::nullopt;
    return app.process().eventsMatching({{"event", "session-ended"}}).back()["result"].get<std::string>();
}

} // namespace kv::test
