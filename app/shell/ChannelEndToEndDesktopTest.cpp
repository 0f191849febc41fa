// A local client drives the real, signed-in program over the command channel: it opens tab T and
// sends it a query. The query reaches that tab (its chat shows it), the stub planner answers and the
// run finishes; the client hears the completion of its open and of its query, and another connection
// on the bus hears nothing of it. With agent recording on, the run leaves a movie of our window: HEVC
// in QuickTime, of even size, as long as the run; another program's window laid over ours during
// the run shows in none of its frames. A fast agent's program that opens a page and clicks in the
// client's tab sends the client the page's picture after each of the two actions.

#include "app/services/auth/KevoltaUser.h"
#include "app/services/auth/KeychainService.h"
#include "app/services/auth/testing/TokenSigner.h"
#include "app/services/dbus/NotificationChannel.h"
#include "app/services/dbus/testing/PrivateBus.h"
#include "app/shell/testing/ChannelClient.h"
#include "app/shell/testing/ProgramMachine.h"
#include "llm/Configuration.h"
#include "platform/core/Base64.h"
#include "platform/core/GObjectPtr.h"
#include "platform/core/GVariantPtr.h"
#include "platform/core/Image.h"
#include "platform/screen/WindowRecorder.h"
#include "platform/screen/X11ScreenCapture.h"
#include "platform/screen/movie/testing/RecordedMovie.h"
#include "platform/screen/testing/ColourWindow.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using app::testing::Listener;
using app::testing::postToChannel;
using app::testing::pumpUntil;
using app::testing::sessionConnection;
using platform::testing::ColourWindow;
namespace fs = std::filesystem;

// The stub back end of the run: the two-level planner answers after a pause (the run lasts long
// enough to measure its movie), the verifier agrees, the reports are accepted; and the sign-in is
// restored.
nlohmann::json backEndRoutes() {
    const auto route = [](const std::string& method, const std::string& path, nlohmann::json replies) {
        return nlohmann::json{{"method", method}, {"path", path}, {"replies", std::move(replies)}};
    };
    const std::string plan = "<explanation>\nThe Go button is pressed.\n</explanation>\n"
                             "```javascript\nreturn \"pressed\";\n```";
    const std::string verdict =
        "<conclusion>\nsuccess\n</conclusion>\n<explanation>\nThe task is done.\n</explanation>";
    const nlohmann::json ok = nlohmann::json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    return nlohmann::json::array(
        {route("POST", "/v2/planner",
               {{{"delay_ms", 3000}, {"json", {{"text", plan}, {"session_id", "plan-e"}}}}}),
         route("POST", "/v1/subtask_planner",
               {{{"json", {{"content", {{{"type", "text"}, {"text", verdict}}}}}}}}),
         route("POST", "/staging/update_run_status", ok), route("POST", "/staging/run_complete", ok),
         route("POST", "/staging/create_verification_annotation_doc",
               {{{"status", 200}, {"json", {{"docId", "annotation-doc-e"}}}}}),
         route("POST", "/default/s3_annotator_service", ok), route("POST", "/v1/users", {{{"status", 200}}}),
         route("GET", "/v1/user/user-9",
               {{{"json", {{"user-9", {{"ageConfirmed", true}, {"state", "active"}}}}}}})});
}

// Another program's window of one colour laid over the middle of ours, with points under it (its
// middle and near its corners) in our window's pixels, once the screen shows it there.
struct Cover {
    std::unique_ptr<ColourWindow> window;
    platform::Rect ours;
    std::vector<platform::Point> probes;
};

Cover coverMiddle(platform::WindowId ours, unsigned long rgb, platform::Rgba shown) {
    auto screen = platform::X11ScreenCapture::open();
    if (!screen)
        return {};
    const auto frame = screen->windowFrame(ours);
    if (!frame)
        return {};
    const int x = int(frame->midX()) - 80;
    const int y = int(frame->midY()) - 60;
    Cover cover{std::make_unique<ColourWindow>(x, y, 160, 120, rgb), *frame, {}};
    for (int attempt = 0; attempt < 100 && cover.probes.empty(); ++attempt) {
        const auto other = screen->windowFrame(cover.window->id());
        const auto pixel = other ? screen->capture({other->midX(), other->midY(), 1, 1})
                                 : std::expected<platform::Image, platform::CaptureError>();
        if (other && frame->contains(*other) && pixel && pixel->width() == 1 && pixel->pixel(0, 0) == shown) {
            const platform::Point middle{other->midX() - frame->minX(), other->midY() - frame->minY()};
            for (const auto [dx, dy] : {std::pair{0, 0}, {-70, -50}, {70, -50}, {-70, 50}, {70, 50}})
                cover.probes.push_back({middle.x + dx, middle.y + dy});
        } else {
            cover.window->moveTo(x, y);
            std::this_thread::sleep_for(20ms);
        }
    }
    return cover;
}

class ChannelEndToEndDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(ChannelEndToEndDesktopTest, AClientOpensATabAndSendsItAQuery) {
    // The person's keyring with a signed-in user, the stub back end and the settings file.
    TempDir dir;
    app::testing::TokenSigner signer{app::testing::TokenSigner::KeyType::rsa, "key-c"};
    app::testing::writePublicKeysFile(dir / "keys.json", {{signer.keyId(), signer.publicKeyPEM()}});
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"SECRET_BACKEND", "file"},
        {"SECRET_FILE_TEST_PATH", (dir / "secrets.keyring").string()},
        {"SECRET_FILE_TEST_PASSWORD", "test-only"}};
    for (const auto& [name, value] : secrets)
        ::setenv(name.c_str(), value.c_str(), 1);
    {
        app::LibsecretKeychainItems items;
        app::KeychainService keychain(std::string(app::KeychainService::bundleIdentifier), items);
        app::KevoltaUser::saveAccessToken(
            signer.sign(app::testing::userClaims("user-9", "ada@example.org", "Ada Lovelace")), keychain);
    }
    std::ofstream(dir / "settings.json") << nlohmann::json{
        {"onboardingFinished", true},
        {"showFullChat", false},
        {"use2LevelPlanner", true},
        {"recordAgentPerform", true}}.dump();
    StubServer stub;
    stub.setScenario({{"routes", backEndRoutes()}});

    AppDriverOptions options;
    options.program = binaryDir() / "app" / "kevolta";
    options.environment = secrets;
    const std::pair<const char*, std::string> entries[] = {
        {"app.server.productionURL", stub.baseUrl()},
        {"app.server.productionToken", "stub-production-token"},
        {"app.cloudFunctions.origin", stub.baseUrl()},
        {"app.cloudFunctions.token", "stub-functions-token"},
        {"app.auth.publicKeysFile", (dir / "keys.json").string()},
    };
    for (const auto& [key, value] : entries)
        options.environment.emplace_back(llm::environmentName(key), value);
    options.environment.emplace_back("KV_SETTINGS_FILE", (dir / "settings.json").string());
    // The movie goes into the program's runtime folder.
    options.environment.emplace_back("XDG_RUNTIME_DIR", dir.path().string());
    const fs::path movie = dir / "kevolta" / "kevolta_window_capture.mov";
    const std::string id = "com.kevolta.KevoltaBrowser.e" + std::to_string(getpid());
    options.environment.emplace_back("KV_APPLICATION_ID", id);
    options.readyTimeout = 60s;
    auto app = AppDriver::start(std::move(options));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 30s));

    auto client = sessionConnection();
    Listener heard(std::make_shared<app::NotificationChannel>(platform::retainGObject(client.get())));
    auto other = sessionConnection();
    Listener bystander(std::make_shared<app::NotificationChannel>(platform::retainGObject(other.get())));

    ASSERT_EQ(postToChannel(client.get(), id,
                            "{'command': <'open_tab'>, 'tab_id': <'T'>, 'request_id': <'open-1'>}"),
              "");
    ASSERT_TRUE(
        pumpUntil([&] { return !heard.named("com.kevolta.KevoltaBrowser.tab_completion.T").empty(); }, 20s));
    EXPECT_EQ(heard.named("com.kevolta.KevoltaBrowser.tab_completion.T")[0].userInfo.value("request_id", ""),
              "open-1");

    // Another program's window lies over the middle of ours for the whole run.
    const platform::Rgba green{0, 255, 0, 255};
    const Cover cover = coverMiddle(app->window(), 0x00ff00, green);
    ASSERT_FALSE(cover.probes.empty()) << "the other window does not lie over ours on screen";
    // The pointer, which the movie shows, away from the probes.
    ASSERT_TRUE(app->moveAway());

    const std::string query = "press the Go button";
    ASSERT_EQ(postToChannel(client.get(), id,
                            "{'command': <'query'>, 'tab_id': <'T'>, 'request_id': <'query-1'>, 'query': <'" +
                                query + "'>, 'max_steps': <uint32 30>}"),
              "");
    EXPECT_TRUE(app->find("AXStaticText", query, 20s, Presence::onScreen))
        << "the query in the opened tab's chat: " << app->describeTree();
    app->screenshot("query-in-opened-tab");

    // The run finishes: the client hears the completion of its query, and the run's recording, which
    // started and stopped with it, is saved.
    const auto completions = [&] { return heard.named("com.kevolta.KevoltaBrowser.tab_completion.T"); };
    ASSERT_TRUE(pumpUntil([&] { return completions().size() >= 2; }, 20s)) << "no completion of the query";
    EXPECT_EQ(completions()[1].userInfo.value("request_id", ""), "query-1");
    const auto recorder = [&](const std::string& state) {
        return app->process().eventsMatching({{"event", "recording"}, {"state", state}});
    };
    ASSERT_TRUE(pumpUntil([&] { return recorder("idle").size() == 1; }, 20s)) << "the movie was not saved";
    ASSERT_EQ(recorder("recording").size(), 1u) << "one recording for the run";
    ASSERT_EQ(recorder("finishing").size(), 1u);
    const double wallSeconds = double(recorder("finishing")[0]["monotonicMs"].get<std::int64_t>() -
                                      recorder("recording")[0]["monotonicMs"].get<std::int64_t>()) /
                               1000;
    EXPECT_GT(wallSeconds, 3) << "the recording lasts as long as the planner's pause at least";

    const auto facts = platform::testing::discoverMovie(movie);
    ASSERT_TRUE(facts) << "the discoverer cannot read the movie";
    EXPECT_TRUE(facts->quicktime && facts->h265) << facts->report;
    EXPECT_NEAR(facts->seconds, wallSeconds, wallSeconds * 0.1) << "the movie plays as long as it recorded";

    // Under the other window, every frame of the movie: never its green.
    const auto samples = platform::testing::sampleMovie(movie, cover.probes);
    EXPECT_EQ(samples.width, int(cover.ours.width()) & ~1) << "our window's width, made even";
    EXPECT_EQ(samples.height, int(cover.ours.height()) & ~1) << "our window's height, made even";
    // Frames in both halves of the run; how many a second a busy machine lets the recorder take is
    // measured in bench/recorder, not here.
    ASSERT_GE(samples.frames.size(), 4u);
    const auto text = [](platform::Rgba c) {
        return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
    };
    for (std::size_t i = 0; i < samples.frames.size(); ++i)
        for (std::size_t p = 0; p < cover.probes.size(); ++p) {
            const platform::Rgba c = samples.frames[i][p];
            EXPECT_FALSE(c.g > 180 && c.r < 80 && c.b < 80)
                << "frame " << i << " shows the other window at probe " << p << ": " << text(c);
            // Our blank page's light background lies there from the middle of the run on (the first
            // frames may still lack what was covered when the recording started: black).
            if (i >= samples.frames.size() / 2)
                EXPECT_TRUE(c.r > 200 && c.g > 200 && c.b > 200)
                    << "frame " << i << " at probe " << p << " shows " << text(c) << ", not our page";
        }

    EXPECT_TRUE(bystander.received().empty()) << "another connection hears nothing";
}

// The fast agent's back end: the planner's program opens the Go page and clicks Go, the verifier
// agrees, and the reports are accepted.
nlohmann::json fastAgentRoutes(const std::string& goPage) {
    const auto route = [](const std::string& path, nlohmann::json replies) {
        return nlohmann::json{{"method", "POST"}, {"path", path}, {"replies", std::move(replies)}};
    };
    const std::string program = "<request>\nClick Go\n</request>\n"
                                "<explanation>\nI open the page and click Go.\n</explanation>\n"
                                "```javascript\nopen(" +
                                nlohmann::json(goPage).dump() + ");\nclick(\"Go\");\n```";
    const std::string verdict = nlohmann::json{
        {"candidates",
         {{{"content",
            {{"parts",
              {{{"text", "<conclusion>\nsuccess\n</conclusion>\n<explanation>\nDone.\n</explanation>"}}}},
             {"role", "model"}}},
           {"finishReason",
            "STOP"}}}}}.dump();
    const nlohmann::json ok = nlohmann::json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    return nlohmann::json::array(
        {route("/v2/planner", {{{"json", {{"text", program}, {"session_id", "fast-1"}}}}}),
         route("/v1/subtask_planner", {{{"body", verdict}}}), route("/staging/update_run_status", ok),
         route("/staging/run_complete", ok),
         route("/staging/create_verification_annotation_doc",
               {{{"status", 200}, {"json", {{"docId", "annotation-doc-f"}}}}}),
         route("/default/s3_annotator_service", ok)});
}

TEST_F(ChannelEndToEndDesktopTest, EachActionInAClientsTabSendsTheClientThePagesPicture) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    machine.setExtraRoutes(fastAgentRoutes(machine.stub.url("/pages/go.html")));
    const std::string id = "com.kevolta.KevoltaBrowser.a" + std::to_string(getpid());
    machine.environment.emplace_back("KV_APPLICATION_ID", id);
    auto app = machine.start();

    auto client = sessionConnection();
    Listener heard(std::make_shared<app::NotificationChannel>(platform::retainGObject(client.get())));
    const auto completions = [&] { return heard.named("com.kevolta.KevoltaBrowser.tab_completion.A"); };
    ASSERT_EQ(postToChannel(client.get(), id,
                            "{'command': <'open_tab'>, 'tab_id': <'A'>, 'request_id': <'open-a'>}"),
              "");
    ASSERT_TRUE(pumpUntil([&] { return !completions().empty(); }, 20s)) << "the tab did not open";
    ASSERT_EQ(postToChannel(client.get(), id,
                            "{'command': <'query'>, 'tab_id': <'A'>, 'request_id': <'query-a'>, "
                            "'query': <'Click Go'>, 'max_steps': <uint32 30>}"),
              "");
    ASSERT_TRUE(
        app->process().waitForEvent({{"event", "loaded"}, {"uri", machine.stub.url("/pages/go.html")}}, 30s))
        << "the program did not open the page";
    ASSERT_TRUE(pumpUntil([&] { return !heard.named("com.kevolta.KevoltaBrowser.completed").empty(); }, 60s))
        << "the run did not complete";
    app->screenshot("client-tab-after-actions");

    // Before the run's completion: a picture after the open, one after the click, and the final one.
    std::vector<std::string> pictures;
    for (const auto& notification : heard.received()) {
        if (notification.name == "com.kevolta.KevoltaBrowser.completed")
            break;
        if (notification.name == "com.kevolta.KevoltaBrowser.response" &&
            notification.userInfo.contains("image"))
            pictures.push_back(notification.userInfo["image"].get<std::string>());
    }
    ASSERT_EQ(pictures.size(), 3u) << "pictures sent before the completion";
    for (const auto& picture : pictures) {
        const auto bytes = platform::base64Decode(picture);
        ASSERT_TRUE(bytes);
        const auto image = platform::Image::decode(*bytes);
        ASSERT_TRUE(image) << "a response's picture is no image";
        EXPECT_GT(image->width(), 0);
    }
}

} // namespace
} // namespace kv::test
