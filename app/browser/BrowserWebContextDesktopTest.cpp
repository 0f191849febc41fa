// The browser's web context as the pages meet it: tabs and their web processes run on the browser's
// own context, sandboxed by bubblewrap, beside one network process; tracking prevention is on for
// that context; browsing data and caches go to folders only the user may enter; and the inspector is
// there only for a user with the developer tools.

#include "app/browser/BrowserWebContext.h"
#include "app/browser/KevoltaWebView.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

struct Process {
    int parent = 0;
    std::string name; // the kernel's short name (15 characters)
};

std::map<int, Process> processes() {
    std::map<int, Process> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        Process process;
        rest >> state >> process.parent;
        process.name = line.substr(open + 1, close - open - 1);
        found[std::stoi(pid)] = process;
    }
    return found;
}

// The processes named `name` that descend from this one, each with the names of the processes
// between (its ancestors below this process).
std::vector<std::vector<std::string>> descendantsNamed(const std::string& name) {
    const auto all = processes();
    std::vector<std::vector<std::string>> chains;
    for (const auto& [pid, process] : all) {
        if (!process.name.starts_with(name))
            continue;
        std::vector<std::string> between;
        for (int up = process.parent; up > 1; up = all.count(up) ? all.at(up).parent : 0) {
            if (up == ::getpid()) {
                chains.push_back(between);
                break;
            }
            between.push_back(all.count(up) ? all.at(up).name : "?");
        }
    }
    return chains;
}

bool onlyTheUserEnters(const char* folder) {
    struct stat info {};
    return folder && ::stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) == 0 &&
           info.st_uid == ::getuid();
}

TEST(BrowserWebContextDesktop, TabsRunSandboxedOnTheBrowsersContextWithPrivateDataAndNoInspector) {
    KV_REQUIRE_DESKTOP();
    desktop::startBrowserDesktop();
    kv::test::StubServer::Options stubOptions;
    stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
    kv::test::StubServer site(stubOptions);
    desktop::BrowserDesktopWindow window(std::make_shared<WebViewOptions>(), 800, 500);
    auto tab = window.browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*tab, site.url("/pages/index.html")));
    auto& view = static_cast<KevoltaWebView&>(tab->webView());
    EXPECT_EQ(
        desktop::callInPage(view, "localStorage.setItem('kept', 'x'); return localStorage.getItem('kept');"),
        "\"x\"");

    WebKitWebContext* context = webkit_web_view_get_context(view.webView());
    EXPECT_NE(context, webkit_web_context_get_default());
    EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(context));
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
    EXPECT_TRUE(webkit_website_data_manager_get_itp_enabled(data));
    EXPECT_FALSE(webkit_website_data_manager_is_ephemeral(data));
    EXPECT_TRUE(onlyTheUserEnters(webkit_website_data_manager_get_base_data_directory(data)));
    EXPECT_TRUE(onlyTheUserEnters(webkit_website_data_manager_get_base_cache_directory(data)));

    // The page's web process was started by bubblewrap; one network process serves every page.
    const auto webProcesses = descendantsNamed("WebKitWebProces");
    ASSERT_FALSE(webProcesses.empty());
    for (const auto& between : webProcesses)
        EXPECT_NE(std::find(between.begin(), between.end(), "bwrap"), between.end()) << "not sandboxed";
    EXPECT_EQ(descendantsNamed("WebKitNetworkPr").size(), 1u);

    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view.webView())));
    auto developerOptions = std::make_shared<WebViewOptions>();
    developerOptions->developerTools = [] { return true; };
    desktop::BrowserDesktopWindow developerWindow(developerOptions, 400, 300);
    auto developerTab = developerWindow.browser->createTab({});
    auto& developerView = static_cast<KevoltaWebView&>(developerTab->webView());
    EXPECT_TRUE(
        webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(developerView.webView())));
}

TEST(BrowserWebContextDesktop, DataFoldersOthersMayEnterAreClosedBeforeTheEngineWrites) {
    KV_REQUIRE_DESKTOP();
    desktop::startBrowserDesktop();
    kv::test::TempDir dir;
    const std::filesystem::path root = dir.path();
    const BrowserDataFolders folders{root / "data" / "browsing", root / "cache"};
    std::filesystem::create_directories(folders.cache);
    ::chmod(folders.cache.c_str(), 0755);
    {
        auto context = makeBrowserWebContext(WebProcessMemoryLimit{}, folders);
        WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context.get());
        EXPECT_FALSE(webkit_website_data_manager_is_ephemeral(data));
        EXPECT_TRUE(onlyTheUserEnters(folders.data.c_str()));
        EXPECT_TRUE(onlyTheUserEnters((root / "data").c_str()));
        EXPECT_TRUE(onlyTheUserEnters(folders.cache.c_str()));
    }
    // A file where the folder should be: nothing is written anywhere.
    std::filesystem::remove_all(folders.cache);
    std::ofstream(folders.cache) << "in the way";
    {
        auto context = makeBrowserWebContext(WebProcessMemoryLimit{}, folders);
        EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(
            webkit_web_context_get_website_data_manager(context.get())));
    }
}

} // namespace
} // namespace kv::app
