#pragma once
// The events that scripts and tests wait for, one JSON object a line in the file given with --log
// ("started", "ready", "loaded", "painted", "web-process-ended", "tab-opened", "query-sent", ...);
// the start's parts: "window-opened", "ready", "first-frame" (the window drew its content), then
// "engine-starting", "web-context-made" and "engine-started" (the views waiting for it made).
// "loaded" tells that a view's page finished loading; "painted" (with the page's "uri") follows once
// that page has been drawn in its window as the front tab's page, where a screenshot shows it. Without
// a file nothing is written. "backend-answer" gives the method, path and status of each answer of the
// in-process back end; those are written from its threads. Every event has "at", when it was written
// (milliseconds since the epoch), to see how long each part of the start took.

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace kv::app {

class EventLog {
public:
    explicit EventLog(const std::optional<std::string>& path) {
        if (path)
            out_.open(*path, std::ios::app);
    }
    // Whether events go anywhere.
    bool writing() const { return out_.is_open(); }
    void write(const nlohmann::json& event) {
        if (!out_.is_open())
            return;
        nlohmann::json stamped = event;
        stamped["at"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        const std::string line = stamped.dump();
        std::lock_guard lock(mutex_);
        out_ << line << std::endl;
    }

private:
    std::mutex mutex_;
    std::ofstream out_;
};

} // namespace kv::app
