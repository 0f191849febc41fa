// The geolocation bridge without the engine: which requests decode, how answers are written, and
// what the page hears back for each permission decision, known position and watch.

#include "app/browser/JavaScriptLocationAdapter.h"

#include "platform/location/fake/FixedLocationProvider.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv::app {
namespace {

using Command = WebAPILocationMessage::Command;
using platform::Location;

// An unknown key is skipped, while a missing id or command, an unknown command or a value of the
// wrong JSON type drops the whole message: enableHighAccuracy given as 1 fails because a number is
// not a boolean.
TEST(WebAPILocationMessage, Decoding) {
    struct Case {
        const char* body;
        std::optional<WebAPILocationMessage> expected;
    };
    using Options = WebAPILocationMessage::Options;
    // Options are written in the order maximumAge, timeout, enableHighAccuracy, so {0, 500, true}
    // stands for the second body. A body with null options is accepted and expects the same {} as
    // one without the key.
    const Case cases[] = {
        {R"({"id":1,"command":"getCurrentPosition"})",
         WebAPILocationMessage{1, Command::getCurrentPosition, {}}},
        {R"({"id":7.5,"command":"watchPosition","options":{"maximumAge":0,"timeout":500,"enableHighAccuracy":true}})",
         WebAPILocationMessage{7.5, Command::watchPosition, Options{0, 500, true}}},
        {R"({"id":2,"command":"clearWatch","options":{},"extra":[1]})",
         WebAPILocationMessage{2, Command::clearWatch, Options{}}},
        {R"({"id":3,"command":"watchPosition","options":null})",
         WebAPILocationMessage{3, Command::watchPosition, {}}},
        {R"({"id":1,"command":"getPosition"})", std::nullopt},
        {R"({"id":"1","command":"getCurrentPosition"})", std::nullopt},
        {R"({"command":"getCurrentPosition"})", std::nullopt},
        {R"({"id":1})", std::nullopt},
        {R"({"id":1,"command":"watchPosition","options":{"timeout":"soon"}})", std::nullopt},
        {R"({"id":1,"command":"watchPosition","options":{"enableHighAccuracy":1}})", std::nullopt},
        {R"({"id":1,"command":"watchPosition","options":[]})", std::nullopt},
        {R"([{"id":1,"command":"getCurrentPosition"}])", std::nullopt},
        {"{\"id\":1,", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(parseWebAPILocationMessage(c.body), c.expected);
    }
    // This body is well formed and an extra key alone is skipped, as the third case shows, so it
    // is the length of more than 5000 characters that gets it refused.
    EXPECT_FALSE(parseWebAPILocationMessage(R"({"id":1,"command":"getCurrentPosition","pad":")" +
                                            std::string(5000, 'x') + "\"}"));
}

// The answers are script text, so the exact spelling of a number matters: 5 becomes 5.0 and 0
// becomes 0.0, while a number in exponent form stays as it is, as 1e-05 and 1e+21 show.
TEST(LocationAnswers, ScriptsWriteEveryNumberAsAShortestDecimalWithAFraction) {
    // The values follow the callback's own order after the id: latitude, longitude, altitude,
    // horizontal and vertical accuracy, course, speed.
    const Location somewhere{37.3349, -122.009, 0, 5, -1, -1, 1e-05};
    EXPECT_EQ(locationAnswerScript("callbackLastLocation", 1, somewhere),
              "navigator.geolocation.callbackLastLocation(1.0,37.3349,-122.009,0.0,5.0,-1.0,-1.0,1e-05)");
    // In doubles 0.1 + 0.2 is not 0.3, and the shortest text that reads back as the same number is
    // 0.30000000000000004. A writer that rounded to fewer digits would fail here.
    EXPECT_EQ(
        locationAnswerScript("callbackWatchLocationDidUpdate", 8, {0.1 + 0.2, 1e21, 12.5, 3, 4, 90, 2}),
        "navigator.geolocation.callbackWatchLocationDidUpdate(8.0,0.30000000000000004,1e+21,12.5,3.0,4.0,"
        "90.0,2.0)");
    // The last argument tells the failures apart: 1 is denied and 2 is unavailable. The bridge
    // tests below rely on these two codes.
    EXPECT_EQ(locationFailureScript("callbackLastLocationFailed", 1, LocationServicesError::denied),
              "navigator.geolocation.callbackLastLocationFailed(1.0,1)");
    EXPECT_EQ(
        locationFailureScript("callbackWatchLocationDidFailed", 2.5, LocationServicesError::unavailable),
        "navigator.geolocation.callbackWatchLocationDidFailed(2.5,2)");
}

TEST(LocationAnswers, OriginOfThePageAsked) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"https://Maps.example/a?b", "https://maps.example"},
        {"https://maps.example:443/", "https://maps.example"},
        {"http://maps.example:8080/x", "http://maps.example:8080"},
        {"http://127.0.0.1:4000/map.html", "http://127.0.0.1:4000"},
        {"about:blank", std::nullopt},
        {"data:text/html,<p>x", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        EXPECT_EQ(locationOrigin(c.url), c.origin);
    }
}

// Stands in for the web view and records each script in the order it was evaluated. Tests change
// url to move the page to another origin.
struct FakePage : LocationPage {
    std::optional<std::string> url = "https://maps.example/here";
    std::vector<std::string> scripts;
    std::vector<std::function<void()>> unfinished;
    // When true, done runs inside evaluateAnswer, before that call has returned to the adapter.
    // When false, done is kept in unfinished and the answer counts as still running until the test
    // calls it.
    bool finishAtOnce = true;
    std::optional<std::string> currentUrl() const override { return url; }
    void evaluateAnswer(const std::string& script, std::function<void()> done) override {
        scripts.push_back(script);
        if (finishAtOnce)
            done();
        else
            unfinished.push_back(std::move(done));
    }
};

// Holds each question until the test answers it.
struct ScriptedPrompt : LocationPrompt {
    // Entries stay after they are answered, so the size is the number of questions put so far, not
    // the number still open.
    std::vector<std::pair<std::string, std::function<void(LocationConsentAnswer)>>> asked;
    void ask(const std::string& origin, GtkWidget*,
             std::function<void(LocationConsentAnswer)> answer) override {
        asked.emplace_back(origin, std::move(answer));
    }
    // Needs at least one question, since back() of an empty vector is undefined. Tests that depend
    // on the count assert it first.
    void answerLast(LocationConsentAnswer answer) { asked.back().second(answer); }
};

// These values have an exact binary form or are whole numbers, so their text in hereAnswer is
// short and certain.
const Location here{51.5, -0.125, 20, 10, 3, 45, 1.5};
// The part of an answer that follows the id and its comma, closing bracket included. A test puts
// the function name and an id such as "(1.0," before it.
const std::string hereAnswer = "51.5,-0.125,20.0,10.0,3.0,45.0,1.5)";

// The order of the members matters: they are destroyed from last to first, so the adapter goes
// before the page and the manager it points to, and the manager before the consent and provider it
// was given.
class LocationBridge : public ::testing::Test {
protected:
    // Goes straight to handle, past the view name and the JSON decoding that receive adds.
    void post(double id, Command command) { adapter.handle({id, command, {}}); }

    platform::FixedLocationProvider provider{here};
    ScriptedPrompt prompt;
    LocationConsent consent{prompt};
    LocationServicesManager manager{provider, consent, nullptr};
    FakePage page;
    JavaScriptLocationAdapter adapter{page, &manager};
};

// Each case builds its own consent, because a decision is remembered and would settle the next
// case without a question. The suite has a name of its own since GoogleTest does not allow TEST
// and TEST_F to share one.
TEST(LocationBridgeDecision, CurrentPositionFollowsTheUsersDecision) {
    struct Case {
        const char* name;
        LocationConsentAnswer answer;
        // What the provider can tell. The refused case has a position too, so its code 1 can only
        // come from the user's answer, and the last case is allowed but has none, which gives code
        // 2.
        std::optional<Location> known;
        std::string expected;
    };
    const Case cases[] = {
        {"allowed", LocationConsentAnswer::allow, here,
         "navigator.geolocation.callbackLastLocation(1.0," + hereAnswer},
        {"refused", LocationConsentAnswer::deny, here,
         "navigator.geolocation.callbackLastLocationFailed(1.0,1)"},
        {"no position", LocationConsentAnswer::allow, std::nullopt,
         "navigator.geolocation.callbackLastLocationFailed(1.0,2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FixedLocationProvider provider(c.known);
        ScriptedPrompt prompt;
        LocationConsent consent(prompt);
        LocationServicesManager manager(provider, consent, nullptr);
        FakePage page;
        JavaScriptLocationAdapter adapter(page, &manager);
        adapter.receive(adapter.viewName() + R"( {"id":1,"command":"getCurrentPosition"})");
        ASSERT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(prompt.asked[0].first, "https://maps.example");
        EXPECT_TRUE(page.scripts.empty()); // waits for the user
        // The answer reaches the page within this call, so the scripts can be checked at once
        // without a main loop.
        prompt.answerLast(c.answer);
        EXPECT_EQ(page.scripts, std::vector<std::string>{c.expected});
    }
}

// An opener and the window it opened share the engine's message handler: each adapter takes only
// the requests named after its own view, so the other view's are neither asked about nor answered.
TEST_F(LocationBridge, OnlyRequestsOfItsOwnViewAreTaken) {
    FakePage popUpPage;
    popUpPage.url = "http://127.0.0.2:8000/opened";
    // The pop-up has its own manager but the same consent and prompt, so the one list of questions
    // shows which view asked.
    LocationServicesManager popUpManager(provider, consent, nullptr);
    JavaScriptLocationAdapter popUp(popUpPage, &popUpManager);
    ASSERT_NE(popUp.viewName(), adapter.viewName());
    EXPECT_EQ(popUp.viewName().size(), 32u);

    const std::string request = R"({"id":1,"command":"getCurrentPosition"})";
    // The request itself is valid, so only the name can get these refused: no name, an empty one,
    // no space after it, one character too many, one too few.
    for (const std::string& body :
         {request, " " + request, popUp.viewName() + request, adapter.viewName() + "x " + request,
          adapter.viewName().substr(1) + " " + request})
        adapter.receive(body);
    EXPECT_TRUE(prompt.asked.empty());

    // Both see the pop-up's request; the pop-up's adapter alone asks, in its own origin.
    adapter.receive(popUp.viewName() + " " + request);
    popUp.receive(popUp.viewName() + " " + request);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].first, "http://127.0.0.2:8000");
    prompt.answerLast(LocationConsentAnswer::allow);
    EXPECT_EQ(popUpPage.scripts,
              std::vector<std::string>{"navigator.geolocation.callbackLastLocation(1.0," + hereAnswer});
    // The position was granted to the pop-up's origin, so the opener's page must not hear of it.
    EXPECT_TRUE(page.scripts.empty());
}

TEST_F(LocationBridge, EveryRequestWaitingOnTheQuestionGetsTheAnswerAndItIsAskedOncePerOrigin) {
    post(1, Command::getCurrentPosition);
    post(2, Command::getCurrentPosition);
    post(3, Command::watchPosition);
    // All three requests come from one origin, so the second and third join the open question
    // instead of asking again.
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(manager.waitingRequests(), 3u);
    prompt.answerLast(LocationConsentAnswer::deny);
    // One refusal answers the three in the order they were made, each with its own id, and the
    // watch through the watch callback.
    EXPECT_EQ(page.scripts,
              (std::vector<std::string>{"navigator.geolocation.callbackLastLocationFailed(1.0,1)",
                                        "navigator.geolocation.callbackLastLocationFailed(2.0,1)",
                                        "navigator.geolocation.callbackWatchLocationDidFailed(3.0,1)"}));
    EXPECT_EQ(manager.waitingRequests(), 0u);

    // The refusal holds for the session, in another view too; another origin is asked afresh.
    FakePage otherView;
    // Only the consent is shared with the first view. That request 4 fails without a second
    // question shows that the refusal is kept there and not in the manager.
    LocationServicesManager otherManager(provider, consent, nullptr);
    JavaScriptLocationAdapter otherAdapter(otherView, &otherManager);
    otherAdapter.handle({4, Command::getCurrentPosition, {}});
    EXPECT_EQ(otherView.scripts.back(), "navigator.geolocation.callbackLastLocationFailed(4.0,1)");
    page.url = "https://maps.example:8443/";
    post(5, Command::getCurrentPosition);
    ASSERT_EQ(prompt.asked.size(), 2u);
    EXPECT_EQ(prompt.asked[1].first, "https://maps.example:8443");
}

TEST_F(LocationBridge, APageWithoutOriginOrAViewWithoutServiceGetsNoPosition) {
    page.url = "about:blank";
    post(1, Command::getCurrentPosition);
    post(2, Command::watchPosition);
    EXPECT_TRUE(prompt.asked.empty());
    FakePage bare;
    JavaScriptLocationAdapter noService(bare, nullptr);
    noService.handle({3, Command::getCurrentPosition, {}});
    noService.handle({4, Command::watchPosition, {}});
    noService.handle({5, Command::clearWatch, {}});
    // Without an origin there is nobody to ask about, so the request counts as denied, code 1.
    EXPECT_EQ(page.scripts,
              (std::vector<std::string>{"navigator.geolocation.callbackLastLocationFailed(1.0,1)",
                                        "navigator.geolocation.callbackWatchLocationDidFailed(2.0,1)"}));
    // Without a manager the answer is unavailable, code 2. Request 5 leaves no trace, because
    // clearing a watch has no answer.
    EXPECT_EQ(bare.scripts,
              (std::vector<std::string>{"navigator.geolocation.callbackLastLocationFailed(3.0,2)",
                                        "navigator.geolocation.callbackWatchLocationDidFailed(4.0,2)"}));
}

TEST_F(LocationBridge, WatchesEachGetEveryUpdateUntilCleared) {
    post(7, Command::watchPosition);
    post(8, Command::watchPosition);
    // One answer settles both watches, since they wait on the same question.
    prompt.answerLast(LocationConsentAnswer::allow);
    ASSERT_TRUE(provider.running());
    const Location moved{1, 2, 0, 5, -1, -1, -1};
    provider.deliver(moved);
    const std::string movedAnswer = ",1.0,2.0,0.0,5.0,-1.0,-1.0,-1.0)";
    // Exactly two scripts: the permission alone sent nothing, though the provider was built with a
    // position, and the update went to the watches in the order they were opened.
    EXPECT_EQ(page.scripts, (std::vector<std::string>{
                                "navigator.geolocation.callbackWatchLocationDidUpdate(7.0" + movedAnswer,
                                "navigator.geolocation.callbackWatchLocationDidUpdate(8.0" + movedAnswer}));

    page.scripts.clear();
    post(7, Command::clearWatch);
    // Watch 8 still needs the provider, so clearing 7 must not stop it.
    EXPECT_TRUE(provider.running());
    provider.deliver(here);
    EXPECT_EQ(page.scripts, std::vector<std::string>{
                                "navigator.geolocation.callbackWatchLocationDidUpdate(8.0," + hereAnswer});
    post(8, Command::clearWatch);
    EXPECT_FALSE(provider.running());
    // The second watch joined the running provider instead of starting it again.
    EXPECT_EQ(provider.starts, 1);

    // Clearing a watch never opened answers nothing and starts nothing.
    page.scripts.clear();
    post(9, Command::clearWatch);
    provider.deliver(here);
    EXPECT_TRUE(page.scripts.empty());
    EXPECT_FALSE(provider.running());
}

TEST_F(LocationBridge, AnswersAreEvaluatedOneAtATimeInOrder) {
    page.finishAtOnce = false;
    post(1, Command::watchPosition);
    prompt.answerLast(LocationConsentAnswer::allow);
    provider.deliver({1, 1, 0, 1, -1, -1, -1});
    provider.deliver({2, 2, 0, 1, -1, -1, -1});
    // Two positions were delivered, but the second has to wait in the queue while the first answer
    // is unfinished.
    ASSERT_EQ(page.scripts.size(), 1u);
    // The text begins with the id, the latitude and the longitude, so it tells the first position
    // from the second.
    EXPECT_NE(page.scripts[0].find("(1.0,1.0,1.0,"), std::string::npos);
    page.unfinished.front()();
    ASSERT_EQ(page.scripts.size(), 2u);
    EXPECT_NE(page.scripts[1].find("(1.0,2.0,2.0,"), std::string::npos);
}

// The inner block ends with the question still open, so the manager, which lives on, holds
// callbacks of an adapter that no longer exists.
TEST_F(LocationBridge, AnswersForAGoneViewAreDropped) {
    {
        FakePage gone;
        JavaScriptLocationAdapter goneAdapter(gone, &manager);
        goneAdapter.handle({1, Command::watchPosition, {}});
        goneAdapter.handle({2, Command::getCurrentPosition, {}});
    }
    // Runs those callbacks. The gone page cannot be inspected any more, so the test asks that they
    // do no harm and that nothing lands in the other view's page.
    prompt.answerLast(LocationConsentAnswer::allow);
    provider.deliver(here); // must not reach the gone adapter
    EXPECT_TRUE(page.scripts.empty());
}

} // namespace
} // namespace kv::app
