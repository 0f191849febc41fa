/*
 * Runs real HttpServer instances on free loopback ports and checks what clients receive, using
 * performHttp for ordinary exchanges and raw sockets where a test needs exact bytes, slow sending
 * or a held connection. One fixture checks routing, tokens, streaming and the record of answers;
 * the other sets small memory, connection and time limits so that they are reached quickly.
 * Handlers run on the server's threads, so they meet the test's thread through Flag, AnswerRecord
 * and an atomic counter. Both fixtures must destroy the server before the state its handlers
 * capture, because the server's destructor waits for the requests in flight.
 */
#include "backend/core/HttpServer.h"

#include "llm/net/HttpClient.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv::backend {
namespace {

constexpr const char* token = "s3cret-token";

// Sends the right token unless told otherwise; passing std::nullopt leaves the Authorization
// header out altogether, which is how a test plays a client without the token.
llm::net::HttpRequest requestTo(const HttpServer& server, std::string method, std::string path,
                                std::optional<std::string> bearer = token) {
    llm::net::HttpRequest request;
    request.method = std::move(method);
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
    if (bearer)
        request.headers.emplace_back("Authorization", "Bearer " + *bearer);
    request.idleTimeout = std::chrono::seconds(20);
    return request;
}

nlohmann::json bodyOf(const llm::net::HttpResponse& response) {
    // Exceptions are off, so a body that is not JSON gives a discarded value. Its
    // contains("error") is false, and the test fails with a message instead of a throw.
    return nlohmann::json::parse(response.body, nullptr, false);
}

// Set once by a streaming producer when it has stopped.
struct Flag {
    // The flag never goes back to false, so raising it again is harmless and a waiter that comes
    // late passes at once.
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    void raise() {
        std::lock_guard lock(mutex);
        set = true;
        changed.notify_all();
    }
    bool waitRaised() {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a raise() that came first is not missed.
        // After 20 seconds the result is false, which turns a hang into a failed test.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return set; });
    }
};

// The answers a server told of, in the order it told them.
struct AnswerRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SentAnswer> answers;
    void add(const SentAnswer& answer) {
        std::lock_guard lock(mutex);
        answers.push_back(answer);
        changed.notify_all();
    }
    // The next answer after the first `seen`, once told.
    std::optional<SentAnswer> waitFor(std::size_t seen) {
        std::unique_lock lock(mutex);
        // `seen` works as an index: waitFor(0) returns once one answer is there, waitFor(3) once
        // there are four.
        if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() > seen; }))
            return std::nullopt;
        // Copied while the lock is held, since a connection's thread may push another answer and
        // move the vector's elements.
        return answers[seen];
    }
};

// Starts a server with a token, a small body bound and an observer for each test, over routes that
// show what a handler was given or that stream.
class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        routes_.add("POST", "/echo", [](const Request& request, const platform::CancellationToken&) {
            return Reply::json({{"body", request.body}, {"user", request.header("X-User-ID").value_or("")}});
        });
        routes_.add(
            "GET", "/open",
            [](const Request&, const platform::CancellationToken&) { return Reply::text("open"); },
            Access::open);
        // Replies with the segment's length rather than its text, so a very long path can be
        // checked through a short body.
        routes_.add("GET", "/items/{}", [](const Request& request, const platform::CancellationToken&) {
            return Reply::json({{"length", request.pathParameters.at(0).size()}});
        });
        routes_.add("GET", "/stream", [](const Request&, const platform::CancellationToken&) {
            return Reply::eventStream([](StreamWriter& writer) {
                for (int i = 0; i < 3; ++i)
                    writer.write("data: " + std::to_string(i) + "\n\n");
            });
        });
        routes_.add("GET", "/endless", [this](const Request&, const platform::CancellationToken&) {
            return Reply::eventStream([this](StreamWriter& writer) {
                // A failed write is the loop's only way out, so the flag raised after it proves
                // that the server stopped the producer, not merely that the client left.
                while (writer.write("data: tick\n\n"))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                producerStopped_.raise();
            });
        });
        HttpServerOptions options;
        options.token = token;
        options.maxBodyBytes = 4096;
        options.onAnswer = [this](const SentAnswer& answer) { told_.add(answer); };
        auto started = HttpServer::start(routes_, options);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so tests may use
        // server_ without checking it for null.
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }

    RouteTable routes_;
    AnswerRecord told_;
    Flag producerStopped_;
    // Declared last so that it is destroyed first: its handlers and observer use the members above
    // until its destructor has waited for them.
    std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, ChecksTheBearerTokenOnTokenRoutesOnly) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::optional<std::string> bearer;
        long status;
    };
    // The wrong tokens differ in the last letter, stop early or run on, so neither a prefix match
    // nor a length check alone would pass. An unknown path is 404 even without a token, because
    // only a route can ask for one.
    const Case cases[] = {
        {"right token", "POST", "/echo", token, 200},
        {"no token", "POST", "/echo", std::nullopt, 401},
        {"wrong token", "POST", "/echo", "s3cret-tokeN", 401},
        {"token's prefix", "POST", "/echo", "s3cret", 401},
        {"token with more", "POST", "/echo", "s3cret-token2", 401},
        {"open route without token", "GET", "/open", std::nullopt, 200},
        {"unknown path", "GET", "/missing", token, 404},
        {"unknown path without token", "GET", "/missing", std::nullopt, 404},
        {"known path, other method", "GET", "/echo", token, 405},
    };
    for (const auto& c : cases) {
        auto request = requestTo(*server_, c.method, c.path, c.bearer);
        if (std::string_view(c.method) == "POST")
            request.body = "hello";
        auto response = llm::net::performHttp(request);
        ASSERT_TRUE(response) << c.name << ": " << response.error().description;
        EXPECT_EQ(response->status, c.status) << c.name;
        if (c.status >= 400) {
            EXPECT_TRUE(bodyOf(*response).contains("error")) << c.name << ": " << response->body;
        }
    }
}

TEST_F(HttpServerTest, HandsTheRequestToItsRoute) {
    // The doubled slash must still reach the /echo route.
    auto request = requestTo(*server_, "POST", "//echo");
    request.body = R"({"a":1})";
    request.headers.emplace_back("X-User-ID", "ada");
    auto response = llm::net::performHttp(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // The body comes back as a JSON string holding the sent text, which shows that the handler got
    // the raw bytes and not a parsed value.
    EXPECT_EQ(bodyOf(*response), (nlohmann::json{{"body", R"({"a":1})"}, {"user", "ada"}}));
}

TEST_F(HttpServerTest, TellsOfEveryAnswerItSendsRefusalsIncluded) {
    struct Case {
        const char* name;
        const char* method;
        const char* target;
        std::optional<std::string> bearer;
        SentAnswer told;
    };
    // The order matters: each case causes exactly one answer, so the answer to case i is at index
    // i of the record.
    const Case cases[] = {
        {"answered by its route", "POST", "/echo", token, {"POST", "/echo", 200}},
        {"unknown path", "GET", "/missing", token, {"GET", "/missing", 404}},
        {"other method", "GET", "/echo", token, {"GET", "/echo", 405}},
        {"no token", "POST", "/echo", std::nullopt, {"POST", "/echo", 401}},
        {"streamed", "GET", "/stream", token, {"GET", "/stream", 200}},
        {"query left out", "GET", "/open?ticket=one-time", std::nullopt, {"GET", "/open", 200}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto request = requestTo(*server_, c.method, c.target, c.bearer);
        if (std::string_view(c.method) == "POST")
            request.body = "hello";
        ASSERT_TRUE(llm::net::performHttp(request)) << c.name;
        // The observer is told after the answer is written, so the client may have its response
        // before the record has the entry; hence the wait.
        const auto told = told_.waitFor(i);
        ASSERT_TRUE(told) << c.name << ": not told";
        EXPECT_EQ(told->method, c.told.method) << c.name;
        EXPECT_EQ(told->path, c.told.path) << c.name;
        EXPECT_EQ(told->status, c.told.status) << c.name;
    }
}

TEST_F(HttpServerTest, AnswersAPathAsLongAsTheServerTakes) {
    // Every routed path goes through the server's own pattern first: a long one must not exhaust it.
    auto response = llm::net::performHttp(requestTo(*server_, "GET", "/items/" + std::string(8000, 'a')));
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(bodyOf(*response), (nlohmann::json{{"length", 8000}}));
}

TEST_F(HttpServerTest, RefusesABodyOverTheBound) {
    auto request = requestTo(*server_, "POST", "/echo");
    // Twice the 4096 bytes that SetUp allows.
    request.body = std::string(8192, 'x');
    auto response = llm::net::performHttp(request);
    // The refusal must reach the client as a proper response, not as a connection broken off while
    // the body is being sent.
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 413);
    EXPECT_TRUE(bodyOf(*response).contains("error")) << response->body;
}

TEST_F(HttpServerTest, StreamsARepliesPieces) {
    std::string received;
    auto response =
        llm::net::performHttp(requestTo(*server_, "GET", "/stream"), [&](long, std::string_view chunk) {
            // Pieces are joined before comparing, since the client's chunks need not match the
            // producer's writes one to one.
            received += chunk;
            return true;
        });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(received, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
}

TEST_F(HttpServerTest, StopsTheProducerWhenTheClientGoes) {
    int pieces = 0;
    // Returning false from the callback aborts the transfer: the first two calls return true and
    // the third ends it, so performHttp reports an error instead of a response.
    auto response = llm::net::performHttp(requestTo(*server_, "GET", "/endless"),
                                          [&](long, std::string_view) { return ++pieces < 3; });
    EXPECT_FALSE(response);
    EXPECT_TRUE(producerStopped_.waitRaised());
}

TEST_F(HttpServerTest, StoppingEndsAStreamInFlight) {
    Flag streaming;
    // performHttp blocks for as long as the endless stream runs, so it needs a thread of its own
    // while this one destroys the server.
    std::thread client([&] {
        (void)llm::net::performHttp(requestTo(*server_, "GET", "/endless"), [&](long, std::string_view) {
            streaming.raise();
            return true;
        });
    });
    // Waiting for the first piece makes sure that a stream is in flight when the server goes. This
    // must not be an ASSERT: returning here would destroy a joinable thread, which terminates the
    // process.
    EXPECT_TRUE(streaming.waitRaised());
    // The destructor waits for the request in flight, whose producer it stops.
    server_.reset();
    EXPECT_TRUE(producerStopped_.waitRaised());
    // The client's callback uses `streaming` by reference, so the thread has to end before this
    // function returns.
    client.join();
}

// Sends raw bytes on one connection and gives back everything the server writes until it closes or
// stays silent for a second.
std::string exchangeRaw(uint16_t port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    // MSG_NOSIGNAL makes a send to a closed connection fail instead of killing the test process
    // with SIGPIPE. A failed connect or a partial send leaves the result empty.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
        pollfd ready{fd, POLLIN, 0};
        char buffer[4096];
        // The second of silence is counted anew for each wait, so a server that keeps writing is
        // read to its end.
        while (poll(&ready, 1, 1000) == 1) {
            const ssize_t size = recv(fd, buffer, sizeof buffer, 0);
            // Zero is the server's orderly close and a negative size an error such as a reset;
            // both end the exchange with what has come so far.
            if (size <= 0)
                break;
            received.append(buffer, std::size_t(size));
        }
    }
    close(fd);
    return received;
}

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t found = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

TEST_F(HttpServerTest, NeverReadsARefusedRequestsBodyAsARequest) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    // A complete request to the open route, sent as the body of a refused one. If the server took
    // those bytes for the connection's next request, it would answer them with a 200.
    const std::string inner = "GET /open HTTP/1.1\r\n" + host + "\r\n";
    const std::string refused = "POST /echo HTTP/1.1\r\n" + host +
                                "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner;
    const std::string received = exchangeRaw(server_->port(), refused);
    // One status line means one answer. exchangeRaw goes on listening after the 401, so a second
    // answer would be counted as well.
    EXPECT_EQ(count(received, "HTTP/1.1 "), 1u) << received;
    EXPECT_TRUE(received.starts_with("HTTP/1.1 401")) << received;
}

TEST(HttpServerStartTest, RefusesAnOpenServerBeyondLoopback) {
    RouteTable routes;
    HttpServerOptions options;
    // This address takes connections from other machines, and options.token is left empty, which
    // is allowed on loopback only.
    options.address = "0.0.0.0";
    auto started = HttpServer::start(routes, options);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("token"), std::string::npos);
}

TEST(HttpServerStartTest, TellsLoopbackAddressesAndTokens) {
    struct AddressCase {
        const char* address;
        bool loopback;
    };
    const AddressCase addresses[] = {{"127.0.0.1", true}, {"127.3.2.1", true},   {"::1", true},
                                     {"localhost", true}, {"0.0.0.0", false},    {"192.168.1.2", false},
                                     {"::", false},       {"example.org", false}};
    for (const auto& c : addresses)
        EXPECT_EQ(isLoopbackAddress(c.address), c.loopback) << c.address;

    struct TokenCase {
        const char* header;
        const char* token;
        bool accepted;
    };
    // The scheme's case does not matter but the token must match in full, and an empty token is
    // not matched even by a header with nothing after the scheme.
    const TokenCase tokens[] = {{"Bearer abc", "abc", true},   {"bearer abc", "abc", true},
                                {"Bearer abd", "abc", false},  {"Bearer ab", "abc", false},
                                {"Bearer abcd", "abc", false}, {"Basic abc", "abc", false},
                                {"Bearer ", "", false},        {"", "abc", false}};
    for (const auto& c : tokens)
        EXPECT_EQ(carriesBearerToken(c.header, c.token), c.accepted) << c.header;
}

} // namespace
} // namespace kv::backend

namespace kv::backend {
namespace {

// Leaves the connection open and hands the descriptor to the caller, who must close it; -1 means
// that the connection failed and there is nothing to close.
int connectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes the connection (true) or the hang guard passes (false).
bool closedByServer(int fd, std::string& received) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd ready{fd, POLLIN, 0};
        // Short waits let the loop look at its overall deadline about ten times a second, however
        // silent the server is.
        if (poll(&ready, 1, 100) != 1)
            continue;
        const ssize_t size = recv(fd, buffer, sizeof buffer, 0);
        // A reset counts as closed just as an orderly end does, since TCP may send one when a
        // socket is closed with input still unread.
        if (size <= 0)
            return true;
        received.append(buffer, std::size_t(size));
    }
    return false;
}

// A server with small limits, so that what a hostile client does shows at once.
class LimitedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        routes_.add("POST", "/json", [](const Request& request, const platform::CancellationToken&) {
            auto value = request.json();
            if (!value)
                return Reply::error(400, value.error());
            return Reply::json({{"size", value->size()}});
        });
        routes_.add(
            "GET", "/open",
            [](const Request&, const platform::CancellationToken&) { return Reply::text("open"); },
            Access::open);
        routes_.add(
            "POST", "/form",
            [](const Request& request, const platform::CancellationToken&) {
                // An open route that takes a body, so that clients without the token can make the
                // server hold memory.
                return Reply::json({{"size", request.body.size()}});
            },
            Access::open);
        // Answered once the test lets it go.
        routes_.add("GET", "/hold", [this](const Request&, const platform::CancellationToken&) {
            // Counted before blocking, so a test can tell when a given number of requests are
            // inside the handler.
            ++holding_;
            released_.waitRaised();
            return Reply::text("held");
        });
        HttpServerOptions options;
        options.token = token;
        // The bounds are set against each other: a body may have 64 KiB, yet reading it can need
        // several times that, and all requests with the token share 256 KiB.
        options.maxBodyBytes = 64 * 1024;
        options.memoryBytes = 256 * 1024;
        options.connections.maxConnections = 4;
        // A stranger's place is given up at once (kv-backend's own test meets the grace).
        options.connections.strangerGrace = std::chrono::milliseconds(0);
        options.connections.headerDeadline = std::chrono::milliseconds(300);
        options.connections.bodyDeadline = std::chrono::milliseconds(300);
        auto started = HttpServer::start(routes_, options);
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
        // The server refuses requests that do not name it as their host, so raw requests need this
        // line; the port is known only after the start.
        host_ = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    }

    // Runs before the members are destroyed. Without it, the server's destructor would wait for
    // handlers still held in /hold until their own wait ran out.
    void TearDown() override { released_.raise(); }

    // Carries the token although /open does not need it, so it stands for the token's holder; -1
    // means that no response came.
    long normalRequest() {
        auto response = llm::net::performHttp(requestTo(*server_, "GET", "/open"));
        return response ? response->status : -1;
    }

    RouteTable routes_;
    Flag released_;
    std::atomic<int> holding_{0};
    // Comes after the routes, the flag and the counter so that it is destroyed before them, once
    // its handlers have ended.
    std::unique_ptr<HttpServer> server_;
    std::string host_;
};

// Reads until `part` has come (true) or the connection ends or the hang guard passes (false).
bool receives(int fd, std::string_view part) {
    // The text read is local to the call: whatever arrived after `part` in the same read is lost
    // to a later call on this connection.
    std::string received;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[512];
    while (received.find(part) == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1)
            continue;
        const ssize_t size = recv(fd, buffer, sizeof buffer, 0);
        if (size <= 0)
            return false;
        received.append(buffer, std::size_t(size));
    }
    // Looks once more because the loop also ends at its deadline.
    return received.find(part) != std::string::npos;
}

TEST_F(LimitedServerTest, BoundsChunkedBodiesAndTheMemoryAValueTakes) {
    struct Case {
        const char* name;
        std::string body;
        bool chunked;
        const char* status;
    };
    std::string chunks;
    // 3e8 is 1000 in hexadecimal, so 80 chunks carry 80,000 bytes. Each chunk is far below the
    // bound of 65,536, which only their running total passes.
    for (int i = 0; i < 80; ++i)
        chunks += "3e8\r\n" + std::string(1000, ' ') + "\r\n";
    // Builds 30,720 zeros in 61,441 characters, which is within the body bound. At the 16 bytes
    // that an nlohmann value takes on 64-bit platforms, the array alone needs 480 KiB, more than
    // the budget of 256 KiB.
    std::string zeros = "[0";
    while (zeros.size() < 60 * 1024)
        zeros += ",0";
    zeros += "]";
    // The accepted case splits "[1]" over two chunks, so it passes only if they are joined before
    // parsing.
    const Case cases[] = {
        {"chunked past the bound", chunks + "0\r\n\r\n", true, "HTTP/1.1 413"},
        {"chunked within the bound", "2\r\n[1\r\n1\r\n]\r\n0\r\n\r\n", true, "HTTP/1.1 200"},
        {"a value eight times its text", zeros, false, "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string framing = c.chunked ? "Transfer-Encoding: chunked\r\n"
                                              : "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        // "Connection: close" has the server end the connection after its answer, so exchangeRaw
        // need not wait out its second of silence.
        const std::string received =
            exchangeRaw(server_->port(), "POST /json HTTP/1.1\r\n" + host_ + "Authorization: Bearer " +
                                             token + "\r\nConnection: close\r\n" + framing + "\r\n" + c.body);
        EXPECT_TRUE(received.starts_with(c.status)) << received.substr(0, 300);
    }
}

TEST_F(LimitedServerTest, SlowAndIdleClientsAreLetGoAndCannotStarveTheRest) {
    // A header that never ends, a body that never comes, a connection that says nothing.
    const std::string starts[] = {"GET /open HTTP/1.1\r\n" + host_,
                                  "POST /json HTTP/1.1\r\n" + host_ + "Authorization: Bearer " + token +
                                      "\r\nContent-Length: 100\r\n\r\n[",
                                  ""};
    std::vector<int> slow;
    for (const auto& start : starts) {
        const int fd = connectTo(server_->port());
        ASSERT_GE(fd, 0);
        if (!start.empty())
            ASSERT_EQ(send(fd, start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
        slow.push_back(fd);
    }
    // Sent while three slow connections stand against a cap of four, before their deadlines are
    // waited for.
    EXPECT_EQ(normalRequest(), 200);
    for (const int fd : slow) {
        std::string received;
        // The deadlines are 300 milliseconds and the hang guard is 20 seconds, so a slow machine
        // does not fail this. Any answer sent before the close is accepted.
        EXPECT_TRUE(closedByServer(fd, received)) << "a slow client kept its connection";
        close(fd);
    }
}

// Clients without the token declare the largest body the open route takes and send it a byte at a time:
// they hold what they sent, from memory of their own, and the token's holder is read in full.
TEST_F(LimitedServerTest, SlowBodiesWithoutTheTokenLeaveTheTokensHolderItsMemory) {
    std::vector<int> slow;
    // Two declared bodies of 65,536 bytes would leave 131,072 of the shared 262,144 if they were
    // reserved there. The token holder's body of 49,154 bytes needs three times its length,
    // 147,462, and would then be refused.
    for (int i = 0; i < 2; ++i) {
        const int fd = connectTo(server_->port());
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
        // The declared length equals the body bound, so it is not refused for its size. The Expect
        // header makes the server send an interim answer before any of the body.
        const std::string head =
            "POST /form HTTP/1.1\r\n" + host_ + "Expect: 100-continue\r\nContent-Length: 65536\r\n\r\n";
        ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
        // The header is read and the body is being waited for.
        ASSERT_TRUE(receives(fd, "HTTP/1.1 100"));
        ASSERT_EQ(send(fd, "x", 1, MSG_NOSIGNAL), 1);
    }
    // Three times its length to read: over half the memory all requests share.
    const std::string body = "\"" + std::string(48 * 1024, 'x') + "\"";
    const std::string received = exchangeRaw(
        server_->port(), "POST /json HTTP/1.1\r\n" + host_ + "Authorization: Bearer " + token +
                             "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body);
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200")) << received.substr(0, 300);
    for (const int fd : slow)
        close(fd);
}

// Twice as many connections as the cap without the token, each answered once (so that it holds its
// place), then idle or sending its next header slowly: the token's holder still gets in, each time.
TEST_F(LimitedServerTest, ConnectionsWithoutTheTokenCannotKeepTheTokensHolderOut) {
    // HTTP/1.1 keeps a connection open after its answer unless told otherwise, so each stranger
    // still has its connection once it has been answered.
    const std::string request = "GET /open HTTP/1.1\r\n" + host_ + "\r\n";
    const std::string slowStart = "GET /open HTTP/1.1\r\n" + host_;
    std::vector<int> strangers;
    for (int i = 0; i < 8; ++i) {
        const int fd = connectTo(server_->port());
        ASSERT_GE(fd, 0);
        strangers.push_back(fd);
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        // Matching the blank line together with the body waits for the whole answer, not just its
        // header.
        if (!receives(fd, "\r\n\r\nopen"))
            continue; // refused: the places were not yet the strangers' to give
        // Every other stranger leaves its second header unfinished, so both idle connections and
        // half-sent requests are among those competing for places.
        if (i % 2 == 0)
            ASSERT_EQ(send(fd, slowStart.data(), slowStart.size(), MSG_NOSIGNAL), ssize_t(slowStart.size()));
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(normalRequest(), 200) << i;
    for (const int fd : strangers)
        close(fd);
}

// Only when every connection is a token holder's is the one past the cap refused, at once.
TEST_F(LimitedServerTest, AConnectionPastTheCapOfTokenHoldersIsRefusedAtOnce) {
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        const int fd = connectTo(server_->port());
        ASSERT_GE(fd, 0);
        const std::string request =
            "GET /hold HTTP/1.1\r\n" + host_ + "Authorization: Bearer " + token + "\r\n\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        held.push_back(fd);
    }
    // A connected socket alone does not show that its token has been read. Only with all four
    // requests inside the handler is every place a token holder's.
    ASSERT_TRUE(test::eventually([&] { return holding_.load() == 4; }));
    const int fd = connectTo(server_->port());
    std::string received;
    // Nothing is sent on this connection, so the 503 has to come without the server waiting for a
    // request.
    EXPECT_TRUE(closedByServer(fd, received));
    EXPECT_TRUE(received.starts_with("HTTP/1.1 503")) << received;
    close(fd);
    // Raised before reading, since the held handlers answer only after it; each of the four must
    // still get its reply despite the refusal beside them.
    released_.raise();
    for (const int fd : held) {
        EXPECT_TRUE(receives(fd, "held"));
        close(fd);
    }
}

} // namespace
} // namespace kv::backend
