// kv-backend as a user runs it: on a private data folder it says where it listens on its first line
// and where its bearer token is on its second, never the token; the token file is the user's only and
// stays the same across restarts, as does the install's signing key; the sign-in page answers anyone
// who names the server by its address, every other route only the token's holder; SIGTERM ends it
// cleanly.

#include "llm/net/HttpClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace kv::backend {
namespace {

std::filesystem::path program() {
    return test::binaryDir() / "backend" / "kv-backend";
}

// The program as a child, its output read line by line.
class Backend {
public:
    explicit Backend(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program().string());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = out[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start " + program().string());
    }
    ~Backend() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    // The next line of output, waiting up to 20 s; empty at its end.
    std::string line() {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd ready{.fd = output_, .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 20000) <= 0)
                return {};
            char chunk[512];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            buffer_.append(chunk, std::size_t(got));
        }
    }

    // What it wrote after the lines read so far, once it has ended.
    std::string remaining() {
        char chunk[512];
        ssize_t got = 0;
        while ((got = ::read(output_, chunk, sizeof chunk)) > 0)
            buffer_.append(chunk, std::size_t(got));
        return std::exchange(buffer_, {});
    }

    // The exit status after SIGTERM.
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
};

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
        Backend backend({"--listen", "127.0.0.1", "--data", data.string()});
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
        EXPECT_EQ(get(baseURL + "/web-sign-in?switchAccount=true", std::nullopt), 200);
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
    Backend again({"--listen", "127.0.0.1:" + port, "--data", data.string()});
    EXPECT_EQ(again.line(), "listening on " + baseURL);
    EXPECT_EQ(contentOf(data / "backend-token"), token);
    EXPECT_EQ(contentOf(data / "token-keys.json"), keys);
    EXPECT_EQ(get(baseURL + "/v1/user/local-1", std::nullopt), 401);
}

TEST(KvBackendTest, RefusesArgumentsItCannotUse) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--listen"}, {"--listen", "127.0.0.1:99999"}, {"--listen", "[::1"}, {"--port", "1"}}) {
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
        Backend backend(arguments);
        EXPECT_EQ(backend.line(), "");
        EXPECT_EQ(backend.terminate() >> 8, 2);
    }
}

} // namespace
} // namespace kv::backend
