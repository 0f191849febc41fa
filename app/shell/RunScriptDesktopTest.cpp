// The README's run command on a machine where the person signed in before: `scripts/run ADDRESS`
// without a display opens the browser in a session of its own, waits until the window has drawn the
// loaded page, saves a screenshot and prints its path. The screenshot shows the page itself: most of it is
// the fixture page's own colour.

#include "app/shell/testing/ColourShare.h"
#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Desktop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {
namespace {

struct Finished {
    int status = -1;
    std::string output;
};

Finished run(const std::vector<std::string>& arguments,
             const std::vector<std::pair<std::string, std::string>>& environment) {
    gchar** envp = g_get_environ();
    for (const auto& [name, value] : environment)
        envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    Finished finished;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &finished.status, &error)) {
        finished.output = error ? error->message : "did not start";
        g_clear_error(&error);
    } else {
        finished.output = std::string(out ? out : "") + (err ? err : "");
    }
    g_free(out);
    g_free(err);
    g_strfreev(envp);
    return finished;
}

TEST(RunScriptDesktopTest, TheScreenshotShowsTheAddressedPage) {
    KV_REQUIRE_DESKTOP();
    // Signed in and past the first screens; the chat fills the page area unless told otherwise.
    Machine machine(nlohmann::json{{"onboardingFinished", true}});
    const auto home = machine.dir / "home";
    auto environment = machine.programEnvironment();
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_DATA_HOME", home / ".local" / "share"},
        {"XDG_CACHE_HOME", home / ".cache"},
        {"XDG_STATE_HOME", home / ".local" / "state"},
    };
    for (const auto& [name, path] : folders) {
        std::filesystem::create_directories(path);
        environment.emplace_back(name, path.string());
    }
    const auto shot = artefactDir() / "run.png";
    std::filesystem::remove(shot);
    environment.emplace_back("KV_HEADLESS", "1");
    environment.emplace_back("KV_BUILD_DIR", binaryDir().string());
    environment.emplace_back("KV_SCREENSHOT", shot.string());

    const auto finished = run(
        {(sourceDir() / "scripts" / "run").string(), machine.stub.url("/pages/colour.html")}, environment);
    ASSERT_TRUE(g_spawn_check_wait_status(finished.status, nullptr)) << finished.output;
    EXPECT_NE(finished.output.find(shot.string()), std::string::npos) << finished.output;
    for (const char* problem : {"did not finish loading", "first screens", "did not draw the page"})
        EXPECT_EQ(finished.output.find(problem), std::string::npos) << finished.output;
    ASSERT_TRUE(std::filesystem::exists(shot)) << finished.output;
    // The page area takes most of the window; the sidebar and the frame take the rest.
    EXPECT_GT(shareOfColour(shot, colourPageTeal), 0.3) << "the screenshot " << shot << " shows no page";
}

} // namespace
} // namespace kv::test
