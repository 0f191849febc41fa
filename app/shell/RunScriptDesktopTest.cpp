// The README's run command on a machine where the person signed in before: `scripts/run ADDRESS`
// without a display opens the browser in a session of its own, waits until the window's page has
// loaded, saves a screenshot and prints its path. The screenshot shows the page itself: most of it is
// the fixture page's own colour.

#include "app/shell/testing/ProgramMachine.h"
#include "platform/core/GObjectPtr.h"
#include "tests/support/Desktop.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// The share of the picture's pixels within a few steps of this colour.
double shareOfColour(const std::filesystem::path& png, unsigned char r, unsigned char g, unsigned char b) {
    GError* error = nullptr;
    platform::GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new_from_file(png.c_str(), &error));
    if (!image) {
        ADD_FAILURE() << "no picture in " << png << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return 0;
    }
    const int width = gdk_pixbuf_get_width(image.get());
    const int height = gdk_pixbuf_get_height(image.get());
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const int channels = gdk_pixbuf_get_n_channels(image.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
    const auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
    long matching = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            matching += near(p[0], r) && near(p[1], g) && near(p[2], b);
        }
    return width * height > 0 ? double(matching) / (double(width) * height) : 0;
}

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
    EXPECT_EQ(finished.output.find("did not finish loading"), std::string::npos) << finished.output;
    ASSERT_TRUE(std::filesystem::exists(shot)) << finished.output;
    // The page area takes most of the window; the sidebar and the frame take the rest.
    EXPECT_GT(shareOfColour(shot, 0x13, 0xa3, 0x8c), 0.3) << "the screenshot " << shot << " shows no page";
}

} // namespace
} // namespace kv::test
