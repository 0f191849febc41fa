/*
 * Checks performHttp's cancellation, its retries after a 503 and its connection error text against
 * a local stub server and a closed loopback port. Where a test has to cancel during a request, the
 * transfer runs on a second thread while the test thread waits for a sign of progress and then
 * cancels. No test sleeps for a fixed time: the stub's hour-long delays mean that a prompt end can
 * only come from the cancellation.
 */
#include "llm/net/HttpClient.h"

#include "tests/support/Eventually.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace kv::llm::net {
namespace {

using nlohmann::json;

// The second piece of the slow reply would come an hour later: a transfer that ends early can only
// have been cancelled.
constexpr int anHour = 3600 * 1000;

// One route stalls between two body pieces, the other before sending anything, so both the
// streaming and the waiting phase can be interrupted.
json slowRoutes() {
    return {
        {"routes",
         {{{"path", "/slow-body"},
           {"replies", {{{"chunks", {{{"data", "first"}}, {{"data", "second"}, {"delay_ms", anHour}}}}}}}},
          {{"path", "/slow-head"}, {"replies", {{{"delay_ms", anHour}, {"body", "late"}}}}}}}};
}

TEST(HttpClient, ACancelledTokenStopsASlowReplyMidWay) {
    kv::test::StubServer stub;
    stub.setScenario(slowRoutes());

    struct Case {
        const char* name;
        const char* path;
        bool cancelAfterFirstPiece; // else once the stub has the request, before any reply
    };
    const Case cases[] = {
        {"mid-body", "/slow-body", true},
        {"before the status line", "/slow-head", false},
    };
    for (const Case& c : cases) {
        // Each case waits for a request count of exactly 1, so requests of the case before must
        // not be counted.
        stub.reset();
        platform::CancellationSource source;
        std::promise<void> firstPiece;
        bool gotFirst = false;
        std::string received;
        auto onData = [&](long, std::string_view chunk) {
            received += chunk;
            // A promise can be set only once; a second piece would make set_value throw.
            if (!gotFirst) {
                gotFirst = true;
                firstPiece.set_value();
            }
            return true;
        };
        HttpRequest request{.method = "GET", .url = stub.url(c.path)};
        // launch::async is needed: a deferred call would not start before get(), and the waits
        // below would never end.
        auto transfer =
            std::async(std::launch::async, [&] { return performHttp(request, onData, source.token()); });
        if (c.cancelAfterFirstPiece)
            firstPiece.get_future().wait();
        else
            ASSERT_TRUE(kv::test::eventually([&] { return stub.requests().size() == 1; })) << c.name;
        source.cancel(); // from another thread than the transfer's
        auto result = transfer.get();
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind, TransportErrorKind::cancelled) << c.name;
        // Reading the string is free of races because get() has already waited for the transfer's
        // thread. "second" must not be in it.
        EXPECT_EQ(received, c.cancelAfterFirstPiece ? "first" : "") << c.name;
    }
}

// performHttp does not look at the token before it starts; the progress callback reports it during
// the transfer, without waiting for the late reply.
TEST(HttpClient, AnAlreadyCancelledTokenFailsAtOnce) {
    kv::test::StubServer stub;
    stub.setScenario(slowRoutes());
    platform::CancellationSource source;
    source.cancel();
    auto result =
        performHttp(HttpRequest{.method = "GET", .url = stub.url("/slow-head")}, {}, source.token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TransportErrorKind::cancelled);
}

// The stub's scenario: `path` answers `replies` in turn, the last one repeating.
json busyScenario(const json& replies) {
    // The library can turn a brace list of pairs that start with a string into an object, so the
    // list of one route is spelt out as an array.
    return {{"routes", json::array({{{"path", "/busy"}, {"replies", replies}}})}};
}

// A server that is busy answers 503 a moment; a request that may ask again gets the answer that follows,
// with the busy replies' bodies kept from its reader; one that may not, or has asked as often as it
// may, gets the 503.
TEST(HttpClient, ABusyReplyIsAskedAgainAsOftenAsTheRequestAllows) {
    kv::test::StubServer stub;
    const json busy = {{"status", 503}, {"body", "busy"}};
    stub.setScenario(busyScenario(json::array({busy, busy, {{"status", 200}, {"body", "done"}}})));
    struct Case {
        const char* name;
        int attempts;
        long status;
        const char* body;
        std::size_t requests;
    };
    // The third reply is the first 200. One retry makes two requests and ends on the second 503;
    // four retries stop after three requests, with two left unused.
    const Case cases[] = {
        {"no retries", 0, 503, "busy", 1},
        {"one retry", 1, 503, "busy", 2},
        {"enough retries", 4, 200, "done", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The replies have to start again from the first for each case. The first two cases use up
        // three, and the last case would otherwise meet the 200 at once.
        stub.reset();
        HttpRequest request{.method = "GET", .url = stub.url("/busy")};
        request.busyRetry = {.attempts = c.attempts, .firstDelay = std::chrono::milliseconds(1)};
        std::string streamed;
        auto result = performHttp(request, [&](long, std::string_view chunk) {
            streamed += chunk;
            return true;
        });
        // A final 503 is a response, not a transport error, so all three cases have a result.
        ASSERT_TRUE(result) << result.error().description;
        EXPECT_EQ(result->status, c.status);
        // Shows that held bodies stay out: one retry streams "busy" once, not twice, and the last
        // case streams "done" alone.
        EXPECT_EQ(streamed, c.body);
        EXPECT_EQ(stub.requests().size(), c.requests);
    }
}

TEST(HttpClient, TheWaitBeforeAskingABusyServerAgainEndsWithTheCancellation) {
    kv::test::StubServer stub;
    stub.setScenario(busyScenario(json::array({{{"status", 503}}})));
    platform::CancellationSource source;
    HttpRequest request{.method = "GET", .url = stub.url("/busy")};
    // With an hour before the first retry, the test can end soon only if the wait is cut short.
    request.busyRetry = {.attempts = 3, .firstDelay = std::chrono::milliseconds(anHour)};
    auto transfer = std::async(std::launch::async, [&] { return performHttp(request, {}, source.token()); });
    ASSERT_TRUE(kv::test::eventually([&] { return stub.requests().size() == 1; }));
    // This may land while the 503 is still arriving or during the wait after it; both must end as
    // cancelled.
    source.cancel();
    auto result = transfer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TransportErrorKind::cancelled);
}

// A loopback port nobody listens on: bound to learn a free number, then closed.
int closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which asks the system for a free one at bind; getsockname then reads back
    // which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is kept in network byte order and has to be turned round before it is printed in an
    // address.
    return ntohs(address.sin_port);
}

TEST(HttpClient, ARefusedConnectionNamesTheAddressThatRefused) {
    const std::string where = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    auto result = performHttp(HttpRequest{.method = "GET", .url = "http://" + where + "/v1/models?key=k"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TransportErrorKind::offline);
    const auto& text = result.error().description;
    EXPECT_NE(text.find("Could not connect to " + where), std::string::npos) << text;
    // The general offline text speaks of the Internet connection; for a refused connection
    // performOnce must have replaced it with the one naming the host and port.
    EXPECT_EQ(text.find("Internet"), std::string::npos) << text;
    EXPECT_EQ(text.find("key=k"), std::string::npos) << "the query stays out: " << text;
}

} // namespace
} // namespace kv::llm::net
