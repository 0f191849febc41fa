#pragma once
// Agents for tests of the send path: a task is only recorded (the send path has already put the
// person's message into the conversation) and the run ends at once.

#include "app/browser/AgentSessions.h"

#include <mutex>
#include <string>
#include <vector>

namespace kv::app {

class RecordingAgentSessions final : public AgentSessions {
public:
    void performSession(BrowserTab& tab, const SessionRequest& request,
                        const platform::CancellationToken& token) override;
    void runVisionAgent(BrowserTab& tab, const VisionRequest& request,
                        const platform::CancellationToken& token) override;
    void explainBestMatch(BrowserTab& tab, const SavedAction& action) override;

    // The queries of the tasks handed over so far, oldest first. Any thread.
    std::vector<std::string> queries() const;

private:
    void record(const std::string& query);

    mutable std::mutex mutex_;
    std::vector<std::string> queries_;
};

} // namespace kv::app
