#pragma once
// A tab's reply channel to the controlling process that opened it: status reports named
// "com.kevolta.KevoltaBrowser.tab_request.<id>" and completions named
// "com.kevolta.KevoltaBrowser.tab_completion.<id>", where id is the tab identifier the controlling
// process chose. It also keeps the tab's pending request identifiers, the start of the current query
// and the switch that lets trajectory reports ("transition", "metric") through.
//
// Status reports carry timestamp (d), info (a{sv}) and one marker: "transition": true,
// "metric": true, or none for "message"; any other status is dropped with a warning. Images travel as
// base-64 PNG under "image"; one that does not encode is left out.
//
// reportStatus and sendTabCompletion may be called from any thread; the signal leaves from the main
// context. pendingRequests and startingTime belong to the main thread; recordingTrajectory is read
// anywhere.

#include "app/conversation/ExternalResponse.h"
#include "platform/core/Clock.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class SDKCommunicator {
public:
    SDKCommunicator(std::string id, ReplyRoute route, const platform::Clock& clock = platform::systemClock());
    SDKCommunicator(const SDKCommunicator&) = delete;
    SDKCommunicator& operator=(const SDKCommunicator&) = delete;

    const std::string& id() const { return id_; }

    bool recordingTrajectory() const { return recordingTrajectory_.load(); }
    void setRecordingTrajectory(bool recording) { recordingTrajectory_.store(recording); }

    // Main thread.
    std::vector<std::string> pendingRequests;
    std::optional<platform::Clock::TimePoint> startingTime;

    // The peer the replies go to (absent: every listener); set by the command channel.
    ReplyRoute route() const;
    void setDestination(std::optional<std::string> destination);

    void reportStatus(std::string_view status, const std::optional<platform::Image>& image,
                      nlohmann::ordered_json info);
    void sendTabCompletion(std::string requestId, const std::optional<platform::Image>& image,
                           nlohmann::ordered_json info);
    // Reports "total time:<seconds>" as a metric when a query start is set, and clears the start.
    void reportTotalTime();

private:
    const std::string id_;
    const platform::Clock& clock_;
    std::atomic<bool> recordingTrajectory_{false};
    mutable std::mutex routeMutex_;
    ReplyRoute route_;
};

// A number as the shortest decimal text that reads back to the same value, always with a fraction
// ("12.5", "3.0"): how seconds and megabytes are written in reports and log lines.
std::string secondsText(double seconds);

} // namespace kv::app
