// The saved-form-field bridge in real web views on loopback pages, two ports standing for two
// origins: typed fields become one memo when the tab leaves the page, a page opened for filling gets
// the values of its own origin only, and neither the page nor a frame of another origin can feed or
// hook the bridge. A window a page opens, of another origin, keeps its fields under its own address
// and never in its opener's name.

#include "app/browser/JavaScriptPasswordsAdapter.h"
#include "app/browser/KevoltaWebView.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::serveFor;
using desktop::serveUntil;
using desktop::typeInto;
using desktop::valueOf;

std::string evaluate(KevoltaWebView& view, const std::string& body,
                     const std::map<std::string, std::string>& arguments = {}, const char* world = nullptr) {
    return desktop::callInPage(view, body, arguments, world);
}

void saveScreenshot(BrowserTab& tab, const std::string& name) {
    std::optional<std::optional<platform::Image>> picture;
    tab.pageAccess().screenshot([&](std::optional<platform::Image> image) { picture = std::move(image); });
    serveUntil([&] { return picture.has_value(); }, 10s);
    if (!picture || !*picture)
        return;
    if (auto png = (*picture)->encodePng())
        std::ofstream(kv::test::artefactDir() / (name + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

std::string percentEncoded(const std::string& text) {
    platform::GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
    return escaped.get();
}

class PasswordBridgeDesktop : public ::testing::Test {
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
        options->memos = &memos;
        window = std::make_unique<desktop::BrowserDesktopWindow>(options, 900, 700);
        tab = window->browser->createTab({});
    }
    void TearDown() override {
        tab.reset();
        window.reset();
    }

    KevoltaWebView& view() { return static_cast<KevoltaWebView&>(tab->webView()); }
    // Loads url and waits until the tab's address has settled on it: the bridge saves what it has
    // captured when the address settles, so fields typed before then would become a memo of their own.
    void openForTyping(const std::string& url) {
        ASSERT_TRUE(desktop::loadAndWait(*tab, url));
        ASSERT_TRUE(serveUntil([&] { return tab->url.get() == url; }, 5s)) << url;
    }
    JavaScriptPasswordsAdapter& adapter() { return view().passwordsAdapter(); }
    std::string formUrl(const kv::test::StubServer& server, const std::string& query = "") {
        return server.url("/pages/memo-form.html") + query;
    }
    MemoPtr saveMemo(const std::string& url, std::vector<WebPasswordsFormField> fields) {
        KeyValuePairs pairs;
        for (auto& field : fields)
            pairs.push_back(
                KeyValuePair::make("k", field.value.value_or(""), KeyValuePair::Masking::plain, field));
        auto memo = Memo::make("", url, std::chrono::system_clock::now(), std::move(pairs));
        memos.append(memo);
        return memo;
    }

    MemoManager memos;
    std::unique_ptr<kv::test::StubServer> site;
    std::unique_ptr<kv::test::StubServer> otherSite;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
};

WebPasswordsFormField formField(const std::string& id, std::string value) {
    const bool secret = id == "password";
    return {std::move(value),
            id == "notes" ? std::nullopt : std::optional<std::string>(secret ? "password" : "text"), id, id,
            id == "notes" ? std::nullopt
                          : std::optional<std::string>(secret ? "current-password" : "username")};
}

TEST_F(PasswordBridgeDesktop, TypedFieldsBecomeOneMemoWhenTheTabLeavesThePage) {
    KV_REQUIRE_DESKTOP();
    ASSERT_NO_FATAL_FAILURE(openForTyping(formUrl(*site)));
    typeInto(view(), "username", "ann");
    typeInto(view(), "password", "s3cret");
    typeInto(view(), "username", "anne");
    ASSERT_TRUE(serveUntil([&] { return adapter().capturedFields().size() == 2; }, 10s));
    saveScreenshot(*tab, "PasswordBridgeDesktop.typed-form");

    ASSERT_TRUE(desktop::loadAndWait(*tab, site->url("/pages/go.html")));
    ASSERT_EQ(memos.memos.get().size(), 1u);
    const auto& memo = *memos.memos.get().front();
    EXPECT_EQ(memo.url(), formUrl(*site));
    const auto& pairs = memo.keyValuePairs.get();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0]->key.get(), "Password");
    EXPECT_TRUE(pairs[0]->isMasked.get());
    EXPECT_EQ(pairs[0]->value.get(), "s3cret");
    EXPECT_EQ(pairs[1]->key.get(), "Username");
    EXPECT_FALSE(pairs[1]->isMasked.get());
    EXPECT_EQ(pairs[1]->value.get(), "anne");
    EXPECT_TRUE(adapter().capturedFields().empty());
}

TEST_F(PasswordBridgeDesktop, APageOpenedForFillingGetsTheOldestMemoOfItsOriginOnly) {
    KV_REQUIRE_DESKTOP();
    const std::string awkward = "say \"it's\" at C:\\dir\\\nand ${x} </script>";
    saveMemo(formUrl(*site), {formField("username", "older"), formField("password", "pa'ss\\word"),
                              formField("notes", awkward)});
    saveMemo(formUrl(*site), {formField("username", "newer")});

    // The tab fills 0.1 s after each finished load while continuous filling is on.
    tab->webView().passwords().attemptContinuousAutoFill = true;
    ASSERT_TRUE(desktop::loadAndWait(*tab, formUrl(*site)));
    EXPECT_TRUE(serveUntil([&] { return valueOf(view(), "notes") == awkward; }, 10s))
        << valueOf(view(), "notes");
    EXPECT_EQ(valueOf(view(), "username"), "older");
    EXPECT_EQ(valueOf(view(), "password"), "pa'ss\\word");
    saveScreenshot(*tab, "PasswordBridgeDesktop.filled-form");

    // The same form on another port is another origin: nothing is filled there.
    ASSERT_TRUE(desktop::loadAndWait(*tab, formUrl(*otherSite)));
    adapter().fillFromMatchingMemo();
    serveFor(500ms);
    EXPECT_EQ(valueOf(view(), "username"), "");
    EXPECT_EQ(valueOf(view(), "password"), "");
    saveScreenshot(*tab, "PasswordBridgeDesktop.other-port-empty");

    // Filled values are not captured again: leaving the filled page added no memo.
    EXPECT_EQ(memos.memos.get().size(), 2u);
}

TEST_F(PasswordBridgeDesktop, OnlyFramesOfThePagesOriginAreCaptured) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        kv::test::StubServer* frameSite;
        std::vector<std::string> capturedIds;
    };
    const Case cases[] = {
        {"same origin", site.get(), {"username", "password"}},
        {"other port", otherSite.get(), {"password"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = formUrl(*c.frameSite, "?type=framed");
        const std::size_t memosBefore = memos.memos.get().size();
        ASSERT_TRUE(desktop::loadAndWait(*tab, formUrl(*site, "?frame=" + percentEncoded(frame))));
        ASSERT_TRUE(serveUntil([&] { return tab->webView().title() == "Frame ready"; }, 10s));
        typeInto(view(), "password", "top");
        // What was captured: still held, or already saved as a memo when the tab's address settled
        // (on a busy machine the settling can come in the same turn of the loop as the capture).
        const auto capturedIds = [&] {
            std::vector<std::string> ids;
            for (const auto& field : adapter().capturedFields())
                ids.push_back(field.id.value_or(""));
            const auto& saved = memos.memos.get();
            for (std::size_t i = memosBefore; i < saved.size(); ++i)
                for (const auto& pair : saved[i]->keyValuePairs.get())
                    if (const auto& field = pair->webPasswordsFormField())
                        ids.push_back(field->id.value_or(""));
            return ids;
        };
        ASSERT_TRUE(serveUntil([&] { return std::ranges::count(capturedIds(), "password") > 0; }, 10s));
        serveFor(300ms); // a frame's message, had it been sent, arrives meanwhile
        auto ids = capturedIds();
        std::sort(ids.begin(), ids.end());
        auto expected = c.capturedIds;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected);
        if (c.frameSite == otherSite.get())
            saveScreenshot(*tab, "PasswordBridgeDesktop.cross-origin-frame");
        adapter().saveCapturedFields();
    }
}

TEST_F(PasswordBridgeDesktop, ThePageCanNeitherPostToTheBridgeNorHookItsFill) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(desktop::loadAndWait(*tab, formUrl(*site)));
    // The page's own world has no such handler, and its own fill function is not the one called.
    EXPECT_EQ(evaluate(view(), "const h = window.webkit && window.webkit.messageHandlers &&"
                               "window.webkit.messageHandlers.passwordManagement;"
                               "window._passwordmanagement_fillFormField = function () {"
                               "  document.title = 'hooked'; return true; };"
                               "return typeof h;"),
              "\"undefined\"");
    // The view's name is not the page's to read. A body that is an object, not JSON text, or that
    // lacks the view's name, is dropped even from the bridge's own world.
    EXPECT_EQ(evaluate(view(), "return typeof kevoltaView;"), "\"undefined\"");
    evaluate(view(),
             "const h = window.webkit.messageHandlers.passwordManagement;"
             "h.postMessage({type: 'fieldCaptured', origin: location.origin,"
             " field: {value: 'object', id: 'username'}});"
             "h.postMessage(JSON.stringify({type: 'fieldCaptured', origin: location.origin,"
             " field: {value: 'unnamed', id: 'notes'}}));"
             "h.postMessage(kevoltaView.name + ' ' + JSON.stringify({type: 'fieldCaptured',"
             " origin: location.origin, field: {value: 'text', id: 'password'}}));"
             "return true;",
             {}, KevoltaWebView::passwordsWorld);
    ASSERT_TRUE(serveUntil([&] { return !adapter().capturedFields().empty(); }, 10s));
    ASSERT_EQ(adapter().capturedFields().size(), 1u);
    EXPECT_EQ(adapter().capturedFields().front().value, "text");

    auto memo = saveMemo(formUrl(*site), {formField("username", "filled")});
    adapter().fillFields(*memo);
    EXPECT_TRUE(serveUntil([&] { return valueOf(view(), "username") == "filled"; }, 10s));
    EXPECT_NE(tab->webView().title(), "hooked");
}

TEST_F(PasswordBridgeDesktop, AWindowAPageOpensKeepsItsFieldsUnderItsOwnAddress) {
    KV_REQUIRE_DESKTOP();
    const struct {
        const char* name;
        kv::test::StubServer* popUpSite;
    } cases[] = {{"other origin", otherSite.get()}, {"same origin, another address", site.get()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t memosBefore = memos.memos.get().size();
        ASSERT_NO_FATAL_FAILURE(openForTyping(formUrl(*site)));
        // The pop-up has a value typed into its form as soon as it has loaded.
        const auto opened = formUrl(*c.popUpSite, "?type=planted");
        evaluate(view(), "window.open(url); return true;", {{"url", opened}});
        KevoltaWebView* found = nullptr;
        ASSERT_TRUE(serveUntil(
            [&] { return (found = desktop::openedView(*window->browser, view())) != nullptr; }, 10s));
        auto& popUp = *found;
        ASSERT_TRUE(serveUntil([&] { return popUp.title() == "Typed"; }, 20s));
        // The pop-up's tab may already have saved what it captured, when its address settled.
        ASSERT_TRUE(serveUntil(
            [&] {
                return !popUp.passwordsAdapter().capturedFields().empty() ||
                       !adapter().capturedFields().empty() || memos.memos.get().size() > memosBefore;
            },
            10s))
            << "the pop-up's field reached no bridge";
        serveFor(300ms); // a message taken by the opener, too, arrives meanwhile
        EXPECT_TRUE(adapter().capturedFields().empty()) << "the opener captured the pop-up's field";

        popUp.passwordsAdapter().saveCapturedFields();
        adapter().saveCapturedFields();
        const auto& saved = memos.memos.get();
        std::vector<std::string> savedUnder;
        for (std::size_t i = memosBefore; i < saved.size(); ++i)
            savedUnder.push_back(saved[i]->url().value_or(""));
        EXPECT_EQ(savedUnder, std::vector<std::string>{opened});
        ASSERT_EQ(saved.size(), memosBefore + 1);
        const auto& pairs = saved.back()->keyValuePairs.get();
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0]->value.get(), "planted");

        // The pop-up closes itself before the next case opens another.
        evaluate(popUp, "window.close(); return true;");
        ASSERT_TRUE(
            serveUntil([&] { return desktop::openedView(*window->browser, view()) == nullptr; }, 10s));
    }
}

} // namespace
} // namespace kv::app
