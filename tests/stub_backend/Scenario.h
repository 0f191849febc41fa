#pragma once
// The scripted replies of the stub back end: routes matched by method and path, each with a queue of
// replies used in order (the last one repeats). Parsed from JSON; unknown keys are refused so that a
// misspelt field fails the test that wrote it instead of silently giving a default reply.

#include "tests/stub_backend/model/ModelRules.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::test::stub {

struct Chunk {
    std::string data;
    int delayMs = 0;        // waited before this piece is sent (before each repetition)
    std::size_t repeat = 1; // times the piece is sent; repeatForever: until the client goes
    std::string hold;       // when set, the piece waits (before its delay) until the hold is released
};
inline constexpr std::size_t repeatForever = 0;

enum class Drop {
    None,
    BeforeHeaders, // the request is read, then the connection closes without a byte
    AfterBytes,    // headers announce the whole body, then only `dropAfterBytes` body bytes are sent
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::vector<Chunk>> chunks; // set: chunked transfer encoding, one chunk per piece
    int delayMs = 0;                          // waited before the status line
    std::string hold;                         // non-empty: held until the test releases it (Holds.h)
    Drop drop = Drop::None;
    std::size_t dropAfterBytes = 0;
};

struct Route {
    std::string method;         // empty: any method
    std::string path;           // exact path (without the query) ...
    bool prefix = false;        // ... or, when set, a path prefix
    std::string bodyContains;   // empty: any body
    std::vector<Reply> replies; // never empty unless the model answers
    // Set: the stub's model computes each reply from the request (model/ModelRules.h).
    std::optional<ModelOptions> model;
};

struct Scenario {
    std::vector<Route> routes; // the first route that matches answers
};

// A JSON reply {"error": {"message": message, "type": "stub_error"}} for the stub's own refusals.
Reply errorReply(int status, const std::string& message);

// Accepts {"routes": [...]} or a bare array of routes. The error names the offending field.
std::expected<Scenario, std::string> parseScenario(const nlohmann::json& json);

} // namespace kv::test::stub
