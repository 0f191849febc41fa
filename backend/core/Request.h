#pragma once
// One request as a route sees it: method, path, query, lower-cased header names and the raw body.
// The body becomes JSON only through json(), which bounds size and nesting like every other reader of
// outside bytes.

#include "backend/core/MemoryBudget.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::backend {

// The most body bytes a request may carry (a few screenshots as base64 fit); the server refuses more.
inline constexpr std::size_t maxRequestBodyBytes = 64u << 20;

struct Request {
    std::string method;
    // As sent: still percent-encoded, without the query.
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
    // The parts of the path that matched a route's "{}" and "{*}" placeholders, in order, decoded.
    std::vector<std::string> pathParameters;
    // The server's share of memory for this request, holding its body; json() takes what the value
    // needs from it. None: no bound beyond the body's size (tests, internal calls).
    std::shared_ptr<MemoryBudget::Share> memory;
    // Set by json() when the memory was refused because other requests hold it: the request is then
    // answered "busy" (503) whatever the route made of the error.
    mutable bool refusedForMemory = false;

    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> queryValue(std::string_view name) const;
    // The body parsed through the bounded reader. An empty body is an error, as is one that is not
    // JSON or nests too deep; the error says which.
    std::expected<nlohmann::json, std::string> json() const;
    // The body as a JSON object (an error for any other top-level value).
    std::expected<nlohmann::json, std::string> jsonObject() const;
};

} // namespace kv::backend
