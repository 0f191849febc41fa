#include "backend/core/HttpServer.h"

#include "backend/core/GuardedServer.h"
#include "backend/core/RequestSource.h"
#include "platform/core/WorkQueue.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace kv::backend {
namespace {

// httplib's connection tasks run on a pooled platform queue instead of threads of its own, one thread
// for each open connection; a connection past the cap is refused on the listening thread.
class WorkQueueTasks final : public httplib::TaskQueue {
public:
    WorkQueueTasks(GuardedServer& server, const platform::CancellationToken& lifetime)
        : server_(server), queue_({platform::WorkQueue::Kind::pooled, server.limits().maxConnections,
                                   "kv-backend-http", lifetime}) {}
    void enqueue(std::function<void()> task) override {
        if (!server_.admitConnection()) {
            GuardedServer::refuseNextConnection();
            task();
            return;
        }
        queue_.post([task = std::move(task)](const platform::CancellationToken&) { task(); });
    }
    void shutdown() override { queue_.waitIdle(); }

private:
    GuardedServer& server_;
    platform::WorkQueue queue_;
};

class SinkWriter final : public StreamWriter {
public:
    SinkWriter(httplib::DataSink& sink, const platform::CancellationToken& lifetime)
        : sink_(sink), lifetime_(lifetime) {}
    bool write(std::string_view piece) override {
        if (gone_ || lifetime_.isCancelled() || !sink_.is_writable()) {
            gone_ = true;
            return false;
        }
        if (!piece.empty() && !sink_.write(piece.data(), piece.size()))
            gone_ = true;
        return !gone_;
    }
    bool gone() const { return gone_; }

private:
    httplib::DataSink& sink_;
    platform::CancellationToken lifetime_;
    bool gone_ = false;
};

std::string loweredHeader(std::string text) {
    for (auto& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A body's first allocation, when its length is not declared or is longer.
constexpr std::size_t firstBodyBytes = 16 * 1024;

std::string_view pathOfTarget(std::string_view target) {
    return target.substr(0, target.find('?'));
}

Request requestOf(const httplib::Request& incoming, std::string body) {
    Request request;
    request.method = incoming.method;
    request.path = std::string(pathOfTarget(incoming.target));
    for (const auto& [name, value] : incoming.params)
        request.query[name] = value;
    for (const auto& [name, value] : incoming.headers)
        request.headers[loweredHeader(name)] = value;
    request.body = std::move(body);
    return request;
}

// The body's declared length; 0 when none is (chunked) or it cannot be read.
std::size_t declaredLength(const httplib::Request& incoming) {
    const std::string text = incoming.get_header_value("Content-Length");
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::string errorBody(std::string_view message) {
    return nlohmann::json{{"error", std::string(message)}}.dump();
}

std::string_view statusMessage(int status) {
    switch (status) {
    case 400:
        return "bad request";
    case 401:
        return "unauthorized";
    case 403:
        return "forbidden";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "the request body is too large";
    case 414:
        return "the request target is too long";
    default:
        return status >= 500 ? "internal error" : "request failed";
    }
}

void send(const Reply& reply, httplib::Response& response, const platform::CancellationToken& lifetime) {
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name, value);
    if (!reply.stream) {
        response.set_content(reply.body, reply.contentType);
        return;
    }
    response.set_chunked_content_provider(
        reply.contentType, [producer = reply.stream, lifetime](std::size_t, httplib::DataSink& sink) {
            SinkWriter writer(sink, lifetime);
            producer(writer);
            if (writer.gone())
                return false; // closes the connection
            sink.done();
            return true;
        });
}

// Blocks of a megabyte and more are mapped on their own and given back to the system when freed. By
// default the allocator raises that size to the largest block freed so far (up to 32 MiB), and then
// keeps the buffers a large body's parse grows through (1, 2, 4, ... 32 MiB) in per-thread arenas,
// resident after the request is answered: the process grew by tens of megabytes with each one, on top
// of what the request memory budget allows. Setting the size fixes it.
void returnLargeBlocksWhenFreed() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

} // namespace

bool isLoopbackAddress(std::string_view address) {
    if (address == "localhost")
        return true;
    const std::string text(address);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool carriesBearerToken(std::string_view authorization, std::string_view token) {
    constexpr std::string_view scheme = "bearer ";
    if (authorization.size() < scheme.size() ||
        loweredHeader(std::string(authorization.substr(0, scheme.size()))) != scheme)
        return false;
    std::string_view given = authorization.substr(scheme.size());
    // Every byte of the longer text is looked at, so the time says nothing about where they differ.
    unsigned difference = given.size() == token.size() ? 0u : 1u;
    const std::size_t length = std::max(given.size(), token.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
        difference |= unsigned(a ^ b);
    }
    return difference == 0 && !token.empty();
}

struct HttpServer::Parts {
    const RouteTable& routes;
    HttpServerOptions options;
    platform::CancellationSource lifetime;
    MemoryBudget memory;
    MemoryBudget strangersMemory;
    GuardedServer server;
    uint16_t port = 0;
    // The socket the server binds, to widen its listening queue.
    socket_t listening = INVALID_SOCKET;
    // Declared last: destroyed (joined) first, while the server it runs is still there.
    std::unique_ptr<platform::WorkQueue> listener;

    Parts(const RouteTable& table, HttpServerOptions opts)
        : routes(table), options(std::move(opts)), memory(options.memoryBytes),
          strangersMemory(options.strangersMemoryBytes), server(options.connections) {}

    bool authorised(const httplib::Request& incoming) const {
        if (options.token.empty())
            return true;
        return carriesBearerToken(incoming.get_header_value("Authorization"), options.token);
    }

    static httplib::Server::HandlerResponse refused(httplib::Response& response, int status,
                                                    std::string_view why) {
        response.status = status;
        response.set_content(errorBody(why), "application/json");
        GuardedServer::endAfterReply();
        return httplib::Server::HandlerResponse::Handled;
    }

    // Before the body is read: requests from web pages, unknown routes and missing tokens are answered
    // without reading it.
    httplib::Server::HandlerResponse screen(const httplib::Request& incoming, httplib::Response& response) {
        GuardedServer::headerRead();
        const std::string host = incoming.get_header_value("Host");
        if (!namesServer(host, {.address = options.address, .port = port}))
            return refused(response, 403, "the request does not name this server as its host");
        if (incoming.has_header("Origin") && !isOwnOrigin(incoming.get_header_value("Origin"), host))
            return refused(response, 403, "requests from web pages are not accepted");
        const auto found = routes.match(incoming.method, pathOfTarget(incoming.target));
        if (!found.route) {
            const int status = found.pathKnown ? 405 : 404;
            return refused(response, status, statusMessage(status));
        }
        const bool holdsToken = authorised(incoming);
        if (found.route->access == Access::token && !holdsToken) {
            response.set_header("WWW-Authenticate", "Bearer");
            return refused(response, 401, "a valid bearer token is required");
        }
        if (holdsToken)
            GuardedServer::tokenShown();
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void answer(const httplib::Request& incoming, httplib::Response& response) {
        send(routes.dispatch(requestOf(incoming, {}), lifetime.token()), response, lifetime.token());
    }

    static void busy(httplib::Response& response, int status, std::string_view why) {
        response.status = status;
        if (status == 503)
            response.set_header("Retry-After", "1");
        // The rest of the body is not read: the connection cannot carry another request.
        response.set_header("Connection", "close");
        GuardedServer::endAfterReply();
        response.set_content(errorBody(why), "application/json");
    }

    // The body is read here, piece by piece, so that its size is bounded however it is sent and its
    // memory comes from a shared budget as it arrives: a client that declares a large body and sends it
    // slowly holds only what it has sent. Clients without the token draw on a budget of their own, so
    // they cannot take what the token's holders need.
    void answerWithBody(const httplib::Request& incoming, httplib::Response& response,
                        const httplib::ContentReader& reader) {
        auto share = std::make_shared<MemoryBudget::Share>(authorised(incoming) ? memory : strangersMemory);
        const auto found = routes.match(incoming.method, pathOfTarget(incoming.target));
        const std::size_t bound =
            found.route ? std::min(options.maxBodyBytes, found.route->maxBodyBytes) : options.maxBodyBytes;
        const std::size_t declared = declaredLength(incoming);
        if (declared > bound)
            return busy(response, 413, "the request body is too large");
        // The body grows by doubling up to its declared length (or the bound). A growth holds the old
        // buffer and the new one at once: both are taken from the budget before it, the old one given
        // back after.
        const std::size_t ceiling = declared ? declared : bound;
        std::string body;
        // What the body's buffer holds of the share.
        std::size_t counted = 0;
        int refusal = 0;
        const bool read = reader([&](const char* data, std::size_t size) {
            if (size > bound - body.size()) {
                refusal = 413;
                return false;
            }
            if (body.size() + size > body.capacity()) {
                const std::size_t wanted =
                    std::min(std::max(ceiling, body.size() + size),
                             std::max({body.size() + size, 2 * body.capacity(), firstBodyBytes}));
                if (!share->grow(wanted)) {
                    refusal = share->exceedsCapacity(wanted) ? 413 : 503;
                    return false;
                }
                body.reserve(wanted);
                share->release(std::exchange(counted, wanted));
            }
            body.append(data, size);
            return true;
        });
        if (!read && !refusal)
            return busy(response, 400, "the request body could not be read");
        if (refusal)
            return busy(response, refusal,
                        refusal == 413 ? "the request body is too large"
                                       : "the back end is reading other large requests; try again shortly");
        Request request = requestOf(incoming, std::move(body));
        request.memory = std::move(share);
        send(routes.dispatch(std::move(request), lifetime.token()), response, lifetime.token());
    }

    void configure() {
        server.set_socket_options([this](socket_t sock) {
            httplib::default_socket_options(sock);
            listening = sock;
        });
        server.new_task_queue = [this] { return new WorkQueueTasks(server, lifetime.token()); };
        server.set_payload_max_length(options.maxBodyBytes);
        if (options.onAnswer)
            server.set_logger([this](const httplib::Request& in, const httplib::Response& out) {
                options.onAnswer({.method = in.method,
                                  .path = std::string(pathOfTarget(in.target)),
                                  .status = out.status});
            });
        server.set_pre_routing_handler(
            [this](const httplib::Request& in, httplib::Response& out) { return screen(in, out); });
        server.set_error_handler(
            httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
                if (!response.body.empty() || response.has_header("Content-Type"))
                    return httplib::Server::HandlerResponse::Unhandled;
                response.set_content(errorBody(statusMessage(response.status)), "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }));
        const auto handler = [this](const httplib::Request& in, httplib::Response& out) { answer(in, out); };
        const auto withBody = [this](const httplib::Request& in, httplib::Response& out,
                                     const httplib::ContentReader& reader) {
            answerWithBody(in, out, reader);
        };
        // Routing is the table's; every path reaches it.
        const std::string any = "[\\s\\S]*";
        server.Get(any, handler);
        server.Post(any, withBody);
        server.Put(any, withBody);
        server.Patch(any, withBody);
        server.Delete(any, withBody);
        server.Options(any, handler);
    }
};

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(const RouteTable& routes,
                                                                          HttpServerOptions options) {
    if (options.token.empty() && !isLoopbackAddress(options.address))
        return std::unexpected("refusing to listen on " + options.address +
                               " without a bearer token: any machine that reaches it could use it");
    returnLargeBlocksWhenFreed();
    auto parts = std::make_unique<Parts>(routes, std::move(options));
    parts->configure();
    const std::string host = parts->options.address == "localhost" ? "127.0.0.1" : parts->options.address;
    if (host.find(':') != std::string::npos)
        parts->server.set_address_family(AF_INET6);
    if (parts->options.port == 0) {
        const int bound = parts->server.bind_to_any_port(host);
        if (bound <= 0)
            return std::unexpected("cannot listen on " + host + ": no free port");
        parts->port = uint16_t(bound);
    } else {
        if (!parts->server.bind_to_port(host, parts->options.port))
            return std::unexpected("cannot listen on " + host + ":" + std::to_string(parts->options.port));
        parts->port = parts->options.port;
    }
    // The library listens with a queue of a few connections; listening again on the bound socket
    // widens it.
    if (::listen(parts->listening, parts->options.connections.listenBacklog) != 0)
        return std::unexpected("cannot listen on " + host + ":" + std::to_string(parts->port));
    parts->listener = std::make_unique<platform::WorkQueue>(
        platform::WorkQueue::Options{platform::WorkQueue::Kind::serial, 1, "kv-backend-listen", {}});
    parts->listener->post(
        [server = &parts->server](const platform::CancellationToken&) { server->listen_after_bind(); });
    // stop() only reaches a server that runs: wait for the loop to start before anyone may stop it.
    while (!parts->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(parts)));
}

HttpServer::HttpServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

HttpServer::~HttpServer() {
    parts_->lifetime.cancel();
    parts_->server.stop();
    // The listening job returns once every connection task has ended (the task queue's shutdown).
    parts_->listener.reset();
}

uint16_t HttpServer::port() const {
    return parts_->port;
}

const std::string& HttpServer::address() const {
    return parts_->options.address;
}

} // namespace kv::backend
