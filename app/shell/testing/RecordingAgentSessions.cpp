/*
 * Notes what each agent was asked and returns without using the tab or the cancellation token. The
 * entry points all go through record, which appends under the mutex that queries holds while it
 * copies the list.
 */
#include "app/shell/testing/RecordingAgentSessions.h"

#include "app/services/Logger.h"

namespace kv::app {

void RecordingAgentSessions::performSession(BrowserTab&, const SessionRequest& request,
                                            const platform::CancellationToken&) {
    record(request.query);
}

void RecordingAgentSessions::runVisionAgent(BrowserTab&, const VisionRequest& request,
                                            const platform::CancellationToken&) {
    record(request.query);
}

void RecordingAgentSessions::explainBestMatch(BrowserTab&, const SavedAction& action) {
    // A saved action is listed by its title, among the queries of the other tasks.
    record(action.title);
}

std::vector<std::string> RecordingAgentSessions::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

void RecordingAgentSessions::record(const std::string& query) {
    Logger::info("agent task recorded (no agent yet): ", query);
    // Taken after the logging, so the lock covers just the append.
    std::lock_guard lock(mutex_);
    queries_.push_back(query);
}

} // namespace kv::app
