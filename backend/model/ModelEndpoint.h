#pragma once
// The endpoint URL a user types for an OpenAI-compatible server, taken apart into what the client
// needs. The client adds "/v1/chat/completions" itself, so a trailing "/v1" (or a pasted
// ".../v1/chat/completions") is taken off the path; whatever comes before it stays as the path prefix.
//   "https://api.example.com/v1"        -> https, api.example.com, 443, ""
//   "http://127.0.0.1:8080"             -> http, 127.0.0.1, 8080, ""
//   "https://gateway.example/api/v1/"   -> https, gateway.example, 443, "/api"

#include <expected>
#include <string>
#include <string_view>

namespace kv::backend {

struct ModelEndpoint {
    std::string scheme;
    std::string host; // an IPv6 address keeps its brackets
    int port = 0;
    std::string basePath; // "" or "/prefix", never ending in '/'

    // Only http and https; no user name or password, query or fragment. The error says what is wrong
    // and quotes no part of the text (it may hold a key pasted by mistake).
    static std::expected<ModelEndpoint, std::string> parse(std::string_view url);
    // scheme://host:port/basePath/v1, as shown to the user.
    std::string display() const;
    friend bool operator==(const ModelEndpoint&, const ModelEndpoint&) = default;
};

} // namespace kv::backend
