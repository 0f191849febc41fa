// kv-backend as a user runs it: on a private data folder it says where it listens on its first line
// and where its bearer token is on its second, never the token; the token file is the user's only and
// stays the same across restarts, as does the install's signing key; every route, the sign-in page
// too, answers only the token's holder, and only when it names the server by its address; SIGTERM ends it
// cleanly. Against slow, huge and endless requests it stays within its memory and keeps answering,
// keeps no field longer than its route can need, and hands lists out in pages.

#include "backend/store/Store.h"
#include "llm/net/HttpClient.h"
#include "tests/support/BackendProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

namespace kv::backend {
namespace {

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long get(const std::string& url, const std::optional<std::string>& token,
         std::vector<std::pair<std::string, std::string>> headers = {}) {
    llm::net::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    if (token)
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    auto reply = llm::net::performHttp(request);
    return reply ? reply->status : -1;
}

TEST(KvBackendTest, SaysWhereItListensKeepsItsTokenPrivateAndAnswersTheTokensHolder) {
    test::TempDir dir;
    const auto data = dir / "shared";
    std::string baseURL;
    std::string keysFile;
    {
        test::BackendProgram backend({"--listen", "127.0.0.1", "--data", data.string()});
        const std::string first = backend.line();
        const std::string prefix = "listening on http://127.0.0.1:";
        ASSERT_TRUE(first.starts_with(prefix)) << first;
        baseURL = first.substr(std::string("listening on ").size());
        EXPECT_EQ(backend.line(), "bearer token in " + (data / "backend-token").string());
        keysFile = backend.line();
        EXPECT_EQ(keysFile, "token keys in " + (data / "token-keys.json").string());

        struct stat info {};
        ASSERT_EQ(::stat((data / "backend-token").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::string token = contentOf(data / "backend-token");
        ASSERT_GE(token.size(), 43u);

        EXPECT_EQ(get(baseURL + "/v1/health", std::nullopt), 401);
        EXPECT_EQ(get(baseURL + "/v1/health", token), 200);
        EXPECT_EQ(get(baseURL + "/v1/user/local-1", std::nullopt), 401);
        EXPECT_EQ(get(baseURL + "/v1/user/local-1", "not-" + token), 401);
        EXPECT_NE(get(baseURL + "/v1/user/local-1", token), 401);
        // The browser's sign-in window sends the token with the page's address; no one else opens it.
        EXPECT_EQ(get(baseURL + "/web-sign-in?switchAccount=true", std::nullopt), 401);
        EXPECT_EQ(get(baseURL + "/web-sign-in?switchAccount=true", token), 200);
        // Its browsers name it by the address it listens on; a page's name for it, or a page, is refused.
        const std::string port = baseURL.substr(baseURL.rfind(':') + 1);
        EXPECT_EQ(get(baseURL + "/v1/health", token, {{"Host", "localhost:" + port}}), 200);
        EXPECT_EQ(get(baseURL + "/v1/health", token, {{"Host", "rebound.example:" + port}}), 403);
        EXPECT_EQ(get(baseURL + "/web-sign-in", std::nullopt, {{"Host", "rebound.example:" + port}}), 403);
        EXPECT_EQ(get(baseURL + "/v1/health", token, {{"Origin", "https://page.example"}}), 403);

        EXPECT_EQ(backend.terminate(), 0);
        EXPECT_EQ(backend.remaining().find(token), std::string::npos);
    }
    // A restart on the same folder, on a port the user chose: the same token and the same key.
    const std::string token = contentOf(data / "backend-token");
    const std::string keys = contentOf(data / "token-keys.json");
    const auto port = baseURL.substr(baseURL.rfind(':') + 1);
    test::BackendProgram again({"--listen", "127.0.0.1:" + port, "--data", data.string()});
    EXPECT_EQ(again.line(), "listening on " + baseURL);
    EXPECT_EQ(contentOf(data / "backend-token"), token);
    EXPECT_EQ(contentOf(data / "token-keys.json"), keys);
    EXPECT_EQ(get(baseURL + "/v1/user/local-1", std::nullopt), 401);
}

TEST(KvBackendTest, RefusesArgumentsItCannotUse) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--listen"}, {"--listen", "127.0.0.1:99999"}, {"--listen", "[::1"}, {"--port", "1"}}) {
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
        test::BackendProgram backend(arguments);
        EXPECT_EQ(backend.line(), "");
        EXPECT_EQ(backend.terminate() >> 8, 2);
    }
}

llm::net::HttpResponse post(const test::RunningBackend& running, const std::string& path, std::string body) {
    llm::net::HttpRequest request;
    request.url = running.baseURL + path;
    request.headers = {{"Authorization", "Bearer " + running.token}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    auto reply = llm::net::performHttp(request);
    return reply ? *reply
                 : llm::net::HttpResponse{.status = -1, .contentType = {}, .body = reply.error().description};
}

int connectToBackend(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The process's peak resident memory, in MiB.
long backendPeakResidentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6)) / 1024;
    return -1;
}

TEST(KvBackendTest, RefusesAChunkedBodyPastItsRoutesBoundWhileItIsStillBeingSent) {
    test::TempDir dir;
    test::RunningBackend running(dir / "data");
    struct Case {
        const char* path;
        std::size_t bound;
    };
    // A profile's route and a route that takes screenshots, whose bound is the server's.
    for (const Case& c : {Case{"/v1/users", 16u << 10}, Case{"/staging/s3_annotator_service", 64u << 20}}) {
        SCOPED_TRACE(c.path);
        const int fd = connectToBackend(running.port);
        ASSERT_GE(fd, 0);
        const std::string head =
            std::string("POST ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(running.port) +
            "\r\nAuthorization: Bearer " + running.token + "\r\nTransfer-Encoding: chunked\r\n\r\n";
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        std::size_t sent = 0;
        std::string received;
        // Sends until the server answers or stops reading; it is never told where the body ends.
        while (sent < 4 * c.bound) {
            pollfd ready{.fd = fd, .events = POLLIN | POLLOUT, .revents = 0};
            ASSERT_GT(::poll(&ready, 1, 20000), 0) << "the server neither read nor answered";
            if (ready.revents & POLLIN)
                break;
            const ssize_t wrote = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote < 0 && errno != EAGAIN)
                break;
            sent += wrote > 0 ? std::size_t(wrote) : 0;
        }
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        char buffer[512];
        if (::poll(&ready, 1, 20000) > 0) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            received.assign(buffer, std::size_t(std::max<ssize_t>(got, 0)));
        }
        ::close(fd);
        EXPECT_TRUE(received.starts_with("HTTP/1.1 413")) << received;
        EXPECT_LT(sent, c.bound + (4u << 20));
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif

TEST(KvBackendTest, ParallelBodiesNearTheBoundKeepItWithinItsMemoryAndAnswered) {
    test::TempDir dir;
    test::RunningBackend running(dir / "data");
    // One long string, as a screenshot in base64 is, on a route that reads the body and refuses it.
    const std::string body = "{\"docId\":\"" + std::string(60u << 20, 'x') + "\"}";
    std::vector<std::future<long>> posts;
    for (int i = 0; i < 8; ++i)
        posts.push_back(std::async(std::launch::async, [&] {
            long status = 0;
            for (int round = 0; round < 2; ++round)
                status = std::max(status, post(running, "/staging/s3_annotator_service", body).status);
            return status;
        }));
    // Meanwhile an ordinary request is answered.
    EXPECT_EQ(get(running.baseURL + "/v1/health", running.token), 200);
    for (auto& posted : posts) {
        // Each was read and refused for its content (400), or told to come back (503).
        const long status = posted.get();
        EXPECT_TRUE(status == 400 || status == 503) << status;
    }
    // The address sanitizer's allocator keeps freed memory in quarantine and adds its shadow: its
    // resident size says nothing about the server's own.
    if (!underAddressSanitizer)
        EXPECT_LE(backendPeakResidentMiB(running.backend.pid()), 280);
    EXPECT_EQ(get(running.baseURL + "/v1/health", running.token), 200);
}

TEST(KvBackendTest, SlowHeadersAndIdleConnectionsDoNotStarveAnOrdinaryRequest) {
    test::TempDir dir;
    test::RunningBackend running(dir / "data");
    std::vector<int> slow;
    const std::string start =
        "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(running.port) + "\r\nX-Slow: ";
    for (int i = 0; i < 64; ++i) {
        const int fd = connectToBackend(running.port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
        slow.push_back(fd);
    }
    // As many idle ones as fit within the connections it serves at once.
    for (int i = 0; i < 60; ++i)
        if (const int fd = connectToBackend(running.port); fd >= 0)
            slow.push_back(fd);
    // The slow and idle ones keep a thread each, the ordinary request gets one of its own.
    EXPECT_EQ(get(running.baseURL + "/v1/health", running.token), 200);
    for (const int fd : slow)
        ::close(fd);
}

TEST(KvBackendTest, RefusesFieldsLongerThanTheRouteCanNeedAndKeepsNothingOfThem) {
    test::TempDir dir;
    test::RunningBackend running(dir / "data");
    using Json = nlohmann::json;
    struct Case {
        const char* name;
        const char* path;
        Json body;
        long status;
    };
    const Case cases[] = {
        {"a profile", "/v1/users", Json{{"id", "ada"}, {"displayName", "Ada"}, {"email", "ada@example.org"}},
         200},
        {"a name of 20 KiB", "/v1/users", Json{{"id", "bob"}, {"displayName", std::string(20 << 10, 'b')}},
         413},
        {"an event of 17 MiB", "/staging/system2_event",
         Json{{"session_id", "s-1"}, {"system2_data", std::string(17 << 20, 'e')}}, 413},
        {"knowledge of 2 MiB", "/knowledge/add_user_knowledge/ada",
         Json{{"user_knowledge", std::string(2 << 20, 'k')}}, 413},
        // Suggestions read their context from headers, never the body.
        {"a suggestion request", "/staging/recommendation", Json::object(), 200},
        {"a suggestion request with 64 KiB", "/staging/recommendation",
         Json{{"pageTitle", std::string(64 << 10, 't')}}, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post(running, c.path, c.body.dump()).status, c.status);
    }
    EXPECT_NE(get(running.baseURL + "/v1/user/ada", running.token), 404);
    EXPECT_EQ(get(running.baseURL + "/v1/user/bob", running.token), 404);
    const auto trajectory = post(running, "/staging/get_system2_trajectory", Json{{"doc_id", "s-1"}}.dump());
    EXPECT_EQ(trajectory.status, 404);
}

// What a client without the token can do to the sign-in form, the one route that takes a body from
// anyone: declare the largest body the server takes, and a sixth of it, and send a byte now and then.
// The form is refused past what it takes, and what such clients send comes from memory of their own:
// the token's holders are read as ever.
TEST(KvBackendTest, SlowBodiesWithoutTheTokenDoNotStopATokenHoldersPost) {
    test::TempDir dir;
    test::RunningBackend running(dir / "data");
    struct Slow {
        std::size_t declared;
        const char* status; // none: still being read
    };
    const Slow slowOnes[] = {{64u << 20, "HTTP/1.1 413"}, {(64u << 20) / 6, "HTTP/1.1 413"}, {16u << 10, ""}};
    std::vector<int> held;
    for (const auto& slow : slowOnes) {
        const int fd = connectToBackend(running.port);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        const std::string head =
            "POST /web-sign-in HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(running.port) +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(slow.declared) + "\r\n\r\nn";
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
        if (*slow.status) {
            char buffer[512];
            pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
            ASSERT_GT(::poll(&ready, 1, 20000), 0);
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            EXPECT_TRUE(std::string(buffer, std::size_t(std::max<ssize_t>(got, 0))).starts_with(slow.status));
        }
    }
    // Read whole and refused for its content: a field longer than the route keeps.
    for (int i = 0; i < 3; ++i) {
        const auto reply = post(running, "/staging/s3_annotator_service",
                                "{\"docId\":\"" + std::string(8u << 20, 'x') + "\"}");
        EXPECT_EQ(reply.status, 400) << reply.body;
    }
    for (const int fd : held)
        ::close(fd);
}

// Anyone on the machine may open connections whose header never ends (each held until its deadline),
// more than the server serves at once: the browser's own requests (its token, and its client's way with a
// busy reply) are still served, each time.
TEST(KvBackendTest, StrangersConnectionsDoNotStopTheTokenHoldersRequests) {
    test::TempDir dir;
    test::RunningBackend running(dir / "data");
    const std::string start =
        "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(running.port) + "\r\nX-Slow: ";
    std::vector<int> strangers;
    for (int i = 0; i < 300; ++i) {
        const int fd = connectToBackend(running.port);
        ASSERT_GE(fd, 0);
        (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        strangers.push_back(fd);
    }
    for (int i = 0; i < 10; ++i) {
        llm::net::HttpRequest request{.method = "GET", .url = running.baseURL + "/v1/health"};
        request.headers.emplace_back("Authorization", "Bearer " + running.token);
        request.busyRetry = {.attempts = 4, .firstDelay = std::chrono::milliseconds(100)};
        const auto reply = llm::net::performHttp(request);
        ASSERT_TRUE(reply) << reply.error().description;
        EXPECT_EQ(reply->status, 200) << i;
    }
    for (const int fd : strangers)
        ::close(fd);
}

// A data folder made earlier for everyone to read, with its database, images and keys: after a start the
// folder and every folder in it are the user's alone (0700), and every file in it (0600); what lies
// deeper is out of reach behind them.
TEST(KvBackendTest, ClosesADataFolderThatOthersCouldReadToThem) {
    test::TempDir dir;
    const auto data = dir / "data";
    {
        auto store = Store::open(data);
        ASSERT_TRUE(store) << store.error().message;
    }
    std::ofstream(data / Store::imageFolderName / "old.jpeg") << "image";
    std::ofstream(data / "token-keys.json") << "{}";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(data.c_str(), 0755);

    test::RunningBackend running(data);
    EXPECT_EQ(get(running.baseURL + "/v1/health", running.token), 200);
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 0777;
    };
    EXPECT_EQ(modeOf(data), 0700u);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u);
        files += entry.is_regular_file();
    }
    // The database, the keys, the token and the signing key at least.
    EXPECT_GE(files, 4u);
    EXPECT_EQ(modeOf(data / Store::imageFolderName), 0700u);
}

// A session of sixteen events of 16 MiB each: its trajectory is read one event at a time, never the
// whole session at once.
TEST(KvBackendTest, ReadsATrajectoryOfHugeEventsWithinItsMemory) {
    test::TempDir dir;
    const auto data = dir / "data";
    {
        auto store = Store::open(data);
        ASSERT_TRUE(store) << store.error().message;
        // The oldest carries the trajectory: every newer one is looked at first, half of them read whole
        // (a trajectory that is not a list), half passed over unread (no trajectory).
        for (int i = 0; i < 16; ++i) {
            nlohmann::json event = {{"system2_data", {{"query", "Press Go"}}}};
            if (i == 0)
                event["system2_data"]["trajectory"] = nlohmann::json::array(
                    {{{"action", "click(\"Go\")"}, {"explanation", std::string(16u << 20, 'e')}}});
            else
                event["system2_data"][i % 2 ? "trajectory" : "notes"] = std::string(16u << 20, 'n');
            ASSERT_TRUE((*store)->addEvent("system2_event", "s-huge", "ada", std::move(event)));
        }
    }
    test::RunningBackend running(data);
    const auto reply =
        post(running, "/staging/get_system2_trajectory", nlohmann::json{{"doc_id", "s-huge"}}.dump());
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    const auto body = nlohmann::json::parse(reply.body);
    EXPECT_EQ(body["trajectory"][0]["action"], "click(\"Go\")");
    EXPECT_EQ(body["trajectory"][0]["explanation"].get_ref<const std::string&>().size(), 16u << 20);
    if (!underAddressSanitizer)
        EXPECT_LE(backendPeakResidentMiB(running.backend.pid()), 300);
}

TEST(KvBackendTest, HandsSavedActionsOutInPages) {
    test::TempDir dir;
    const auto data = dir / "data";
    {
        auto store = Store::open(data);
        ASSERT_TRUE(store) << store.error().message;
        for (int i = 0; i < 5; ++i) {
            const std::string session = "session-" + std::to_string(i);
            ASSERT_TRUE((*store)->recordPlannedRun({session, "ada", "Task " + std::to_string(i), "stop();"}));
            ASSERT_TRUE((*store)->completeRun(session, "success", -1, RunOutcome::succeeded));
        }
    }
    test::RunningBackend running(data);
    using Json = nlohmann::json;
    const auto page = [&](Json body) -> std::pair<long, std::vector<std::string>> {
        body["user_id"] = "ada";
        const auto reply = post(running, "/queries/user/ada", body.dump());
        std::vector<std::string> ids;
        if (reply.status == 200)
            for (const auto& record : Json::parse(reply.body))
                ids.push_back(record["id"]);
        return {reply.status, ids};
    };
    const auto all = page(Json::object());
    ASSERT_EQ(all.first, 200);
    ASSERT_EQ(all.second.size(), 5u);
    std::vector<std::string> paged;
    for (int offset = 0; offset < 6; offset += 2) {
        const auto [status, ids] = page({{"limit", 2}, {"offset", offset}});
        ASSERT_EQ(status, 200);
        EXPECT_EQ(ids.size(), offset < 4 ? 2u : 1u);
        paged.insert(paged.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(paged, all.second);
    for (const Json& refused :
         {Json{{"limit", 0}}, Json{{"limit", 501}}, Json{{"offset", -1}}, Json{{"limit", "2"}}})
        EXPECT_EQ(page(refused).first, 400) << refused.dump();
}

TEST(KvBackendTest, ListsOnlyTheNewestExamplesThatFitItsBounds) {
    using Json = nlohmann::json;
    struct Case {
        const char* name;
        int stored;
        std::size_t codeBytes;
        std::size_t listed;
    };
    // At most 500 examples, and at most 8 MiB of their queries and code.
    for (const Case& c : {Case{"many small ones", 510, 16, 500}, Case{"a few of 1 MiB", 10, 1u << 20, 7}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        {
            auto store = Store::open(dir / "data");
            ASSERT_TRUE(store) << store.error().message;
            for (int i = 0; i < c.stored; ++i)
                ASSERT_TRUE((*store)->putExample("RAG_examples", "Query " + std::to_string(i),
                                                 std::string(c.codeBytes, 'c')));
        }
        test::RunningBackend running(dir / "data");
        const auto reply =
            post(running, "/staging/codeGen_test/example_rag", Json{{"type", "RAG_examples"}}.dump());
        ASSERT_EQ(reply.status, 200);
        const Json list = Json::parse(reply.body);
        ASSERT_EQ(list.size(), c.listed);
        // The newest, oldest first.
        EXPECT_EQ(list.front()["query"], "Query " + std::to_string(c.stored - int(c.listed)));
        EXPECT_EQ(list.back()["query"], "Query " + std::to_string(c.stored - 1));
    }
}

} // namespace
} // namespace kv::backend
