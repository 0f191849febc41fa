#pragma once
// Plain HTTP(S) requests over libcurl: one easy handle per request, on the calling thread. Certificates
// are always verified (a configured CA file may be added); only http and https are allowed. A request
// ends at its overall deadline, when the reply stays below the low speed for the idle time-out, and when
// the body (or a whole stream) grows past its size bound, counted while it arrives.

#include "llm/net/ReplyBounds.h"
#include "platform/core/Cancellation.h"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::llm::net {

// How a 503 ("busy, try again") is met: asked again after firstDelay, then twice as long each time,
// up to `attempts` more times; the wait ends early when the request's cancellation does. The last 503
// is the answer. No attempts: the first 503 is.
struct BusyRetry {
    int attempts = 0;
    std::chrono::milliseconds firstDelay{100};
};

struct HttpRequest {
    std::string method = "POST";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::seconds idleTimeout{60};
    std::optional<std::string> caFile;
    ReplyBounds bounds;
    BusyRetry busyRetry;
};

struct HttpResponse {
    long status = 0;
    std::string contentType;
    std::string body;
};

// Whether an HTTP status is one of the 2xx successes.
inline bool isSuccessStatus(long status) {
    return status >= 200 && status < 300;
}

enum class TransportErrorKind { lostConnection, offline, timedOut, tls, cancelled, tooLarge, other };

struct TransportError {
    TransportErrorKind kind = TransportErrorKind::other;
    int curlCode = 0;
    // Carries the platform-style text "The network connection was lost." for that kind; an offline
    // error names the host and port that could not be reached or found ("Could not connect to
    // 127.0.0.1:8080 (...)."); never a header, body, path or query.
    std::string description;
};

// Receives each body chunk as it arrives together with the status; returning false aborts.
using DataHandler = std::function<bool(long status, std::string_view chunk)>;

// With onData the body is handed over in chunks and not collected (except a 503's that is retried). A
// cancelled token aborts the transfer (through curl's progress callback), or the wait before a retry,
// with the error kind `cancelled`.
std::expected<HttpResponse, TransportError> performHttp(const HttpRequest& request,
                                                        const DataHandler& onData = {},
                                                        const platform::CancellationToken& cancellation = {});

TransportErrorKind classifyCurlCode(int code);

} // namespace kv::llm::net
