// Saved actions, profile, knowledge and trajectory requests on the loopback stub.

#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// Gives each test a stub back end, a signed-in account and a server object wired to both. Members
// are destroyed in reverse order, so the server, declared last, goes before the stub and the
// account it was built from.
struct AccountFixture : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    void SetUp() override {
        // The identifier holds a slash on purpose: the routes below expect "u%2F1", so a request
        // that left it unencoded would miss them.
        account.signIn("u/1", "dev@example.test");
        server = std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)));
    }
};

// Builds a complete record in which only the id varies, so that the tests on repeats depend on
// nothing else.
json savedRecord(std::string id) {
    return {{"message", "m"},
            {"code", "c"},
            {"user_id", "u/1"},
            {"update_time", "Tue, 05 Mar 2024 14:07:09 GMT"},
            {"id", std::move(id)}};
}

// Checks first how single replies are judged, then how pages are joined, and last that a start
// time reaches the body.
TEST_F(AccountFixture, SavedActions) {
    struct Case {
        const char* name;
        json reply;
        std::optional<std::size_t> count; // absent: the request fails
    };
    // The first case sends three records and expects two, since the id "a" comes twice. An empty
    // object and a page of HTML count as an empty list, whereas a 500 or a dropped connection must
    // fail.
    const Case cases[] = {
        {"records", {{"json", {savedRecord("a"), savedRecord("a"), savedRecord("b")}}}, 2},
        {"empty object", {{"json", json::object()}}, 0},
        {"not JSON", {{"body", "<html>"}}, 0},
        {"201 accepted", {{"status", 201}, {"json", json::array()}}, 0},
        {"500", {{"status", 500}, {"json", json::array()}}, std::nullopt},
        {"dropped", {{"drop", "before_headers"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", "/queries/user/u%2F1", {c.reply})}}});
        // The record of requests is read from index 0 below, so each case has to start with an
        // empty one.
        stub.reset();
        const auto result = offMain([&] { return server->fetchSavedActions("u/1", true, std::nullopt); });
        // A fatal assertion, because the next step reads the result's value, which exists only on
        // success.
        ASSERT_EQ(result.has_value(), c.count.has_value()) << c.name;
        if (c.count) {
            EXPECT_EQ(result->size(), *c.count) << c.name;
        }
        const auto sent = stub.requests().at(0);
        // The body is compared as text, which pins the order of the keys too. It also shows that
        // start_from is left out when none is given, and that the user identifier stands unencoded
        // in the body.
        EXPECT_EQ(sent["body"],
                  R"({"bookmark":false,"check_recent":true,"user_id":"u/1","limit":500,"offset":0})")
            << c.name;
    }
    // The list comes in pages of 500: it is read until a page comes back short, or brings nothing new
    // (a back end that does not page sends its whole list each time).
    json full = json::array();
    // The ids r0 to r499 make exactly one full page of distinct records, the smallest reply that
    // makes the reader ask again.
    for (int i = 0; i < 500; ++i)
        full.push_back(savedRecord("r" + std::to_string(i)));
    // In the first case 500 records and then 1 give 501 in two requests. In the second the same
    // 500 come twice: the second round adds nothing new, so the count stays 500 and reading stops
    // after two requests, not forty.
    const struct {
        const char* name;
        json replies;
        std::size_t count;
        std::size_t requests;
    } pagings[] = {
        {"a full page, then a short one",
         json::array({json{{"json", full}}, json{{"json", json::array({savedRecord("last")})}}}), 501, 2},
        {"the same page again", json::array({json{{"json", full}}}), 500, 2},
    };
    for (const auto& c : pagings) {
        stub.setScenario({{"routes", {route("POST", "/queries/user/u%2F1", c.replies)}}});
        stub.reset();
        const auto result = offMain([&] { return server->fetchSavedActions("u/1", true, std::nullopt); });
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->size(), c.count) << c.name;
        ASSERT_EQ(stub.requests().size(), c.requests) << c.name;
        // Both cases end on their second request, which must start after the 500 records already
        // kept.
        EXPECT_EQ(stub.requests().back()["json"]["offset"], 500) << c.name;
    }
    // The result is ignored here: only the body sent matters, and the last scenario is still in
    // place to answer it.
    offMain([&] { return server->fetchSavedActions("u/1", false, "2024-03-05T14:07:09.000Z"); });
    EXPECT_EQ(stub.requests().back()["json"]["start_from"], "2024-03-05T14:07:09.000Z");
}

// Sends the same status to three posts and compares their verdicts. The 201 row tells them apart:
// replay and knowledge accept it, the profile does not.
TEST_F(AccountFixture, PostsAcceptTheirStatuses) {
    struct Case {
        const char* name;
        int status;
        bool replayOk, knowledgeOk, profileOk;
    };
    const Case cases[] = {
        {"200", 200, true, true, true},
        {"201", 201, true, true, false},
        {"500", 500, false, false, false},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes",
                           {route("POST", "/bookmark_action/replay", {{{"status", c.status}}}),
                            route("POST", "/knowledge/add_user_knowledge/u%2F1", {{{"status", c.status}}}),
                            route("POST", "/v1/users", {{{"status", c.status}}})}}});
        stub.reset();
        // The elements of a braced list are evaluated from left to right, so the posts go out as
        // replay, knowledge, profile. The indices 0, 1 and 2 below rely on that order.
        const auto [replay, knowledge, profile] = offMain([&] {
            return std::tuple{server->postBookmarkReplay({{"id", "a"}, {"success", true}}).has_value(),
                              server->addUserKnowledge({{"user_knowledge", "k"}}, "u/1").has_value(),
                              server->postUserProfile({{"id", "u/1"}, {"displayName", nullptr}}).has_value()};
        });
        EXPECT_EQ(replay, c.replayOk) << c.name;
        EXPECT_EQ(knowledge, c.knowledgeOk) << c.name;
        EXPECT_EQ(profile, c.profileOk) << c.name;
        const auto requests = stub.requests();
        // Fatal, so that the indexing below stays in range. It holds for the 500 row too: a
        // refused post does not keep the next one from being sent.
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_TRUE(requests[0]["headers"].contains("authorization"));
        EXPECT_TRUE(requests[1]["headers"].contains("authorization"));
        EXPECT_TRUE(requests[2]["headers"].contains("authorization"))
            << "the profile carries the token: an open route would let any web page write it";
        // A null display name must be sent as null, not dropped from the body.
        EXPECT_EQ(requests[2]["body"], R"({"id":"u/1","displayName":null})");
    }
}

// Covers the mix of reply shape and status: an object wins even with 404, while an array is an
// empty success with 200 and an error with 404. Text that is not JSON fails although its status is
// not set to an error.
TEST_F(AccountFixture, UserProfile) {
    struct Case {
        const char* name;
        json reply;
        bool fails;
        bool object;
    };
    const Case cases[] = {
        {"object", {{"json", {{"u/1", {{"ageConfirmed", true}, {"state", "active"}}}}}}, false, true},
        {"object with 404", {{"status", 404}, {"json", json::object()}}, false, true},
        {"array with 200", {{"json", json::array()}}, false, false},
        {"array with 404", {{"status", 404}, {"json", json::array()}}, true, false},
        {"not JSON", {{"body", "<html>"}}, true, false},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("GET", "/v1/user/u%2F1", {c.reply})}}});
        const auto result = offMain([&] { return server->fetchUserProfile("u/1"); });
        ASSERT_EQ(!result.has_value(), c.fails) << c.name;
        // Only a successful result can be asked whether it holds a profile; this has_value belongs
        // to the optional inside the result.
        if (result) {
            EXPECT_EQ(result->has_value(), c.object) << c.name;
        }
    }
}

// Checks the program text made from a trajectory, and that replies which cannot be used come back
// as an empty text.
TEST_F(AccountFixture, System2Code) {
    // Two steps go in, but the expected program is only "open('a')": the closing stop() does not
    // become part of it.
    const json steps = {{{"action", "open('a')"}, {"explanation", "e"}},
                        {{"action", "stop()"}, {"explanation", "e"}}};
    struct Case {
        const char* name;
        json reply;
        std::string program;
    };
    // The second case differs from the first only in the form of created_at: a plain "2024-03-05"
    // in place of the long date makes the whole reply unusable, so the program is empty.
    const Case cases[] = {
        {"program",
         {{"json",
           {{"doc_id", "d"},
            {"query", "q"},
            {"trajectory", steps},
            {"created_at", "Tue, 05 Mar 2024 14:07:09 GMT"}}}},
         "open('a')"},
        {"ISO date",
         {{"json", {{"doc_id", "d"}, {"query", "q"}, {"trajectory", steps}, {"created_at", "2024-03-05"}}}},
         ""},
        {"array", {{"json", json::array()}}, ""},
        {"failure status", {{"status", 500}, {"body", "x"}}, ""},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", "/staging/get_system2_trajectory", {c.reply})}}});
        stub.reset();
        EXPECT_EQ(offMain([&] { return server->fetchSystem2Code("u1", "d1"); }), c.program) << c.name;
        const auto sent = stub.requests().at(0)["json"];
        EXPECT_EQ(sent["user_id"], "u1");
        EXPECT_EQ(sent["doc_id"], "d1");
        // fetchSystem2Code sets only the user and the document, so this field shows that the
        // shared cloud function call adds the local time.
        EXPECT_TRUE(sent.contains("local_date_time"));
    }
}

} // namespace
} // namespace kv::app
