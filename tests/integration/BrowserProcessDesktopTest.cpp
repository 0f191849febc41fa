// The browser program as a process with children: keys given in its environment stay out of its web,
// network and D-Bus proxy processes, and a page that allocates without end loses its own process,
// not the machine and not the window.

#include "tests/support/Desktop.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const fakeKey = "sk-desktop-test-not-a-real-key-7f3a";

// Every process below root, with its command name.
std::map<pid_t, std::string> descendantsOf(pid_t root) {
    std::map<pid_t, std::pair<pid_t, std::string>> parents; // pid -> (ppid, comm)
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parents[pid_t(std::stol(line.substr(0, open)))] = {ppid, line.substr(open + 1, close - open - 1)};
    }
    std::map<pid_t, std::string> found;
    for (const auto& [pid, info] : parents)
        for (pid_t up = info.first; up > 1;) {
            if (up == root) {
                found[pid] = info.second;
                break;
            }
            auto it = parents.find(up);
            up = it == parents.end() ? 0 : it->second.first;
        }
    return found;
}

std::string environOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class BrowserProcess : public ::testing::Test {
protected:
    std::unique_ptr<FixtureProcess> start(const std::string& address,
                                          std::vector<std::pair<std::string, std::string>> environment) {
        environment.emplace_back("XDG_CONFIG_HOME", (home / "config").string());
        environment.emplace_back("XDG_DATA_HOME", (home / "data").string());
        environment.emplace_back("XDG_CACHE_HOME", (home / "cache").string());
        // An instance of its own on the session bus, apart from the tests running beside it.
        environment.emplace_back("KV_APPLICATION_ID",
                                 "com.kevolta.KevoltaBrowser.p" + std::to_string(getpid()) + "_" +
                                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        FixtureProcess::Options options;
        options.arguments = {address};
        options.environment = std::move(environment);
        return std::make_unique<FixtureProcess>(binaryDir() / "app" / "kevolta", std::move(options));
    }

    TempDir home;
};

TEST_F(BrowserProcess, KeysFromTheEnvironmentReachNoChildProcess) {
    KV_REQUIRE_DESKTOP();
    StubServer::Options stubOptions;
    stubOptions.staticDir = sourceDir() / "tests" / "fixtures" / "pages";
    StubServer stub(stubOptions);
    auto browser = start(stub.url("/pages/index.html"), {{"KV_LLM_GROQ_APIKEY", fakeKey}});

    const auto started = browser->waitForEvent({{"event", "started"}}, 20s);
    ASSERT_TRUE(started) << "the browser logged no start";
    EXPECT_EQ((*started)["secretVariablesHeld"], nlohmann::json::array({"KV_LLM_GROQ_APIKEY"}))
        << "the configuration holds the key";
    ASSERT_TRUE(browser->waitForEvent({{"event", "loaded"}}, 60s)) << "the page did not load";

    const auto children = descendantsOf(browser->pid());
    std::set<std::string> names;
    for (const auto& [pid, name] : children)
        names.insert(name);
    EXPECT_TRUE(names.contains("WebKitWebProces")) << ::testing::PrintToString(names);
    EXPECT_TRUE(names.contains("WebKitNetworkPr")) << ::testing::PrintToString(names);
    int read = 0;
    for (const auto& [pid, name] : children) {
        const std::string environ = environOf(pid);
        if (environ.empty())
            continue; // gone meanwhile
        ++read;
        EXPECT_EQ(environ.find(fakeKey), std::string::npos) << name << " (" << pid << ") has the key";
        EXPECT_EQ(environ.find("KV_LLM_GROQ_APIKEY"), std::string::npos) << name << " (" << pid << ")";
    }
    EXPECT_GE(read, 2);
    EXPECT_EQ(environOf(browser->pid()).find(fakeKey), std::string::npos)
        << "the browser's own environ shows the key";
    EXPECT_TRUE(browser->running());
}

TEST_F(BrowserProcess, APageThatAllocatesWithoutEndLosesItsProcessNotTheWindow) {
    KV_REQUIRE_DESKTOP();
    StubServer::Options stubOptions;
    stubOptions.staticDir = sourceDir() / "tests" / "fixtures" / "pages";
    StubServer stub(stubOptions);
    // A low limit through the setting keeps the test small.
    auto browser = start(stub.url("/pages/allocate-forever.html"), {{"KV_WEB_MEMORYLIMITMB", "300"}});

    // On a busy machine the page's arrays grow slowly and the web process is slow to see its size:
    // measured under load, the limit was met after 90 s. The deadline stays under the tier's time-out.
    const auto ended = browser->waitForEvent({{"event", "web-process-ended"}}, 150s);
    ASSERT_TRUE(ended) << "the page's process was not ended";
    EXPECT_EQ((*ended)["reason"], "memory-limit");
    EXPECT_TRUE(browser->running()) << "the browser itself ended";
    EXPECT_NE(browser->waitForWindow("Page stopped — Kevolta", 20s), 0ul) << "the window does not say so";
}

} // namespace
} // namespace kv::test
