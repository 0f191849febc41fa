#pragma once
// Every request the stub receives, in arrival order, as JSON:
//   {"method", "path", "query", "headers": {lower-case name: value}, "body" | "body_base64", "json"?}
// "body_base64" replaces "body" when the body is not UTF-8; "json" is the parsed body when it is JSON.
// Repeated headers are joined with ", ". Optionally appended to a JSON Lines file as they arrive.

#include "tests/stub_backend/HttpConnection.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

namespace kv::test::stub {

nlohmann::json requestToJson(const HttpRequest& request);

class RequestLog {
public:
    explicit RequestLog(const std::optional<std::filesystem::path>& jsonlFile = std::nullopt);

    void record(const HttpRequest& request);
    nlohmann::json all() const; // a JSON array
    void clear();               // the JSON Lines file keeps its history

private:
    mutable std::mutex mutex_;
    nlohmann::json entries_ = nlohmann::json::array();
    std::optional<std::ofstream> file_;
};

} // namespace kv::test::stub
