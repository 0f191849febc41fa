// The browser's default back end: with a remote one configured nothing starts here; without, the
// local back end serves the browser's own clients over loopback with this run's bearer token, and its
// sign-in page gives a token the browser turns into its user. That token is signed by the install's
// key, so it outlives the run: the next run, with a new bearer token, still trusts it. A token of
// another key, or one altered, is refused.

#include "app/shell/DefaultBackend.h"

#include "agent/Server/LanguageServer.h"
#include "app/account/AuthenticationManager.h"
#include "app/services/auth/KevoltaUser.h"
#include "app/services/auth/testing/FakeKeychainItems.h"
#include "app/services/server/testing/BackendFixture.h"
#include "backend/auth/UserToken.h"
#include "backend/routes/SignInRoutes.h"
#include "llm/net/HttpClient.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// One setting that has nothing to do with a back end, and no secrets, so startDefaultBackend takes
// the local path.
llm::Configuration noBackEnd() {
    return llm::Configuration(llm::fixedConfigurationSources({{"app.website.host", "example.org"}}, {}));
}

// The text after the first occurrence of before, up to the next end character: with before =
// "value=\"" and end = '"', value="abc" gives abc. Empty when before does not occur. When end does
// not occur, the count passed to substr is larger than what is left, so the rest of the text is
// returned.
std::string between(const std::string& text, const std::string& before, char end) {
    const auto start = text.find(before);
    if (start == std::string::npos)
        return {};
    const auto from = start + before.size();
    return text.substr(from, text.find(end, from) - from);
}

std::string formEncoded(const std::string& text) {
    char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string result(escaped);
    g_free(escaped);
    return result;
}

// Signs in on the local page as a browser's sign-in window does and gives the callback address.
std::string signInOnThePage(const DefaultBackend& settled, const std::string& name,
                            const std::string& email) {
    // Every failure on the way returns an empty string, so a caller has to check the result before
    // it takes a token from it.
    const auto& configuration = settled.configuration;
    const auto page = AuthenticationManager::signInPageURL(*configuration.setting("app.auth.signInHost"));
    // signInPageForWindow adds the ticket; without one the page answers 403 and there is no form
    // to read.
    llm::net::HttpRequest get{.method = "GET", .url = signInPageForWindow(*page, settled.local.get())};
    auto form = llm::net::performHttp(get);
    if (!form || form->status != 200)
        return {};
    // The form holds a nonce that has to go back with the post, so the page must be fetched first.
    const std::string nonce = between(form->body, "name=\"nonce\" value=\"", '"');
    llm::net::HttpRequest post{.method = "POST",
                               .url = *configuration.setting("app.auth.signInHost") + backend::signInPagePath,
                               .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                               .body = "nonce=" + formEncoded(nonce) + "&name=" + formEncoded(name) +
                                       "&email=" + formEncoded(email)};
    auto signedIn = llm::net::performHttp(post);
    // The 303 is looked at here and not followed: its target has the application's callback
    // scheme, which is no HTTP address.
    if (!signedIn || signedIn->status != 303)
        return {};
    // The page's link repeats the address the redirect names.
    return between(signedIn->body, "<a href=\"", '"');
}

// The browser's side of a sign-in, built from nothing but a configuration. Members are initialised
// in the order they are declared, so account has to stand before server, which is made from its
// context, and items before keychain, which is given them.
struct SignedInBrowser {
    testing::FakeAccount account;
    KevoltaServer server;
    TokenVerifier verifier;
    testing::FakeKeychainItems items;
    KeychainService keychain{"test", items};

    explicit SignedInBrowser(const llm::Configuration& configuration)
        : server(account.context(configuration)), verifier(TokenVerifier::fromConfiguration(configuration)) {}

    // Builds the user as the browser does, with the server and the verifier both taken from the
    // same configuration. A token that cannot be turned into a user gives none.
    std::optional<KevoltaUser> userOf(const std::string& token) {
        return testing::offMain([&] { return KevoltaUser::fromToken(token, {server, verifier, keychain}); });
    }
};

// What a web page can send the in-process back end: it names the server by a name of its own
// (rebinding), says it comes from a page, or carries neither token nor one-time value. None of it is
// answered, and the profile stays as the browser posted it.
TEST(DefaultBackendTest, RequestsAWebPageCanMakeAreRefused) {
    // Runs a real local back end and sends it raw HTTP requests, so each status below is what a
    // client on this machine would get.
    test::TempDir dir;
    auto settled = startDefaultBackend(noBackEnd(), dir / "kevolta");
    ASSERT_TRUE(settled.local) << settled.problem.value_or("");
    const std::string base = settled.local->baseURL();
    const std::string port = base.substr(base.rfind(':') + 1);
    // Most refused rows for /v1 paths carry the right token on purpose: they show that a foreign
    // Origin or Host is refused even then.
    const std::string bearer = "Bearer " + settled.local->token();
    const std::string profile = R"({"id":"local-1","displayName":"Ada","email":"ada@example.org"})";
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        Headers headers;
        long status;
    };
    // A missing bearer token gives 401; a wrong Origin or Host, or a missing or made-up ticket,
    // gives 403. Browsers send the Origin "null" for pages without a usable origin, such as
    // sandboxed frames, so it must not pass as no origin. The last row expects 400 rather than
    // 403: the page's own Origin is let through, and the made-up form is turned down after that.
    const Case cases[] = {
        {"profile with the token", "POST", "/v1/users", {{"Authorization", bearer}}, 200},
        {"profile without the token", "POST", "/v1/users", {}, 401},
        {"profile from a page",
         "POST",
         "/v1/users",
         {{"Authorization", bearer}, {"Origin", "http://127.0.0.1:1"}},
         403},
        {"profile from a null origin",
         "POST",
         "/v1/users",
         {{"Authorization", bearer}, {"Origin", "null"}},
         403},
        {"rebinding name",
         "GET",
         "/v1/health",
         {{"Authorization", bearer}, {"Host", "evil.example:" + port}},
         403},
        {"another port", "GET", "/v1/health", {{"Authorization", bearer}, {"Host", "127.0.0.1:1"}}, 403},
        {"localhost", "GET", "/v1/health", {{"Authorization", bearer}, {"Host", "localhost:" + port}}, 200},
        {"health without the token", "GET", "/v1/health", {}, 401},
        {"sign-in page without a ticket", "GET", "/web-sign-in?switchAccount=true", {}, 403},
        {"sign-in page with a made-up ticket", "GET", "/web-sign-in?ticket=abc", {}, 403},
        {"sign-in form from a page", "POST", "/web-sign-in", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"sign-in form from its own page", "POST", "/web-sign-in", {{"Origin", base}}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A Host header in the row stands in for the name a page would have used, while the
        // connection still goes to the loopback address in base.
        llm::net::HttpRequest request{.method = c.method, .url = base + c.path, .headers = c.headers};
        if (c.method == "POST") {
            // Each path gets the body type it expects, so that a refusal comes from the row's
            // headers and not from an unsuitable content type.
            request.headers.emplace_back("Content-Type", c.path == "/v1/users"
                                                             ? "application/json"
                                                             : "application/x-www-form-urlencoded");
            request.body = c.path == "/v1/users" ? profile : "nonce=x&name=M&email=m%40example.net";
        }
        auto reply = llm::net::performHttp(request);
        // Without any reply there is no status to compare, so the test stops here instead of
        // reading an empty result.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
    }
    // A ticket opens the page once.
    const std::string page =
        signInPageForWindow(base + "/web-sign-in?switchAccount=true", settled.local.get());
    // The address already has a "?", so the ticket is joined with "&".
    ASSERT_NE(page.find("&ticket="), std::string::npos) << page;
    // The same address is fetched twice: the first request uses up the ticket and gets the page,
    // the second is refused.
    for (const long status : {200L, 403L}) {
        auto reply = llm::net::performHttp({.method = "GET", .url = page});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
    }
    // Another site's page is left alone.
    EXPECT_EQ(signInPageForWindow("https://b.example.org/web-sign-in", settled.local.get()),
              "https://b.example.org/web-sign-in");
}

// With a remote address set, startDefaultBackend returns before it touches the local back end: no
// server, no problem to report, and the user's configuration unchanged.
TEST(DefaultBackendTest, ARemoteBackEndStartsNothingHere) {
    test::TempDir dir;
    auto settled = startDefaultBackend(llm::Configuration(llm::fixedConfigurationSources(
                                           {{"app.server.productionURL", "https://b.example.org"}}, {})),
                                       dir / "kevolta");
    EXPECT_FALSE(settled.local);
    EXPECT_FALSE(settled.problem);
    EXPECT_EQ(settled.configuration.setting("app.server.productionURL"), "https://b.example.org");
    // This entry comes with the local back end's settings, so its absence shows that none were
    // mixed into the user's configuration.
    EXPECT_FALSE(settled.configuration.setting("app.auth.signInHost"));
    // The data folder is not even created.
    EXPECT_FALSE(std::filesystem::exists(dir / "kevolta"));
}

// A back end of the user's (kv-backend) opens its sign-in page to its token's holders only: the
// sign-in window sends the token with that page, and with no other.
TEST(DefaultBackendTest, TheSignInWindowSendsTheBackEndsTokenWithItsPageOnly) {
    // The configured address ends in "/" on purpose: signInPageToken strips trailing slashes and
    // adds one back before it compares.
    const llm::Configuration configuration(llm::fixedConfigurationSources(
        {{"app.server.productionURL", "http://10.0.0.5:8080/"}}, {{"app.server.productionToken", "secret"}}));
    const struct {
        const char* page;
        std::optional<std::string> token;
    } cases[] = {
        {"http://10.0.0.5:8080/web-sign-in?switchAccount=true", "secret"},
        {"http://10.0.0.5:80801/web-sign-in", std::nullopt},
        {"http://10.0.0.5:8080.example.org/web-sign-in", std::nullopt},
        {"https://sign-in.example.org/web-sign-in", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signInPageToken(c.page, configuration, nullptr), c.token) << c.page;
    // With no back end configured there is no address to match, so even the page that got the
    // token above gets none.
    EXPECT_EQ(signInPageToken(cases[0].page, noBackEnd(), nullptr), std::nullopt);
}

// Two runs on one data folder, one after the other. The user token is kept outside the block,
// while the first back end ends with it, so the second run has only the folder to recognise the
// token by.
TEST(DefaultBackendTest, TheLocalSignInGivesAUserTheBrowserTrustsInThisRunAndTheNext) {
    test::TempDir dir;
    std::string token;
    {
        auto settled = startDefaultBackend(noBackEnd(), dir / "kevolta");
        ASSERT_TRUE(settled.local) << settled.problem.value_or("");
        // Clients find the local back end through the same settings that would name a remote one,
        // so they need no case of their own for it.
        EXPECT_EQ(settled.configuration.setting("app.server.productionURL"), settled.local->baseURL());
        EXPECT_EQ(settled.configuration.secret("app.server.productionToken"), settled.local->token());
        EXPECT_GE(settled.local->token().size(), 43u);

        const std::string callback = signInOnThePage(settled, "Ada Lovelace", "ada@example.org");
        // signInOnThePage gives an empty string when a step failed, and this stops the test there.
        ASSERT_TRUE(callback.starts_with(std::string(AuthenticationManager::callbackScheme) + "://"))
            << callback;
        token = AuthenticationManager::extractToken(callback).value_or("");
        SignedInBrowser browser(settled.configuration);
        // Checked first, so that keys that could not be read are not mistaken for a refused token.
        ASSERT_TRUE(browser.verifier.hasKeys());
        const auto user = browser.userOf(token);
        ASSERT_TRUE(user) << "the browser builds its user from the token, through the local back end";
        // The id is worked out from the email address, so the test can compute the expected one
        // without asking the back end.
        EXPECT_EQ(user->id, backend::localUserId("ada@example.org"));
        EXPECT_EQ(user->name, "Ada Lovelace");
        EXPECT_EQ(user->email, "ada@example.org");
        EXPECT_EQ(user->state, "active");
    }
    // The same folder again, but a new back end with its own bearer token; the configuration made
    // for this run has to be used from here on.
    auto next = startDefaultBackend(noBackEnd(), dir / "kevolta");
    ASSERT_TRUE(next.local) << next.problem.value_or("");
    SignedInBrowser browser(next.configuration);
    // The token was issued by the first run, yet the user is now built through the second one's
    // server and keys.
    EXPECT_TRUE(browser.userOf(token)) << "a new run keeps the install's key";
}

// Signs tokens directly with chosen keys and hands them to a verifier built from the running back
// end's configuration, to tell the kinds of refusal apart.
TEST(DefaultBackendTest, TheBrowserRefusesATokenOfAnotherKeyOrAltered) {
    test::TempDir dir;
    auto settled = startDefaultBackend(noBackEnd(), dir / "kevolta");
    ASSERT_TRUE(settled.local) << settled.problem.value_or("");
    const auto verifier = TokenVerifier::fromConfiguration(settled.configuration);
    const auto now = std::chrono::system_clock::now();
    const backend::LocalUser ada{
        .id = backend::localUserId("ada@example.org"), .name = "Ada", .email = "ada@example.org"};
    // The back end has already started on this folder, so this loads the key it uses, and a token
    // signed here is as good as one from its sign-in page. The key below is made apart from the
    // folder, so the verifier does not know it.
    auto install = backend::SigningKey::loadOrCreate(dir / "kevolta");
    auto other = backend::SigningKey::generate();
    ASSERT_TRUE(install && other);
    const std::string good = *backend::issueUserToken(*install, ada, now);
    const std::string foreign = *backend::issueUserToken(*other, ada, now);
    // Splits a token at its two dots into header, claims and signature, so that parts of different
    // tokens can be put together: "a.b.c" has dots at 1 and 3 and gives "a", "b" and "c". It
    // expects both dots to be there.
    auto parts = [](const std::string& token) {
        const auto first = token.find('.');
        const auto second = token.find('.', first + 1);
        return std::array<std::string, 3>{token.substr(0, first), token.substr(first + 1, second - first - 1),
                                          token.substr(second + 1)};
    };
    const auto goodParts = parts(good);
    const auto foreignParts = parts(foreign);
    // Same id and email as Ada, only the name differs. Just the claims part of this token is used,
    // so it does not matter which key signed it.
    const backend::LocalUser grace{.id = ada.id, .name = "Grace", .email = "ada@example.org"};
    const auto altered = parts(*backend::issueUserToken(*other, grace, now));

    struct Case {
        const char* name;
        std::string token;
        std::chrono::system_clock::time_point at;
        std::optional<JWTError> expected;
    };
    // A token still passes at the very end of its lifetime and is expired two minutes later. The
    // header says which key signed, so a foreign token fails as unknownKey before its signature
    // counts. Put behind the install's header, the same claims and signature are checked against
    // the install's key and fail as badSignature, as do changed claims under a good signature.
    const Case cases[] = {
        {"the install's key", good, now, std::nullopt},
        {"near its expiry", good, now + backend::userTokenLifetime, std::nullopt},
        {"past its expiry", good, now + backend::userTokenLifetime + 2min, JWTError::expired},
        {"another install's key", foreign, now, JWTError::unknownKey},
        {"another key under this key's id", goodParts[0] + "." + foreignParts[1] + "." + foreignParts[2], now,
         JWTError::badSignature},
        {"other claims under this signature", goodParts[0] + "." + altered[1] + "." + goodParts[2], now,
         JWTError::badSignature},
    };
    // Each token has to decode, the altered ones too: decoding checks only the form, and it is
    // verify that must refuse them. The time is passed in, so no row has to wait for an expiry.
    for (const auto& c : cases) {
        auto decoded = decodeJWT(c.token);
        ASSERT_TRUE(decoded) << c.name;
        const auto verified = verifier.verify(*decoded, c.at);
        if (c.expected)
            EXPECT_EQ(verified, std::unexpected(*c.expected)) << c.name;
        else
            EXPECT_TRUE(verified) << c.name;
    }
    // The back end and the browser each have their own constants for the callback scheme and the
    // page's path. If one side changed alone, the browser would no longer recognise the callback
    // or find the page, so they are held together here.
    EXPECT_EQ(std::string(backend::signInCallbackScheme), AuthenticationManager::callbackScheme);
    EXPECT_TRUE(std::string_view(AuthenticationManager::signInPath).starts_with(backend::signInPagePath));
}

// Follows one chat the whole way: language server, local back end, then a stub in place of the
// user's model, and the answer back again.
TEST(DefaultBackendTest, TheAgentsLanguageServiceReachesTheUsersModelThroughTheLocalBackEnd) {
    using nlohmann::json;
    const json answer = {{"role", "assistant"}, {"content", "Hello, Ada."}};
    const json completion = {
        {"id", "c1"},
        {"object", "chat.completion"},
        {"created", 1},
        {"model", "local-model"},
        {"choices", json::array({{{"index", 0}, {"message", answer}, {"finish_reason", "stop"}}})}};
    const json reply = {{"json", completion}};
    test::StubServer model;
    // The stub has one scripted reply, for one route. The endpoint set below ends in "/v1", so the
    // model client's request has to arrive at exactly this path.
    model.setScenario({{"routes", json::array({{{"method", "POST"},
                                                {"path", "/v1/chat/completions"},
                                                {"replies", json::array({reply})}}})}});
    test::TempDir dir;
    // A model endpoint is no remote back end: these settings still start the local one, which is
    // what talks to the model.
    auto settled = startDefaultBackend(
        llm::Configuration(llm::fixedConfigurationSources(
            {{"backend.model.endpoint", model.baseUrl() + "/v1"}, {"backend.model.name", "local-model"}},
            {})),
        dir / "kevolta");
    ASSERT_TRUE(settled.local) << settled.problem.value_or("");

    // The language server is given only the settled configuration, so the stub's address can reach
    // it no other way than through the local back end.
    agent::LanguageServer languageServer(agent::ServerContext{.configuration = settled.configuration});
    auto said = testing::offMain([&] {
        // The agent asks for a model by its own name, but the request that reaches the stub must
        // name "local-model", the one the user configured.
        return languageServer.chat(agent::llmGoal::testing, {llm::openai::ChatMessage::user("Say hello.")}, 0,
                                   agent::LanguageServerModel::gpt_4o_mini);
    });
    ASSERT_TRUE(said) << "the language service of the local back end answered";
    EXPECT_EQ(*said, "Hello, Ada.");
    const auto requests = model.requests();
    // Exactly one request, which also makes it valid to read requests[0] below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["json"]["model"], "local-model");
    // Searches the whole recorded request as text, so the token would be found in whichever
    // recorded field it turned up.
    EXPECT_EQ(requests[0].dump().find(settled.local->token()), std::string::npos)
        << "the bearer token of the run stays between the browser and its back end";
}

// A failed start is no crash and no exception: it gives a configuration without a local back end
// and a text that names the folder.
TEST(DefaultBackendTest, AFolderItCannotUseIsTheProblemTheUserReads) {
    test::TempDir dir;
    // A plain file where a parent folder is needed makes creating the data folder fail for any
    // user, which removed permissions would not do for root. The unnamed stream closes at the end
    // of this statement, so the file is on disk before the start.
    std::ofstream(dir / "not-a-folder") << "x";
    auto settled = startDefaultBackend(noBackEnd(), dir / "not-a-folder" / "kevolta");
    EXPECT_FALSE(settled.local);
    ASSERT_TRUE(settled.problem);
    EXPECT_NE(settled.problem->find("not-a-folder"), std::string::npos) << *settled.problem;
    // The user's configuration comes back without the local entries, so no client is pointed at a
    // server that is not running.
    EXPECT_FALSE(settled.configuration.setting("app.server.productionURL"));
}

} // namespace
} // namespace kv::app
