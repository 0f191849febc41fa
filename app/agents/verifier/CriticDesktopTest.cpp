// The verifier on a real tab: a loopback form page in a web view, read through the accessibility bus
// and captured from the screen, judged through the real back-end client on the loopback stub. The
// request carries the page's tree and address and the captioned current-state picture; the verdict
// comes back from a Gemini-shaped reply.

#include "app/agents/verifier/Critic.h"

#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/PageTreeText.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/core/Base64.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iostream>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::BrowserDesktopWindow;
using desktop::serveUntil;
using nlohmann::json;

// Runs the function on another thread while the calling thread stays in serveUntil, so work that
// needs the calling thread can go on. Once serveUntil returns, get() hands over the result or
// rethrows the function's exception. If the wait gave up first, get() still blocks until the
// function ends.
template <class F> auto offMain(F&& fn) {
    auto result = std::async(std::launch::async, std::forward<F>(fn));
    serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 120s);
    return result.get();
}

// Wraps the text as the single part of one candidate, with a finish reason and token counts, so
// the real client has a whole reply to parse.
std::string criticGeminiReply(const std::string& text) {
    return json{
        {"candidates",
         {{{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}}, {"finishReason", "STOP"}}}},
        {"usageMetadata", {{"promptTokenCount", 3}, {"candidatesTokenCount", 4}, {"totalTokenCount", 7}}},
        {"modelVersion", "gemini-2.0-flash"}}
        .dump();
}

// Sets up the chain the test needs: a stub that serves both the page and the planner route, a
// signed-in server client aimed at it, a window with one tab, and the accessibility backend that
// reads that tab.
class CriticDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the desktop pieces nothing is created and the pointers stay null. The test body
        // must therefore begin with the desktop check before it touches a member.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options stubOptions;
        // The pages are found under KV_SOURCE_DIR, or under the working directory when the
        // variable is unset.
        stubOptions.staticDir =
            std::filesystem::path(std::getenv("KV_SOURCE_DIR") ? std::getenv("KV_SOURCE_DIR") : ".") /
            "tests" / "fixtures" / "pages";
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        account.signIn("user-7", "dev@example.test");
        server = std::make_unique<KevoltaServer>(account.context(testing::stubConfiguration(*stub)));
        window = std::make_unique<BrowserDesktopWindow>(std::make_shared<WebViewOptions>(), 1000, 700);
        tab = window->browser->createTab({});
        pageUrl = stub->url("/pages/perception-form.html");
        ASSERT_TRUE(desktop::loadAndWait(*tab, pageUrl));
        auto ax = offMain([] { return platform::AtspiBackend::create(); });
        ASSERT_TRUE(ax) << static_cast<int>(ax.error());
        backend = std::shared_ptr<platform::AccessibilityBackend>(std::move(*ax));
        // The locator gets this process's id because the window under test belongs to the test
        // process itself.
        window->environment->webContentLocator = std::make_shared<WebContentLocator>(backend, ::getpid());
        window->environment->pageTreeText = writePageTreeText; // as the shell hands it down
        // The address settles a moment after the load; the tree reaches the bus on its own time.
        serveUntil([&] { return tab->url.get().has_value(); }, 5s);
        const auto start = std::chrono::steady_clock::now();
        // Polls every 200 ms for up to 30 s until the tree contains the text "Sign in". Running
        // out of time does not fail here; the later check of the request's tree would show it.
        offMain([&] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (std::chrono::steady_clock::now() < deadline) {
                auto tree = tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::off);
                if (tree && tree->find("Sign in") != std::string::npos)
                    return;
                std::this_thread::sleep_for(200ms);
            }
        });
        std::cerr << "tree on the bus after "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                  << " s\n";
    }
    // Goes from user to used: the tab before its window, and the server client before the stub it
    // was configured with. Resetting null pointers is harmless, so this also works after an early
    // return from SetUp.
    void TearDown() override {
        tab.reset();
        window.reset();
        server.reset();
        stub.reset();
    }

    std::unique_ptr<kv::test::StubServer> stub;
    testing::FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    std::unique_ptr<BrowserDesktopWindow> window;
    std::shared_ptr<BrowserTab> tab;
    std::shared_ptr<platform::AccessibilityBackend> backend;
    std::string pageUrl;
};

TEST_F(CriticDesktop, JudgesARealTabWithItsTreeAddressAndPicture) {
    KV_REQUIRE_DESKTOP();
    // The route must be in place before verify posts to it. The tagged texts have line breaks
    // around them, while the expected verdict has none, so the comparison also covers their
    // trimming.
    stub->setScenario(
        {{"routes",
          {testing::route(
              "POST", "/v1/subtask_planner",
              {{{"body", criticGeminiReply("<conclusion>\nsuccess\n</conclusion>\n"
                                           "<explanation>\nThe form is shown.\n</explanation>")}}})}}});
    CriticServices services;
    // Sends the call through the fixture's client in place of the shared one, so the request
    // reaches the stub.
    services.callSubtaskPlanner = [this](nlohmann::ordered_json body, std::string_view path, AgentType type,
                                         const platform::CancellationToken& cancellation) {
        return server->callSubtaskPlanner(std::move(body), path, type, cancellation);
    };
    // Fixed answers keep stored settings out of the test: pictures are on, and the empty budget
    // makes the critic fall back to -1.
    services.adminBool = [](std::string_view) { return std::optional<bool>(true); };
    services.adminInt = [](std::string_view) { return std::optional<std::int64_t>(); };
    // Background mode asks for a capture without the cursor.
    Critic critic(ControlMode::background, PlannerModel::gemini2flash, tabEvidence(tab, nullptr), services);

    VerificationRequest request;
    request.verificationType = VerificationType::verify_system1_task;
    request.query = "Show the sign-in form";
    request.goal = llmGoal::orvane_task_verification;
    const auto start = std::chrono::steady_clock::now();
    // verify blocks its thread, so it runs off the main one while the main thread keeps serving.
    const auto verdict = offMain([&] { return critic.verify(request); });
    std::cerr << "verified in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
    ASSERT_TRUE(verdict.has_value()) << verdict.error().description();
    EXPECT_EQ(*verdict, (VerificationResult{"success", "The form is shown."}));

    json requests = json::array();
    // The page comes from the same stub, so its requests are filtered by path before counting.
    for (const auto& recorded : stub->requests())
        if (recorded["path"] == "/v1/subtask_planner")
            requests.push_back(recorded);
    // Fatal, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0]["json"];
    EXPECT_NE(body["atree"].get<std::string>().find("Sign in"), std::string::npos) << body["atree"];
    EXPECT_EQ(body["url"], pageUrl);
    EXPECT_EQ(body["thinking_budget"], -1);
    // No conversation: only the current state, captioned above the web view's picture.
    ASSERT_EQ(body["image_base64"].size(), 1u);
    const auto bytes = platform::base64Decode(body["image_base64"][0].get<std::string>());
    ASSERT_TRUE(bytes);
    const auto picture = platform::Image::decode(*bytes);
    ASSERT_TRUE(picture);
    // The window is 1000 by 700, so the width check leaves some room, while the height has to
    // exceed 700.
    EXPECT_GE(picture->width(), 900);
    EXPECT_GT(picture->height(), 700) << "the caption band sits above the page";
    // The caption band is white; the caption's text is dark.
    const auto corner = picture->pixel(2, 2);
    // White sums to 765 over the three channels and the limit is 720, which tolerates slight
    // changes from lossy compression. The pixel at 2, 2 lies inside the caption's margin of 8,
    // clear of the text.
    EXPECT_GT(corner.r + corner.g + corner.b, 3 * 240);

    // Keeps the picture for a person to look at; a failed encoding skips the file and does not
    // fail the test.
    if (auto png = picture->encodePng())
        std::ofstream(kv::test::artefactDir() / "verifier-current-state.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

} // namespace
} // namespace kv::app
