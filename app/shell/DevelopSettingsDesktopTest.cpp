// The developer settings as an internal user meets them in the real program: Alt+S opens one
// "Development Settings" window and a second Alt+S brings the same one forward; "Always use
// osController" turns "Allow foreground control" on and makes it insensitive; a key typed into the
// OpenAI field lands in the keyring, not in the settings file; after "Staging" a task sent from the
// new-tab page reaches the staging back end. Screenshots of the window go to the artefacts.

#include "app/shell/testing/ProgramMachine.h"
#include "platform/input/Keysym.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keysym;

nlohmann::json settingsFile(const Machine& machine) {
    return nlohmann::json::parse(test::fileText(machine.dir / "settings.json"), nullptr, false);
}

// The paths of the requests that reached the staging back end.
std::vector<std::string> stagingRequests(const Machine& machine) {
    std::vector<std::string> paths;
    for (const auto& seen : machine.stub.requests())
        if (const std::string path = seen.value("path", ""); path.starts_with("/staging-server/"))
            paths.push_back(path);
    return paths;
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
    Machine machine(nlohmann::json{{"onboardingFinished", true}});
    machine.configuration = {{"app.auth.internalUserEmails", "ada@example.org"},
                             {"app.server.stagingURL", machine.stub.url("/staging-server")},
                             {"app.server.stagingToken", "stub-staging-token"}};
    auto app = machine.start();
    ASSERT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"internal", true}}, 30s));

    ASSERT_TRUE(app->press('s', {keys::Alt_L}));
    const unsigned long window = app->process().waitForWindow("Development Settings", 15s);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(app->press('s', {keys::Alt_L}));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "develop-settings-presented"}}));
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
        << test::fileText(machine.dir / "settings.json");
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
    ASSERT_TRUE(staging) << app->describeTree();
    ASSERT_TRUE(app->click(*staging));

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
    EXPECT_EQ(test::fileText(machine.dir / "settings.json").find("sk-typed-openai-7"), std::string::npos)
        << "the key stays out of the settings file";
    saveWindowImage(window, "development-settings-keys");

    // The window closes as the window manager closes any; the new-tab page's task goes to staging.
    EXPECT_TRUE(stagingRequests(machine).empty());
    ASSERT_TRUE(app->press(keys::F1 + 3, {keys::Alt_L}));
    const auto chip = shown(*app, "AXButton", "Compare phone prices", 15s);
    ASSERT_TRUE(chip) << app->describeTree();
    ASSERT_TRUE(app->click(*chip));
    EXPECT_TRUE(eventually([&] { return !stagingRequests(machine).empty(); }, 15s))
        << nlohmann::json(machine.stub.requests()).dump();
}

} // namespace
} // namespace kv::test
