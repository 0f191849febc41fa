// The geolocation bridge in real web views on loopback pages, positions from the stand-in provider:
// the page's requests wait for the user's decision about its origin, get the provider's position or
// the right error, and watches follow the provider's updates until cleared. Frames the bridge does
// not cover are refused by the engine, and a request that is not JSON text is never answered.
// Hostile pages on a second origin: a frame of it cannot ask in the top page's name, the next page
// hears nothing granted to the one before, and a window it opens asks in its own name and is
// answered into itself, never into its opener.

#include "app/browser/KevoltaWebView.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "platform/location/fake/FixedLocationProvider.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::serveUntil;
using Json = nlohmann::json;

// Holds each question until the test answers it.
struct HeldPrompt : LocationPrompt {
    std::vector<std::pair<std::string, std::function<void(LocationConsentAnswer)>>> asked;
    void ask(const std::string& origin, GtkWidget*,
             std::function<void(LocationConsentAnswer)> answer) override {
        asked.emplace_back(origin, std::move(answer));
    }
};

const platform::Location standIn{48.8584, 2.2945, 35, 12, 4, -1, -1};

class GeolocationBridgeDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
        site = std::make_unique<kv::test::StubServer>(stubOptions);
        otherSite = std::make_unique<kv::test::StubServer>(stubOptions);
        auto options = std::make_shared<WebViewOptions>();
        options->locationProvider = &provider;
        options->locationConsent = &consent;
        window = std::make_unique<desktop::BrowserDesktopWindow>(options, 800, 500);
        tab = window->browser->createTab({});
    }
    void TearDown() override {
        tab.reset();
        window.reset();
    }

    KevoltaWebView& view() { return static_cast<KevoltaWebView&>(tab->webView()); }
    std::string page(const kv::test::StubServer& server, const std::string& query = "") {
        return server.url("/pages/where-am-i.html") + query;
    }
    std::string ask(const std::string& kind) {
        return desktop::callInPage(view(), "return ask(kind);", {{"kind", kind}});
    }
    Json heard() { return Json::parse(desktop::callInPage(view(), "return heard;"), nullptr, false); }
    bool hears(std::size_t count) {
        return serveUntil([&] { return heard().size() >= count; }, 5s);
    }
    std::string originOf(const kv::test::StubServer& server) { return server.baseUrl(); }
    void answer(LocationConsentAnswer given) {
        ASSERT_TRUE(serveUntil([&] { return !prompt.asked.empty(); }, 5s));
        auto question = std::exchange(prompt.asked, {});
        ASSERT_EQ(question.size(), 1u);
        question[0].second(given);
    }

    platform::FixedLocationProvider provider{standIn};
    HeldPrompt prompt;
    LocationConsent consent{prompt};
    std::unique_ptr<kv::test::StubServer> site;
    std::unique_ptr<kv::test::StubServer> otherSite;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
};

Json position(const char* kind, int id, const platform::Location& at) {
    return {{"kind", kind},
            {"id", id},
            {"latitude", at.latitude},
            {"longitude", at.longitude},
            {"altitude", at.verticalAccuracy < 0 ? Json(nullptr) : Json(at.altitude)},
            {"accuracy", at.horizontalAccuracy},
            {"heading", nullptr},
            {"speed", nullptr}};
}
Json failure(const char* kind, int id, int code) {
    return {{"kind", kind}, {"id", id}, {"code", code}};
}

TEST_F(GeolocationBridgeDesktop, RequestsWaitForTheUserAndGetThePositionOrTheReason) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(desktop::loadAndWait(*tab, page(*site, "?frame")));
    // The frame the bridge does not cover asked the engine itself, and was refused.
    ASSERT_TRUE(hears(1));
    EXPECT_EQ(heard()[0], (Json{{"kind", "frame"}, {"code", 1}}));

    // Two requests before the decision: one question, both answered.
    EXPECT_EQ(ask("once"), "1");
    EXPECT_EQ(ask("once"), "2");
    answer(LocationConsentAnswer::allow);
    ASSERT_TRUE(hears(3));
    EXPECT_EQ(heard()[1], position("once", 1, standIn));
    EXPECT_EQ(heard()[2], position("once", 2, standIn));
    EXPECT_EQ(desktop::callInPage(view(), "return document.getElementById('where').textContent;"),
              "\"48.8584, 2.2945\"");

    // A request that is not text is dropped; the text request after it is answered, the decision
    // remembered, and no position known means code 2.
    provider.setKnown(std::nullopt);
    desktop::callInPage(view(), "document.dispatchEvent(new CustomEvent('kevolta-geolocation-request', "
                                "{detail: {id: 99, command: 'watchPosition'}})); return true;");
    EXPECT_EQ(ask("once"), "3");
    ASSERT_TRUE(hears(4));
    EXPECT_EQ(heard().size(), 4u);
    EXPECT_EQ(heard()[3], failure("once", 3, 2));
    EXPECT_FALSE(view().locationServices()->isWatching(99));
    EXPECT_TRUE(prompt.asked.empty());

    // Another origin is asked for itself; a refusal is code 1.
    ASSERT_TRUE(desktop::loadAndWait(*tab, page(*otherSite)));
    ask("once");
    answer(LocationConsentAnswer::deny);
    ASSERT_TRUE(hears(1));
    EXPECT_EQ(heard()[0], failure("once", 1, 1));
}

TEST_F(GeolocationBridgeDesktop, WatchesFollowEveryUpdateUntilCleared) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(desktop::loadAndWait(*tab, page(*site)));
    const auto first = ask("watch");
    const auto second = ask("watch");
    answer(LocationConsentAnswer::allow);
    ASSERT_TRUE(serveUntil([&] { return provider.running(); }, 5s));

    const platform::Location moved{48.86, 2.3, 0, 8, -1, -1, -1};
    provider.deliver(moved);
    ASSERT_TRUE(hears(2));
    EXPECT_EQ(heard(), (Json{position("watch", std::stoi(first), moved),
                             position("watch", std::stoi(second), moved)}));

    desktop::callInPage(view(), "navigator.geolocation.clearWatch(id); return true;", {{"id", first}});
    ASSERT_TRUE(serveUntil([&] { return !view().locationServices()->isWatching(std::stod(first)); }, 5s));
    EXPECT_TRUE(provider.running());
    provider.deliver(standIn);
    ASSERT_TRUE(hears(3));
    EXPECT_EQ(heard()[2], position("watch", std::stoi(second), standIn));

    desktop::callInPage(view(), "navigator.geolocation.clearWatch(id); return true;", {{"id", second}});
    EXPECT_TRUE(serveUntil([&] { return !provider.running(); }, 5s));
}

TEST_F(GeolocationBridgeDesktop, AFrameOfAnotherOriginCannotAskInTheTopPagesName) {
    KV_REQUIRE_DESKTOP();
    const std::string forger = otherSite->url("/pages/location-forger.html");
    ASSERT_TRUE(desktop::loadAndWait(*tab, page(*site, "?frameSrc=" + forger)));
    ASSERT_TRUE(hears(1));
    EXPECT_EQ(heard()[0], (Json{{"kind", "frame"}, {"code", "forger:"}})) << "the frame reached the bridge";
    desktop::serveFor(500ms);
    EXPECT_TRUE(prompt.asked.empty()) << "asked for " << prompt.asked.front().first;
    EXPECT_FALSE(provider.running());
    // The top page's own requests still go through, under its own origin.
    ask("once");
    ASSERT_TRUE(serveUntil([&] { return !prompt.asked.empty(); }, 5s));
    EXPECT_EQ(prompt.asked[0].first, originOf(*site));
}

TEST_F(GeolocationBridgeDesktop, AnswersAndWatchesStayWithTheDocumentThatAsked) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(desktop::loadAndWait(*tab, page(*site)));
    ask("watch");
    answer(LocationConsentAnswer::allow);
    ASSERT_TRUE(serveUntil([&] { return provider.running(); }, 5s));

    // The next page, of another origin, opens a watch of the same id and is not answered yet: the
    // first page's watch closed with it, and no position reaches the new page.
    ASSERT_TRUE(desktop::loadAndWait(*tab, page(*otherSite)));
    EXPECT_TRUE(serveUntil([&] { return !provider.running(); }, 5s)) << "the old page's watch is open";
    ask("watch");
    ASSERT_TRUE(serveUntil([&] { return !prompt.asked.empty(); }, 5s));
    EXPECT_EQ(prompt.asked[0].first, originOf(*otherSite));
    provider.deliver(standIn);
    desktop::serveFor(500ms);
    EXPECT_EQ(heard(), Json::array());

    // Its question answered after it went: the page shown by then hears nothing either.
    ASSERT_TRUE(desktop::loadAndWait(*tab, page(*site, "?later")));
    answer(LocationConsentAnswer::allow);
    provider.deliver(standIn);
    desktop::serveFor(500ms);
    EXPECT_EQ(heard(), Json::array());
    EXPECT_FALSE(provider.running());
}

TEST_F(GeolocationBridgeDesktop, AWindowAPageOpensAsksInItsOwnNameAndIsAnsweredIntoItself) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(desktop::loadAndWait(*tab, page(*site)));
    desktop::callInPage(view(), "window.open(url); return true;", {{"url", page(*otherSite, "?opened")}});
    KevoltaWebView* opened = nullptr;
    ASSERT_TRUE(
        serveUntil([&] { return (opened = desktop::openedView(*window->browser, view())) != nullptr; }, 10s));
    auto& popUp = *opened;
    ASSERT_TRUE(
        serveUntil([&] { return desktop::callInPage(popUp, "return typeof ask;") == "\"function\""; }, 20s));

    // The pop-up's request is asked in the pop-up's origin and its answer reaches the pop-up alone.
    desktop::callInPage(popUp, "return ask('once');");
    ASSERT_TRUE(serveUntil([&] { return !prompt.asked.empty(); }, 5s));
    EXPECT_EQ(prompt.asked[0].first, originOf(*otherSite)) << "asked in the opener's name";
    answer(LocationConsentAnswer::allow);
    const auto popUpHeard = [&] {
        return Json::parse(desktop::callInPage(popUp, "return heard;"), nullptr, false);
    };
    ASSERT_TRUE(serveUntil([&] { return popUpHeard().size() == 1; }, 5s)) << popUpHeard();
    EXPECT_EQ(popUpHeard()[0], position("once", 1, standIn));
    EXPECT_EQ(heard(), Json::array()) << "the opener heard the pop-up's answer";

    // A watch of the pop-up follows the provider into the pop-up; the opener's own request is asked
    // in the opener's name.
    desktop::callInPage(popUp, "return ask('watch');");
    ASSERT_TRUE(serveUntil([&] { return provider.running(); }, 5s));
    provider.deliver(standIn);
    ASSERT_TRUE(serveUntil([&] { return popUpHeard().size() == 2; }, 5s)) << popUpHeard();
    ask("once");
    ASSERT_TRUE(serveUntil([&] { return !prompt.asked.empty(); }, 5s));
    EXPECT_EQ(prompt.asked[0].first, originOf(*site));
    EXPECT_EQ(heard(), Json::array());
}

} // namespace
} // namespace kv::app
