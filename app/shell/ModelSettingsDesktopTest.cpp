// The user's own model as a person sets it up in the real program. From the account badge's quick
// settings they open the settings sheet, go to its Model section, enter the loopback stub (playing an
// OpenAI-compatible server) with a model name and a key and save them, then type another key and press
// Test: the stub's scripted answer shows in the section, the sheet keeps its size and "Close" its place, the
// stub saw the typed key as the bearer and the model's name, and the saved key is still the one in the
// keyring, not in the settings file. With no model set up and no remote back end, a typed task gets the
// notice saying what to set up, and its button opens the sheet at the Model section; that user is new, signed
// in on the browser's own back end's page. Test tries the fields as typed without storing them, with a
// picture as tasks send screenshots, and says when the model refused the picture. On a desktop that runs no
// Secret Service, the account step and the age confirmation say before the sign-in that it will be kept for
// this session only (with a keyring they do not); Save says so and what to install, keeps the key for this
// session only when asked, Test uses it, and the sign-in holds while the program runs; the next start asks
// for the sign-in again. Screenshots go to the artefacts.

#include "app/account/SessionSignInNotice.h"
#include "app/account/views/ModelSettingsStore.h"
#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/FreshMachine.h"
#include "app/shell/testing/ProgramMachine.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "backend/model/ModelSettings.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"
#include "tests/support/RunProgram.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* modelAnswer = "Ready when you are, Ada.";
constexpr const char* modelKey = "sk-model-test-5150";
constexpr const char* storedKey = "sk-model-saved-2718";
constexpr const char* modelName = "stub-small-model";

// A header of a recorded request, whatever the case of its name.
std::string header(const json& request, const std::string& name) {
    // Held here: items() keeps a reference to the object it walks.
    const json headers = request.value("headers", json::object());
    for (const auto& [key, value] : headers.items()) {
        std::string lower = key;
        for (auto& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == name && value.is_string())
            return value.get<std::string>();
    }
    return {};
}

// Types text into the field found by its accessible name, replacing what it held.
void fill(AppDriver& app, const std::string& name, const std::string& text) {
    bool entered = false;
    for (int attempt = 0; attempt < 3 && !entered; ++attempt) {
        auto field = shown(app, "AXTextField", name);
        entered = field && app.clickToFocus(*field) && app.setText(*field, text);
    }
    ASSERT_TRUE(entered) << name << "\n" << app.describeTree();
}

// Opens Settings from the account badge's quick settings and shows its Model section.
void openModelSettings(AppDriver& app) {
    auto badge = shown(app, "AXStaticText", "A", 20s);
    ASSERT_TRUE(badge) << app.describeTree();
    ASSERT_TRUE(app.click(*badge));
    auto settings = shown(app, "AXButton", "Settings");
    ASSERT_TRUE(settings) << app.describeTree();
    ASSERT_TRUE(app.click(*settings));
    ASSERT_NE(app.process().waitForWindow("Settings", 15s), 0u);
    auto modelTab = shown(app, "AXRadioButton", "Model");
    ASSERT_TRUE(modelTab) << app.describeTree();
    ASSERT_TRUE(app.click(*modelTab));
}

// The chat completions this stub was asked, oldest first.
std::vector<json> askedCompletions(const StubServer& model) {
    std::vector<json> asked;
    for (const auto& seen : model.requests())
        if (seen.value("path", "") == "/model/v1/chat/completions")
            asked.push_back(seen);
    return asked;
}

constexpr const char* taskText = "Type Ada Lovelace into the name field and press Submit";

json completion(const std::string& content) {
    return chatCompletion(content, modelName);
}

json answerTo(const std::string& promptOpening, const std::string& answer) {
    json answering = route("POST", "/model/v1/chat/completions", {{{"json", completion(answer)}}});
    answering["body_contains"] = promptOpening;
    return answering;
}

// The model's answers: the planner's program for the task, the verifier's verdict, and a plain
// answer to anything else (Test's question).
json sessionModelRoutes() {
    const std::string program = "<explanation>\nI will type Ada Lovelace into the Name field and press "
                                "Submit.\n</explanation>\n```javascript\nclick(\"Name\");\ntype(\"Ada "
                                "Lovelace\");\nclick(\"Submit\");\n```";
    const std::string verdict = "<explanation>\nThe page welcomes Ada Lovelace.\n</explanation>\n<conclusion>"
                                "\nsuccess\n</conclusion>";
    return json{
        {"routes",
         json::array({answerTo("You are the agent of a web browser. The user asks", program),
                      answerTo("You check the work of a browser agent", verdict),
                      route("POST", "/model/v1/chat/completions", {{{"json", completion(modelAnswer)}}})})}};
}

// Whether this process runs in a desktop session without a Secret Service (scripts/with-desktop
// with KV_DESKTOP_KEYRING=none).
bool inSessionWithoutKeyring() {
    const char* keyring = std::getenv("KV_DESKTOP_KEYRING");
    return keyring && std::string(keyring) == "none";
}

// Runs this test again in a session of its own without a Secret Service, its output going to this
// test's; true when it passed there.
bool passesInSessionWithoutKeyring(const std::string& test) {
    const std::string withDesktop = (sourceDir() / "scripts" / "with-desktop").string();
    const std::string filter = "--gtest_filter=" + test;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<const char*> argv = {"env",
                                     "-u",
                                     "KV_DESKTOP_INNER",
                                     "KV_DESKTOP_KEYRING=none",
                                     withDesktop.c_str(),
                                     self.c_str(),
                                     filter.c_str(),
                                     nullptr};
    int status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                                  nullptr, nullptr, nullptr, nullptr, &status, &error);
    g_clear_error(&error);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

class ModelSettingsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(ModelSettingsDesktopTest, QuickSettingsOpenTheSheetWhoseTestAsksTheModelWithTheKeyAndName) {
    Machine machine(json{{"onboardingFinished", true}});
    machine.setExtraRoutes(
        json::array({route("POST", "/model/v1/chat/completions", {{{"json", completion(modelAnswer)}}})}));
    auto app = machine.start();

    // The badge shows the signed-in user's initial; its popover has the "Settings" row.
    auto badge = shown(*app, "AXStaticText", "A", 20s);
    ASSERT_TRUE(badge) << app->describeTree();
    ASSERT_TRUE(app->click(*badge));
    auto settings = shown(*app, "AXButton", "Settings");
    ASSERT_TRUE(settings) << app->describeTree();
    app->screenshot("model-quick-settings");
    ASSERT_TRUE(app->click(*settings));
    const unsigned long sheet = app->process().waitForWindow("Settings", 15s);
    ASSERT_NE(sheet, 0u);
    ASSERT_TRUE(shown(*app, "AXStaticText", "User Profile")) << "the sheet opens at the account";

    auto modelTab = shown(*app, "AXRadioButton", "Model");
    ASSERT_TRUE(modelTab) << app->describeTree();
    ASSERT_TRUE(app->click(*modelTab));
    ASSERT_NO_FATAL_FAILURE(fill(*app, "Endpoint URL", machine.stub.url("/model/v1")));
    ASSERT_NO_FATAL_FAILURE(fill(*app, "Model name", modelName));
    ASSERT_NO_FATAL_FAILURE(fill(*app, "API key", storedKey));
    auto save = shown(*app, "AXButton", "Save");
    ASSERT_TRUE(save) << app->describeTree();
    ASSERT_TRUE(app->click(*save));
    ASSERT_TRUE(shown(*app, "AXStaticText", kv::app::modelSettingsSavedText, 15s)) << app->describeTree();

    // A key typed only to try it: Test asks with it and keeps nothing.
    ASSERT_NO_FATAL_FAILURE(fill(*app, "API key", modelKey));
    auto test = shown(*app, "AXButton", "Test");
    ASSERT_TRUE(test) << app->describeTree();
    const auto sheetBefore = x11WindowFrame(sheet);
    const auto closeBefore = shown(*app, "AXButton", "Close");
    ASSERT_TRUE(sheetBefore && closeBefore) << app->describeTree();
    ASSERT_TRUE(app->click(*test));

    EXPECT_TRUE(shown(*app, "AXStaticText", modelAnswer, 30s)) << app->describeTree();
    // The answer shows inside the sheet, which keeps its size, with "Close" where it was.
    const auto sheetAfter = x11WindowFrame(sheet);
    const auto closeAfter = shown(*app, "AXButton", "Close");
    ASSERT_TRUE(sheetAfter && closeAfter) << app->describeTree();
    EXPECT_EQ(std::pair(sheetAfter->width, sheetAfter->height),
              std::pair(sheetBefore->width, sheetBefore->height));
    EXPECT_EQ(closeAfter->frame.minY(), closeBefore->frame.minY()) << "Close moved";
    EXPECT_TRUE(shown(
        *app, "AXStaticText",
        "The model answered (" + std::string(modelName) + " at " + machine.stub.url("/model/v1") + "):", 0s))
        << app->describeTree();
    app->screenshot("model-settings-tested");
    const auto requests = machine.stub.requests();
    std::vector<json> asked;
    for (const auto& seen : requests)
        if (seen.value("path", "") == "/model/v1/chat/completions")
            asked.push_back(seen);
    ASSERT_EQ(asked.size(), 1u) << json(requests).dump();
    EXPECT_EQ(header(asked[0], "authorization"), std::string("Bearer ") + modelKey);
    EXPECT_EQ(asked[0]["json"].value("model", ""), modelName);
    EXPECT_NE(asked[0]["json"].dump().find("image_url"), std::string::npos) << "the question shows a picture";

    const std::string settingsFile = test::fileText(machine.dir / "settings.json");
    EXPECT_EQ(settingsFile.find(storedKey), std::string::npos) << "the key stays out of the settings file";
    EXPECT_EQ(settingsFile.find(modelKey), std::string::npos);
    const auto stored = json::parse(settingsFile, nullptr, false);
    EXPECT_EQ(stored.value(backend::modelEndpointKey, ""), machine.stub.url("/model/v1")) << settingsFile;
    EXPECT_EQ(stored.value(backend::modelNameKey, ""), modelName);
    const auto lookup = (binaryDir() / "tests" / "tools" / "secret_lookup" / "kv-secret-lookup").string();
    EXPECT_TRUE(runProgram({lookup, backend::modelApiKeyAccount, storedKey}))
        << "the saved key is in the keyring, not the one only tried";
}

TEST_F(ModelSettingsDesktopTest, TestSaysWhenTheModelTakesNoImagesAndTriesTheTypedFieldsWithoutSavingThem) {
    Machine machine(json{{"onboardingFinished", true}});
    // A server for a text-only model: a question with a picture is a bad request.
    json refusesPictures =
        route("POST", "/model/v1/chat/completions",
              {{{"status", 400},
                {"json", {{"error", {{"message", "image input is not supported by this model"}}}}}}});
    refusesPictures["body_contains"] = "image_url";
    machine.setExtraRoutes(json::array({refusesPictures, route("POST", "/model/v1/chat/completions",
                                                               {{{"json", completion(modelAnswer)}}})}));
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(openModelSettings(*app));
    ASSERT_NO_FATAL_FAILURE(fill(*app, "Endpoint URL", machine.stub.url("/model/v1")));
    ASSERT_NO_FATAL_FAILURE(fill(*app, "Model name", modelName));
    auto test = shown(*app, "AXButton", "Test");
    ASSERT_TRUE(test) << app->describeTree();
    ASSERT_TRUE(app->click(*test));

    EXPECT_TRUE(shown(*app, "AXStaticText",
                      "The model answered (" + std::string(modelName) + " at " +
                          machine.stub.url("/model/v1") +
                          "), but it did not accept an image: tasks send screenshots of the page, so choose "
                          "a model that reads images.",
                      30s))
        << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", modelAnswer, 0s)) << app->describeTree();
    app->screenshot("model-settings-text-only-model");
    const auto asked = askedCompletions(machine.stub);
    ASSERT_EQ(asked.size(), 2u) << "the picture, then the words alone";
    EXPECT_NE(asked[0]["json"].dump().find("image_url"), std::string::npos);
    EXPECT_EQ(asked[1]["json"].dump().find("image_url"), std::string::npos);
    const auto stored = json::parse(test::fileText(machine.dir / "settings.json"), nullptr, false);
    EXPECT_FALSE(stored.contains(backend::modelEndpointKey)) << "Test saved the endpoint: " << stored.dump();
}

TEST_F(ModelSettingsDesktopTest, ATaskWithoutAModelGetsTheNoticeWhoseButtonOpensTheModelSection) {
    // A new user with nothing configured: the browser's own back end, its local sign-in.
    FreshMachine machine;
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));

    ASSERT_NO_FATAL_FAILURE(sendTask(*app, taskText));
    EXPECT_TRUE(shown(*app, "AXStaticText", backend::noModelMessage, 15s)) << app->describeTree();
    auto open = shown(*app, "AXButton", "Open Model Settings");
    ASSERT_TRUE(open) << app->describeTree();
    app->screenshot("model-notice");
    EXPECT_FALSE(shown(*app, "AXStaticText", "Oops.", 0ms));
    EXPECT_FALSE(
        shown(*app, "AXStaticText", "Sorry I cannot complete this task. Please try again later.", 0ms));

    ASSERT_TRUE(app->click(*open));
    ASSERT_NE(app->process().waitForWindow("Settings", 15s), 0u);
    EXPECT_TRUE(shown(*app, "AXTextField", "Endpoint URL")) << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXStaticText", "User Profile", 0ms)) << "the account section stays behind";
    app->screenshot("model-notice-opened-settings");
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

TEST_F(ModelSettingsDesktopTest, WithoutAKeyringTheKeyAndTheSignInAreKeptForTheSessionOnly) {
    if (!inSessionWithoutKeyring()) {
        EXPECT_TRUE(passesInSessionWithoutKeyring(
            "ModelSettingsDesktopTest.WithoutAKeyringTheKeyAndTheSignInAreKeptForTheSessionOnly"));
        return;
    }
    StubServer model(StubServer::Options{.scenario = sessionModelRoutes(),
                                         .staticDir = sourceDir() / "tests" / "fixtures" / "pages"});
    FreshMachine machine;
    // The desktop's own Secret Service, which this session does not run, instead of a keyring file.
    machine.environment = {{"SECRET_BACKEND", "service"}};
    ASSERT_TRUE(setAccessibilitySwitch(true));
    {
        auto app = machine.start();
        ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
        ASSERT_NO_FATAL_FAILURE(openModelSettings(*app));
        ASSERT_NO_FATAL_FAILURE(fill(*app, "Endpoint URL", model.url("/model/v1")));
        ASSERT_NO_FATAL_FAILURE(fill(*app, "Model name", modelName));
        ASSERT_NO_FATAL_FAILURE(fill(*app, "API key", modelKey));
        auto save = shown(*app, "AXButton", "Save");
        ASSERT_TRUE(save) << app->describeTree();
        ASSERT_TRUE(app->click(*save));

        // The notice names what to install and offers the session.
        auto keep = shown(*app, "AXButton", "Keep for this session only", 15s);
        ASSERT_TRUE(keep) << app->describeTree();
        EXPECT_TRUE(shown(*app, "AXStaticText",
                          "Not saved: no keyring is running to keep the key (the secret service is not "
                          "available). Install gnome-keyring (or another Secret Service provider) and log in "
                          "to the desktop again. Nothing was changed.",
                          0s));
        EXPECT_TRUE(askedCompletions(model).empty()) << "nothing is asked with a key that was not kept";
        app->screenshot("no-keyring-notice");
        ASSERT_TRUE(app->click(*keep));
        // The key was kept: Test asks with it although its field is empty now.
        ASSERT_TRUE(shown(*app, "AXStaticText",
                          "Saved. The key is kept for this session only: no keyring is running, so Kevolta "
                          "forgets it when it closes. Install gnome-keyring to keep it. The next task uses "
                          "this model.",
                          15s))
            << app->describeTree();
        auto test = shown(*app, "AXButton", "Test");
        ASSERT_TRUE(test) << app->describeTree();
        ASSERT_TRUE(app->click(*test));
        EXPECT_TRUE(shown(*app, "AXStaticText", modelAnswer, 30s)) << app->describeTree();
        app->screenshot("no-keyring-session-key-tested");
        auto asked = askedCompletions(model);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(header(asked[0], "authorization"), std::string("Bearer ") + modelKey);
        const std::string settingsFile = test::fileText(machine.dir / "settings.json");
        EXPECT_EQ(settingsFile.find(modelKey), std::string::npos) << "the key is in no file";
        EXPECT_EQ(test::fileText(machine.dir / "secrets.keyring").find(modelKey), std::string::npos);

        // The sign-in still holds once the sheet is closed: the sheet's "Close", a window after the
        // browser's own (whose "Close" ends the window).
        const auto closes = app->findAll("AXButton", "Close", Presence::onScreen);
        ASSERT_GE(closes.size(), 2u) << app->describeTree();
        ASSERT_TRUE(app->click(closes.back()));
        ASSERT_TRUE(eventually(
            [&] { return app->findAll("AXButton", "Close", Presence::onScreen).size() == 1; }, 10s, 100ms));
        EXPECT_TRUE(shown(*app, "AXStaticText", "A", 5s)) << "still signed in: " << app->describeTree();
        EXPECT_FALSE(shown(*app, "AXCheckBox", "I am over 18 years old", 0ms));

        // A task typed in the chat is planned by the model with the session's key and done on the page.
        ASSERT_NO_FATAL_FAILURE(openAddress(*app, model.url("/pages/name-form.html")));
        ASSERT_TRUE(shown(*app, "AXStaticText", "Guest Book", 15s)) << app->describeTree();
        ASSERT_NO_FATAL_FAILURE(sendTask(*app, taskText));
        EXPECT_TRUE(app->findPageText("Welcome, Ada Lovelace", 60s))
            << "the form was not submitted with the name: " << app->describeTree();
        EXPECT_TRUE(sessionResult(*app, taskText, 60s)) << "the task's session did not end";
        app->screenshot("no-keyring-session-key-task-done");
        const auto planned = askedCompletions(model);
        ASSERT_GT(planned.size(), 1u) << "the task asked the model nothing";
        for (const auto& seen : planned)
            EXPECT_EQ(header(seen, "authorization"), std::string("Bearer ") + modelKey) << seen.dump();
    }
    // Nothing kept it across starts: the next start asks for the sign-in again, and says so beforehand.
    auto again = machine.start();
    EXPECT_TRUE(shown(*again, "AXCheckBox", "I am over 18 years old", 30s)) << again->describeTree();
    EXPECT_TRUE(shown(*again, "AXStaticText", kv::app::SessionSignInNotice::text, 15s))
        << again->describeTree();
    again->screenshot("no-keyring-age-confirm-notice");
}

TEST_F(ModelSettingsDesktopTest, TheAccountStepSaysBeforeTheSignInWhenNoKeyringWillKeepIt) {
    FreshMachine machine;
    // The desktop's own Secret Service: the session's keyring, or none.
    machine.environment = {{"SECRET_BACKEND", "service"}};
    auto app = machine.start();
    auto getStarted = shown(*app, "AXButton", "Get Started", 20s);
    ASSERT_TRUE(getStarted) << app->describeTree();
    ASSERT_TRUE(app->click(*getStarted));
    ASSERT_TRUE(shown(*app, "AXButton", "Continue to sign-in", 20s)) << app->describeTree();
    if (!inSessionWithoutKeyring()) {
        EXPECT_FALSE(shown(*app, "AXStaticText", kv::app::SessionSignInNotice::text, 3s))
            << "a keyring runs: " << app->describeTree();
        app->screenshot("account-step-with-keyring");
        EXPECT_TRUE(passesInSessionWithoutKeyring(
            "ModelSettingsDesktopTest.TheAccountStepSaysBeforeTheSignInWhenNoKeyringWillKeepIt"));
        return;
    }
    EXPECT_TRUE(shown(*app, "AXStaticText", kv::app::SessionSignInNotice::text, 15s)) << app->describeTree();
    app->screenshot("account-step-without-keyring");
}

} // namespace
} // namespace kv::test
