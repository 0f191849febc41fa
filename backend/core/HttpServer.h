#pragma once
// The back end's HTTP/1.1 server: it binds an address and port, refuses requests that do not name it as
// their host or that come from a web page, answers every other request through a route table, checks
// the bearer token of every route that needs it, bounds request bodies (chunked ones too) and the
// memory all requests may hold for their bodies and values at once, sends streamed replies chunked
// (stopping the producer once the client has gone) and serves each of a bounded number of connections
// on a platform work-queue thread, with deadlines for its requests' header and body (GuardedServer.h).
// Destroying it stops listening, cancels the handlers' token and waits for the requests in flight.

#include "backend/core/ConnectionLimits.h"
#include "backend/core/Request.h"
#include "backend/core/RouteTable.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::backend {

// Enough for one body at the bound with its value (the body, the parser's copy of its longest token,
// the value: three times its length), and many small ones beside it.
inline constexpr std::size_t defaultRequestMemoryBytes = 224u << 20;
// What the requests of clients without the token (the open routes: the sign-in form, the health
// check) may hold at once, apart from the rest.
inline constexpr std::size_t defaultStrangersMemoryBytes = 4u << 20;

// One answer the server sent, for a record of what its clients asked and were told.
struct SentAnswer {
    std::string method;
    // Without the query, which may carry a one-time value.
    std::string path;
    int status = 0;
};
using AnswerObserver = std::function<void(const SentAnswer&)>;

struct HttpServerOptions {
    // An IPv4 or IPv6 literal or "localhost".
    std::string address = "127.0.0.1";
    // 0: a free port, reported by port().
    uint16_t port = 0;
    // Every Access::token route wants "Authorization: Bearer <token>". Empty is allowed on a loopback
    // address only, and then no route asks for one.
    std::string token;
    std::size_t maxBodyBytes = maxRequestBodyBytes;
    // What all requests with the token may hold at once for their bodies and the values read from
    // them, and what those without it may; a body that does not fit now is answered 503.
    std::size_t memoryBytes = defaultRequestMemoryBytes;
    std::size_t strangersMemoryBytes = defaultStrangersMemoryBytes;
    ConnectionLimits connections;
    // Told of every answer once it is written, refusals included, on the connection's thread.
    AnswerObserver onAnswer;
};

class HttpServer {
public:
    // The table must outlive the server. The error says why nothing listens.
    static std::expected<std::unique_ptr<HttpServer>, std::string> start(const RouteTable& routes,
                                                                         HttpServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    uint16_t port() const;
    const std::string& address() const;

    struct Parts;

private:
    explicit HttpServer(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// Whether an address names this machine only (127.0.0.0/8, ::1, "localhost").
bool isLoopbackAddress(std::string_view address);
// Whether an "Authorization" header value carries the bearer token; the comparison takes the same time
// wherever the first difference lies.
bool carriesBearerToken(std::string_view authorization, std::string_view token);

} // namespace kv::backend
