#include "app/conversation/ActionManager.h"

#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/Base64.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using testing::FakeTab;
using Json = nlohmann::json;

constexpr const char* createPath = "/staging/create_verification_annotation_doc";
constexpr const char* uploadPath = "/default/s3_annotator_service";

struct Upload {
    test::StubServer stub;
    testing::FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    std::shared_ptr<FakeTab> tab;

    explicit Upload(Json createReply, Json uploadReply = {{"status", 200}}) {
        stub.setScenario({{"routes",
                           {testing::route("POST", createPath, {std::move(createReply)}),
                            testing::route("POST", uploadPath, {std::move(uploadReply)})}}});
        server = std::make_unique<KevoltaServer>(account.context(testing::stubConfiguration(stub)));
        ConversationServices services;
        services.scheduler = std::make_shared<testing::ManualScheduler>();
        services.server = server.get();
        tab = FakeTab::make(services);
        tab->setPage("Final page", "https://example.org/done", "<document>done</document>");
    }
    ActionManager& manager() { return *tab->actionManager(); }
    std::vector<Json> requests(const std::string& path) {
        std::vector<Json> out;
        for (const auto& r : stub.requests())
            if (r["path"] == path)
                out.push_back(r["json"]);
        return out;
    }
};

TEST(TrajectoryUpload, SelectsStepsAndSizeLimitByLength) {
    struct Case {
        int steps;
        std::vector<int> uploaded; // step numbers, from 1
        const char* limitLine;
        const char* keepLine;
    } cases[] = {
        {0, {}, "Compressing screenshots to 1.0 MB.", nullptr},
        {1, {1}, "Compressing screenshots to 0.5 MB.", nullptr},
        {9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "Compressing screenshots to 0.1 MB.", nullptr},
        {10,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         "Compressing screenshots to 0.1 MB.",
         "Keeping only the first step and last 9 steps."},
        {11,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         "Compressing screenshots to 0.1 MB.",
         "Keeping only the first step and last 10 steps."},
        {25,
         {1, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
         "Compressing screenshots to 0.1 MB.",
         "Keeping only the first step and last 10 steps."},
    };
    for (const auto& c : cases) {
        Upload upload(Json{{"json", {{"docId", "doc-7"}}}});
        for (int i = 1; i <= c.steps; ++i)
            upload.manager().addTrajectoryStep("assistant",
                                               platform::Image(16, 12, {uint8_t(i), 80, 160, 255}),
                                               {"step " + std::to_string(i), "done"});
        ScopedLoggerCapture log;
        upload.manager().uploadVerificationAndTrajectory("session-1");

        const auto created = upload.requests(createPath);
        ASSERT_EQ(created.size(), 1u) << c.steps;
        EXPECT_EQ(created[0]["docId"], "session-1");
        const auto uploads = upload.requests(uploadPath);
        ASSERT_EQ(uploads.size(), 1u) << c.steps;
        const Json& body = uploads[0];
        EXPECT_EQ(body["action"], "uploadToS3");
        EXPECT_EQ(body["docId"], "doc-7");
        EXPECT_EQ(body["secretKey"], testing::cloudFunctionToken);
        ASSERT_EQ(body["messages"].size(), c.uploaded.size()) << c.steps;
        for (std::size_t i = 0; i < c.uploaded.size(); ++i) {
            const Json& message = body["messages"][i];
            EXPECT_EQ(message["role"], "assistant");
            EXPECT_EQ(message["content"], "step " + std::to_string(c.uploaded[i]) + "\ndone") << c.steps;
            auto jpeg = platform::base64Decode(message["image"].get<std::string>());
            ASSERT_TRUE(jpeg && jpeg->size() > 2) << c.steps;
            EXPECT_EQ((*jpeg)[0], 0xFF);
            EXPECT_EQ((*jpeg)[1], 0xD8);
        }
        EXPECT_EQ(body["dataList"], Json::parse(R"([{"fileName": "final_a11y_tree.txt", "description": "",
                                   "fileData": "<document>done</document>"},
                                  {"fileName": "metrics.json", "description": "",
                                   "fileData": {"final_url": "https://example.org/done"}}])"));
        EXPECT_TRUE(log.contains(c.limitLine)) << c.steps;
        if (c.keepLine)
            EXPECT_TRUE(log.contains(c.keepLine)) << c.steps;
        EXPECT_TRUE(log.contains("Upload to S3 succeeded.")) << c.steps;
        EXPECT_FALSE(log.contains(testing::cloudFunctionToken));
        EXPECT_EQ(upload.manager().trajectory().size(), std::size_t(c.steps))
            << "the trajectory is only read";
    }
}

TEST(TrajectoryUpload, DocumentFailuresStopBeforeTheUpload) {
    struct Case {
        const char* name;
        Json createReply;
        std::vector<std::string> errors;
    } cases[] = {
        {"empty docId", {{"json", {{"docId", ""}}}}, {"found invalid nonDuplicateSessionId: "}},
        {"no docId",
         {{"json", {{"id", "x"}}}},
         {"no docId found in a reply of 10 bytes", "found invalid nonDuplicateSessionId: "}},
        {"docId of the wrong type",
         {{"json", {{"docId", 5}}}},
         {"no docId found in a reply of 11 bytes", "found invalid nonDuplicateSessionId: "}},
        {"not JSON",
         {{"body", "<html>"}},
         {"unable to decode data as json: 6 bytes", "found invalid nonDuplicateSessionId: "}},
        {"a list",
         {{"json", Json::array()}},
         {"unable to decode data as json: 2 bytes", "found invalid nonDuplicateSessionId: "}},
    };
    for (const auto& c : cases) {
        Upload upload(c.createReply);
        upload.manager().addTrajectoryStep("assistant", std::nullopt, {"a"});
        ScopedLoggerCapture log;
        upload.manager().uploadVerificationAndTrajectory("session-1");
        EXPECT_TRUE(upload.requests(uploadPath).empty()) << c.name;
        EXPECT_EQ(log.texts(LogLevel::error), c.errors) << c.name;
        EXPECT_TRUE(log.contains("write to verifierCollection succeeded.")) << c.name;
    }

    Upload failing(Json{{"status", 500}, {"body", "boom"}});
    ScopedLoggerCapture log;
    failing.manager().uploadVerificationAndTrajectory("session-1");
    const auto errors = log.texts(LogLevel::error);
    ASSERT_GE(errors.size(), 2u); // the client logs the failed request too
    EXPECT_TRUE(errors[errors.size() - 2].starts_with("write to verifierCollection failed: "));
    EXPECT_EQ(errors.back(), "found invalid nonDuplicateSessionId: ");
    EXPECT_FALSE(log.contains("write to verifierCollection succeeded."));
    EXPECT_TRUE(failing.requests(uploadPath).empty());
}

TEST(TrajectoryUpload, AnEmptySessionSendsNothingAndAFailedUploadIsLogged) {
    Upload upload(Json{{"json", {{"docId", "d"}}}}, Json{{"status", 500}, {"body", "no"}});
    ScopedLoggerCapture log;
    upload.manager().uploadVerificationAndTrajectory("");
    EXPECT_TRUE(upload.stub.requests().empty());
    EXPECT_EQ(log.texts(LogLevel::error), std::vector<std::string>{"found invalid sessionId: "});

    upload.manager().uploadVerificationAndTrajectory("s");
    EXPECT_EQ(upload.requests(uploadPath).size(), 1u);
    EXPECT_TRUE(log.texts(LogLevel::error).back().starts_with("Upload to S3 failed: "));
}

TEST(TrajectoryUpload, StepsWithoutAFittingScreenshotCarryAnEmptyImage) {
    test::StubServer stub;
    stub.setScenario({{"routes",
                       {testing::route("POST", createPath, {{{"json", {{"docId", "d"}}}}}),
                        testing::route("POST", uploadPath, {{{"status", 200}}})}}});
    testing::FakeAccount account;
    KevoltaServer server(account.context(testing::stubConfiguration(stub)));
    ConversationServices services;
    services.scheduler = std::make_shared<testing::ManualScheduler>();
    services.server = &server;
    // An encoder that cannot get under the limit: its data is never sent.
    services.compressImage = [](const platform::Image&, double) {
        return std::optional(std::vector<std::uint8_t>(600 * 1024, 0xAB));
    };
    auto manager = ActionManager::create(services);
    manager->addTrajectoryStep("assistant", std::nullopt, {});
    manager->addTrajectoryStep("assistant", platform::Image(4, 4), {"x"});
    manager->uploadVerificationAndTrajectory("s");
    Json body;
    for (const auto& r : stub.requests())
        if (r["path"] == uploadPath)
            body = r["json"];
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0], Json({{"role", "assistant"}, {"content", ""}, {"image", ""}}));
    EXPECT_EQ(body["messages"][1]["image"], "");
    EXPECT_EQ(body["dataList"][0]["fileData"], "") << "no tab: empty tree and address";
    EXPECT_EQ(body["dataList"][1]["fileData"], Json({{"final_url", ""}}));
}

TEST(CaptureObservation, ReadsTheTabOrReportsAnEmptyBrowser) {
    ConversationServices services;
    services.scheduler = std::make_shared<testing::ManualScheduler>();
    auto lonely = ActionManager::create(services);
    const PartialState none = lonely->captureObservation();
    EXPECT_EQ(none.frontmostApp, "KevoltaBrowser");
    EXPECT_EQ(none.browserURL, "");
    EXPECT_FALSE(none.browserPageTitle);
    EXPECT_EQ(none.screenshot, "");
    EXPECT_TRUE(none.pivotalElements.empty());

    auto tab = FakeTab::make(services);
    tab->setPage("Shop", "https://shop.example/", "<document/>");
    tab->setScreenshot(platform::Image(20, 10, {1, 2, 3, 255}));
    const PartialState seen = tab->actionManager()->captureObservation();
    EXPECT_EQ(seen.browserURL, "https://shop.example/");
    EXPECT_EQ(seen.browserPageTitle, "Shop");
    EXPECT_EQ(seen.a11yTree, "<document/>");
    auto jpeg = platform::base64Decode(seen.screenshot);
    ASSERT_TRUE(jpeg);
    auto decoded = platform::Image::decode(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 20);

    tab->setScreenshot(std::nullopt);
    EXPECT_EQ(tab->actionManager()->captureObservation().screenshot, "");
}

} // namespace
} // namespace kv::app
