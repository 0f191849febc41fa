#pragma once
// A tab's last hard navigation failure: a failure of the network layer (an address that could not
// be loaded) or any other.

#include <optional>
#include <string>

namespace kv::app {

struct WebViewError {
    enum class Kind { urlError, error };
    // Codes of our own, for failures the engine does not report itself.
    static constexpr int timedOutCode = -1001;

    Kind kind = Kind::error;
    std::string domain;
    int code = 0;
    std::string message;
    std::optional<std::string> failingUrl;

    static WebViewError timedOut(std::optional<std::string> url);

    // What a view shows for the failure.
    const std::string& localizedDescription() const { return message; }
    // The full form of log lines and outcomes: domain, code, message and failing address.
    std::string description() const;

    bool operator==(const WebViewError&) const = default;
};

} // namespace kv::app
