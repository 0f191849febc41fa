#pragma once
// The events that scripts and tests wait for, one JSON object a line in the file given with --log
// ("started", "ready", "loaded", "web-process-ended", "tab-opened", "query-sent", ...). Without a
// file nothing is written.

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <string>

namespace kv::app {

class EventLog {
public:
    explicit EventLog(const std::optional<std::string>& path) {
        if (path)
            out_.open(*path, std::ios::app);
    }
    void write(const nlohmann::json& event) {
        if (out_.is_open())
            out_ << event.dump() << std::endl;
    }

private:
    std::ofstream out_;
};

} // namespace kv::app
