// The annotation upload against the loopback stub: which requests go out, in which order, with which
// files, and that the upload key reaches the wire but never the log.
#include "app/agents/records/VerificationAnnotationUpload.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// The two functions are reached under different path prefixes, and sent() tells the requests apart
// by this path.
const std::string documentPath = "/staging/create_verification_annotation_doc";
const std::string uploadPath = "/default/s3_annotator_service";

// Puts the number into the tree text, the action and the explanation, so step 2 has "tree 2",
// "action 2" and "why 2". The page and the screenshot text are the same for all steps.
Transition numberedStep(int n) {
    PartialState state{"http://127.0.0.1/pages/go.html", "Go",      "KevoltaBrowser", {},
                       "tree " + std::to_string(n),      "c2hvdA=="};
    return Transition{state, "action " + std::to_string(n), "success", "why " + std::to_string(n)};
}

std::vector<Transition> numberedSteps(int count) {
    std::vector<Transition> out;
    for (int i = 0; i < count; ++i)
        out.push_back(numberedStep(i));
    return out;
}

// nlohmann reads a braced list of string and value pairs as an object, so this is {"json": {"ok":
// true}}: a stub reply whose body is the inner object.
json ok() {
    return {{"json", {{"ok", true}}}};
}

// Each test gets its own stub, account and server. The server is declared last and so is destroyed
// first, while the stub and account it was set up with still exist.
struct UploadOnStub : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    void SetUp() override {
        account.signIn("user-7", "dev@example.test");
        server = std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)));
    }
    // Sets the replies for both routes. The document route and the upload route have separate
    // reply lists, so a failure can be placed on one without touching the other.
    void answer(json documentReplies, json uploadReplies) {
        stub.setScenario({{"routes",
                           {route("POST", documentPath, std::move(documentReplies)),
                            route("POST", uploadPath, std::move(uploadReplies))}}});
        // The tests compare the whole request list, so requests left from an earlier table row
        // must not be counted with the next one.
        stub.reset();
    }
    // "doc" for the document request, else the file names of the upload joined with ",".
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& request : stub.requests()) {
            // Any request on another path is taken for an upload and must carry a dataList.
            if (request["path"] == documentPath) {
                out.push_back("doc");
                continue;
            }
            std::string names;
            for (const auto& file : request["json"]["dataList"])
                names += (names.empty() ? "" : ",") + file["fileName"].get<std::string>();
            out.push_back(names);
        }
        return out;
    }
};

// Runs each case through the real client against the stub and compares the complete list of
// requests, so an extra, missing or misplaced request fails the row.
TEST_F(UploadOnStub, RequestsInOrder) {
    const std::string step0 = "general_state_0.json,action_0.json,a11y_tree_0.txt,screenshot_0.jpeg";
    const std::string step1 = "general_state_1.json,action_1.json,a11y_tree_1.txt,screenshot_1.jpeg";
    const std::string step2 = "general_state_2.json,action_2.json,a11y_tree_2.txt,screenshot_2.jpeg";
    const json goodDoc = json::array({{{"json", {{"docId", "doc-9"}}}}});
    struct Case {
        const char* name;
        std::string sessionId;
        int steps;
        // Without a value the run has no verdict, and the expected list then ends with the last
        // step.
        std::optional<VerificationResult> verdict;
        json documentReplies;
        json uploadReplies;
        std::vector<std::string> expected;
        const char* errorLine; // a line the log must hold; "" for none
    };
    const VerificationResult success{"success", "shown"};
    // The rows cover the full run, the optional parts, and each way to stop early. The failing
    // upload is the second reply of its list, which belongs to step 1; step 2 and the verdict must
    // still follow. In the row with docId "" the reply itself is well formed, so the error comes
    // from the check in createVerificationAnnotationDoc, whereas docId 7 is already refused while
    // the reply is read. "<html>" gives the 6 bytes named in its error line.
    const Case cases[] = {
        {"three steps and a verdict",
         "sess-1",
         3,
         success,
         goodDoc,
         json::array({ok()}),
         {"doc", step0, step1, step2, "verification.json"},
         ""},
        {"empty trajectory and a verdict",
         "sess-1",
         0,
         success,
         goodDoc,
         json::array({ok()}),
         {"doc", "verification.json"},
         ""},
        {"no verdict, no verification file",
         "sess-1",
         2,
         std::nullopt,
         goodDoc,
         json::array({ok()}),
         {"doc", step0, step1},
         ""},
        {"a failed upload of step 1 keeps going",
         "sess-1",
         3,
         success,
         goodDoc,
         json::array({ok(), {{"status", 500}, {"body", "broken"}}, ok()}),
         {"doc", step0, step1, step2, "verification.json"},
         "Upload to S3 failed: unknownError(\"HTTP Status: 500: broken\")"},
        {"empty document id stops",
         "sess-1",
         3,
         success,
         json::array({{{"json", {{"docId", ""}}}}}),
         json::array({ok()}),
         {"doc"},
         "found invalid nonDuplicateSessionId: "},
        {"document id not a string stops",
         "sess-1",
         1,
         success,
         json::array({{{"json", {{"docId", 7}}}}}),
         json::array({ok()}),
         {"doc"},
         "no docId found in a reply of "},
        {"reply that is no JSON stops",
         "sess-1",
         1,
         success,
         json::array({{{"body", "<html>"}}}),
         json::array({ok()}),
         {"doc"},
         "unable to decode data as json: 6 bytes"},
        {"failed document request stops",
         "sess-1",
         1,
         success,
         json::array({{{"status", 500}, {"body", "down"}}}),
         json::array({ok()}),
         {"doc"},
         "write to verifierCollection failed: "},
        {"empty session id sends nothing",
         "",
         3,
         success,
         goodDoc,
         json::array({ok()}),
         {},
         "found invalid sessionId: "},
    };
    for (const auto& c : cases) {
        answer(c.documentReplies, c.uploadReplies);
        ScopedLoggerCapture capture;
        // The upload blocks until its last request has ended and is meant for a worker thread,
        // hence offMain. The return value only satisfies the helper and carries no result.
        offMain([&] {
            createVerificationAnnotationDoc(c.sessionId, numberedSteps(c.steps), c.verdict,
                                            AnnotationUploadServices::of(*server));
            return 0;
        });
        EXPECT_EQ(sent(), c.expected) << c.name;
        // An empty errorLine skips the log check; it does not assert that the log holds no error.
        if (*c.errorLine) {
            const auto errors = capture.texts(LogLevel::error);
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
                // Only the beginning is compared, so a row may leave out a changing tail such as
                // the byte count or the error description.
                return line.starts_with(c.errorLine);
            })) << c.name;
        }
    }
}

// Looks inside the bodies of a one-step run: the document request, the four step files and the
// verdict make three requests.
TEST_F(UploadOnStub, BodiesCarryTheFilesAndTheKeyButTheLogDoesNot) {
    answer(json::array({{{"json", {{"docId", "doc-9"}}}}}), json::array({ok()}));
    Transition bare = numberedStep(0);
    // With both optional fields cleared, the general-state file must still hold their keys, as
    // empty strings.
    bare.state.browserURL.reset();
    bare.state.browserPageTitle.reset();
    ScopedLoggerCapture capture;
    offMain([&] {
        createVerificationAnnotationDoc("sess-1", {bare}, VerificationResult{"failure", "not shown"},
                                        AnnotationUploadServices::of(*server));
        return 0;
    });
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["json"]["docId"], "sess-1");
    // createVerificationAnnotationDoc puts only docId into this body, so the entry must have been
    // added on the way through the server client.
    EXPECT_TRUE(requests[0]["json"].contains("local_date_time"));

    const auto& upload = requests[1]["json"];
    EXPECT_EQ(upload["action"], "uploadToS3");
    // The uploads carry the id from the reply, "doc-9", and no longer the session id "sess-1".
    EXPECT_EQ(upload["docId"], "doc-9");
    EXPECT_EQ(upload["messages"], json::array());
    EXPECT_EQ(upload["secretKey"], cloudFunctionToken);
    // The same token travels twice: in the body as secretKey and in the header as the bearer
    // token.
    EXPECT_EQ(requests[1]["headers"]["authorization"], std::string("Bearer ") + cloudFunctionToken);
    const auto& files = upload["dataList"];
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0]["fileData"],
              (json{{"frontmostApp", "KevoltaBrowser"}, {"browserPageTitle", ""}, {"browserURL", ""}}));
    EXPECT_EQ(files[1]["fileData"],
              (json{{"action", "action 0"}, {"explanation", "why 0"}, {"control_outcome", "success"}}));
    EXPECT_EQ(files[2]["fileData"], "tree 0");
    EXPECT_EQ(files[3]["fileData"], "c2hvdA==");
    for (const auto& file : files)
        EXPECT_EQ(file["description"], "");
    EXPECT_EQ(requests[2]["json"]["dataList"][0]["fileData"],
              (json{{"result", "failure"}, {"explanation", "not shown"}}));

    // The token was really sent, as checked above, so its absence from the captured lines means
    // something.
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.text.find(cloudFunctionToken), std::string::npos) << line.text;
}

// Takes the replies from the scenario file on disk instead of building them here. The path starts
// at KV_SOURCE_DIR, or at the working directory when that variable is not set.
TEST_F(UploadOnStub, TheSharedScenarioFileAnswersTheUpload) {
    const auto file =
        std::filesystem::path(std::getenv("KV_SOURCE_DIR") ? std::getenv("KV_SOURCE_DIR") : ".") / "tests" /
        "stub_backend" / "scenarios" / "agents" / "verification-and-upload.json";
    stub.setScenario(json::parse(std::ifstream(file)));
    stub.reset();
    offMain([&] {
        createVerificationAnnotationDoc("sess-1", numberedSteps(1), VerificationResult{"success", ""},
                                        AnnotationUploadServices::of(*server));
        return 0;
    });
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "doc", "general_state_0.json,action_0.json,a11y_tree_0.txt,screenshot_0.jpeg",
                          "verification.json"}));
    // Request 0 is the document request, so request 1 is the first upload and must carry the id
    // the scenario gave.
    EXPECT_EQ(stub.requests()[1]["json"]["docId"], "annotation-doc-1");
}

// Calls transitionFiles directly, without a stub. The byte FF can never occur in UTF-8, and C3
// opens a two-byte sequence that the following quote does not complete. Each becomes EF BF BD, the
// UTF-8 form of U+FFFD, and the quote after C3 stays.
TEST(AnnotationUpload, StepFilesRepairTextThatIsNotUtf8) {
    Transition broken = numberedStep(3);
    broken.state.a11yTree = "tree \xFF";
    broken.action = "type(\"\xC3\")";
    const auto files = transitionFiles(3, broken);
    EXPECT_EQ(files[0].fileName, "general_state_3.json");
    EXPECT_EQ(files[2].fileData, "tree \xEF\xBF\xBD");
    EXPECT_EQ(files[1].fileData["action"], "type(\"\xEF\xBF\xBD\")");
    // By default nlohmann's dump throws on a string that is not UTF-8, so this proves the repaired
    // action can be sent.
    EXPECT_NO_THROW((void)files[1].toJson().dump());
}

TEST(AnnotationUpload, WithoutAKeyNothingIsUploaded) {
    std::vector<std::string> functions;
    AnnotationUploadServices services;
    // Stands in for the back end: it notes the function name and answers with a valid id, so the
    // key is the only thing that can stop the run.
    services.post = [&](std::optional<CloudFunctionsEnvironment>, std::string_view function,
                        nlohmann::ordered_json) -> ServerResult<std::string> {
        functions.emplace_back(function);
        return R"({"docId":"doc-1"})";
    };
    services.annotationEnvironment = [] { return CloudFunctionsEnvironment::annotationService; };
    // An absent key and an empty one must end alike: the document request goes out, no step or
    // verdict follows, and the error names the missing secret.
    for (auto key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        functions.clear();
        services.secretKey = [key] { return key; };
        ScopedLoggerCapture capture;
        createVerificationAnnotationDoc("sess-1", numberedSteps(2), VerificationResult{"success", ""},
                                        services);
        EXPECT_EQ(functions, std::vector<std::string>{"create_verification_annotation_doc"});
        EXPECT_TRUE(capture.contains("app.cloudFunctions.token"));
    }
}

} // namespace
} // namespace kv::app
