// The developer settings as an internal user meets them in the real program: Alt+S opens one
// "Development Settings" window and a second Alt+S brings the same one forward; "Always use osController"
// turns "Allow foreground control" on and makes it insensitive; leaving "Staging" for "Production" makes the
// back-end client choose its server again; a key typed into the OpenAI field lands in the keyring, not in the
// settings file. Screenshots of the window go to the artefacts.

#include "app/shell/testing/ProgramMachine.h"
#include "platform/input/Keysym.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keysym;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

nlohmann::json settingsFile(const Machine& machine) {
    return nlohmann::json::parse(readFile(machine.dir / "settings.json"), nullptr, false);
}

// How often the back-end client asked for the servers to choose from.
std::size_t serverChoices(const Machine& machine) {
    std::size_t count = 0;
    for (const auto& seen : machine.stub.requests())
        count += seen.value("path", "").ends_with("/v1/nearest_server");
    return count;
}

void saveWindowImage(unsigned long window, const std::string& name) {
    auto capture = platform::X11ScreenCapture::open();
    ASSERT_TRUE(capture);
    auto image = capture->captureWindow(window);
    ASSERT_TRUE(image);
    auto png = image->encodePng();
    ASSERT_TRUE(png);
    std::ofstream(artefactDir() / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

class DevelopSettingsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(DevelopSettingsDesktopTest, AnInternalUserKeepsAKeyInTheKeyringAndCouplesTheOsControllerSwitches) {
    // The saved actions load, after which the back-end client chooses its server.
    Machine machine(nlohmann::json{{"onboardingFinished", true}},
                    nlohmann::json::array({{{"method", "POST"},
                                            {"path", "/queries/user/user-9"},
                                            {"replies", {{{"json", nlohmann::json::array()}}}}}}));
    machine.configuration = {{"app.auth.internalUserEmails", "ada@example.org"},
                             {"app.server.stagingURL", machine.stub.url("/staging-server")},
                             {"app.server.stagingToken", "stub-staging-token"}};
    auto app = machine.start();
    ASSERT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"internal", true}}, 30s));
    ASSERT_TRUE(eventually([&] { return serverChoices(machine) >= 1; }, 20s));

    ASSERT_TRUE(app->press('s', {keys::Alt_L}));
    const unsigned long window = app->process().waitForWindow("Development Settings", 15s);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(app->press('s', {keys::Alt_L}));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "develop-settings-presented"}}, 15s));
    EXPECT_EQ(app->process().eventsMatching({{"event", "develop-settings-opened"}}).size(), 1u);

    const auto alwaysOs = shown(*app, "AXCheckBox", "Always use osController");
    const auto foreground = shown(*app, "AXCheckBox", "Allow foreground control");
    ASSERT_TRUE(alwaysOs && foreground) << app->describeTree();
    EXPECT_EQ(app->enabled(*foreground), true);
    ASSERT_TRUE(app->click(*alwaysOs));
    EXPECT_TRUE(eventually([&] { return app->enabled(*foreground) == false; }, 10s))
        << "Allow foreground control is insensitive";
    EXPECT_TRUE(eventually(
        [&] {
            const auto file = settingsFile(machine);
            return file.value("alwaysUseOsController", false) &&
                   file.value("adminAllowForegroundControl", false);
        },
        10s))
        << readFile(machine.dir / "settings.json");
    saveWindowImage(window, "development-settings");

    // The lower rows come into view as the keyboard focus moves down the form.
    const auto reach = [&](const char* role, const char* name) {
        for (int step = 0; step < 30; ++step) {
            if (auto found = shown(*app, role, name, 200ms))
                return found;
            if (!app->press(keys::Tab))
                break;
        }
        return std::optional<FoundWidget>();
    };
    const auto staging = reach("AXRadioButton", "Staging");
    const auto production = shown(*app, "AXRadioButton", "Production");
    ASSERT_TRUE(staging && production) << app->describeTree();
    const std::size_t picks = serverChoices(machine);
    ASSERT_TRUE(app->click(*staging));
    ASSERT_TRUE(app->click(*production));
    EXPECT_TRUE(eventually([&] { return serverChoices(machine) > picks; }, 10s))
        << "back in production the back-end client chooses its server again";

    const auto openAIKey = reach("AXTextField", "OpenAI API key");
    ASSERT_TRUE(openAIKey) << app->describeTree();
    ASSERT_TRUE(app->clickToFocus(*openAIKey));
    ASSERT_TRUE(app->type("sk-typed-openai-7"));
    const auto lookup = (binaryDir() / "tests" / "tools" / "secret_lookup" / "kv-secret-lookup").string();
    EXPECT_TRUE(eventually(
        [&] {
            return runProgram({lookup, "openAIKey", "sk-typed-openai-7"});
        },
        10s))
        << "the key is in the file-backed keyring";
    EXPECT_EQ(readFile(machine.dir / "settings.json").find("sk-typed-openai-7"), std::string::npos)
        << "the key stays out of the settings file";
    saveWindowImage(window, "development-settings-keys");
}

} // namespace
} // namespace kv::test
