#pragma once
// Runs the loopback stub back end (tests/stub_backend) as a child process for one test: scripted replies,
// recorded requests, static test pages. The process is stopped when the object goes.
//
//   kv::test::StubServer stub;
//   stub.setScenario({{"routes", {{{"method", "POST"}, {"path", "/v1/chat/completions"},
//                                  {"replies", {{{"status", 429}, {"json", {{"error", "slow down"}}}}}}}}}});
//   ... point the code under test at stub.baseUrl() ...
//   EXPECT_EQ(stub.requests()[0]["json"]["model"], "m");
//
// Failures to start or to reach the server throw std::runtime_error, which fails the calling test.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::test {

class StubServer {
public:
    struct Options {
        nlohmann::json scenario;              // null: no routes yet
        std::filesystem::path staticDir;      // empty: no static pages
        std::string staticPrefix = "/pages/"; // where staticDir appears
        std::filesystem::path recordFile;     // empty: requests are kept in memory only
    };

    StubServer() : StubServer(Options{}) {}
    explicit StubServer(const Options& options);
    ~StubServer();
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const; // "http://127.0.0.1:PORT", no trailing slash
    std::string url(std::string_view path) const { return baseUrl() + std::string(path); }

    void setScenario(const nlohmann::json& scenario); // replaces routes and restarts their replies
    nlohmann::json requests() const;                  // every request so far, oldest first
    void reset();                                     // forgets requests, restarts every route's replies
    // Lets the replies scripted with {"hold": name} go, now and from then on.
    void release(std::string_view hold);
    // The holds' state: {name: {"waiting": n, "abandoned": n, "released": bool}} (tests/stub_backend).
    nlohmann::json holds() const;

private:
    void stop();

    pid_t pid_ = -1;
    int stdinPipe_ = -1; // the child exits when this closes, even if this process dies without cleanup
    int port_ = 0;
};

// The stub's program inside the build tree.
std::filesystem::path stubBackendProgram();

} // namespace kv::test
