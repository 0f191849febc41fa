#pragma once
// The small HTTP client of the older function-calling request: POST of a JSON body to baseURL + path
// with a bearer credential.

#include "llm/net/HttpClient.h"

#include <expected>
#include <optional>
#include <string>

namespace kv::llm {

class OpenAIRequest {
public:
    OpenAIRequest(std::string apiKey, std::string baseURL, std::optional<std::string> caFile = std::nullopt,
                  net::ReplyBounds bounds = {})
        : apiKey_(std::move(apiKey)), baseURL_(std::move(baseURL)), caFile_(std::move(caFile)),
          bounds_(bounds) {}

    // The status code is not examined here.
    std::expected<net::HttpResponse, net::TransportError> post(const std::string& path,
                                                               const std::string& body) const;

    const std::string& baseURL() const { return baseURL_; }

private:
    std::string apiKey_;
    std::string baseURL_;
    std::optional<std::string> caFile_;
    net::ReplyBounds bounds_;
};

} // namespace kv::llm
