// The local sign-in page and its submission, answered through the route table: a good form sends the
// window to the browser's callback with a signed token of the user; a refused one shows the page
// again with what was typed, escaped; a page's one-time value signs in once, and not after it expired.

#include "backend/routes/SignInRoutes.h"

#include "platform/core/Base64.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>

namespace kv::backend {
namespace {

using namespace std::chrono_literals;

// One server with its own key, table and clock. The clock stands still until a test moves it, so
// expiry can be tested without waiting. The table's handlers refer to the key and to this object,
// so it must stay where it was made.
struct SignIn {
    SigningKey key = *SigningKey::generate();
    std::chrono::system_clock::time_point now =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    RouteTable table;

    SignIn() {
        // No tickets are given, so the page belongs to holders of the bearer token. The clock
        // lambda reads the member at each call, so a change to it takes effect with the next
        // request.
        addSignInRoutes(table, {.key = key, .now = [this] { return now; }});
    }

    Reply page() {
        return table.dispatch(
            {.method = "GET", .path = "/web-sign-in", .query = {{"switchAccount", "true"}}});
    }

    Reply submit(const std::string& body) {
        return table.dispatch({.method = "POST",
                               .path = "/web-sign-in",
                               .headers = {{"content-type", "application/x-www-form-urlencoded"}},
                               .body = body});
    }
};

// Gives an empty text when the reply holds no form, which lets a test tell a page from other
// answers.
std::string nonceOf(const Reply& page) {
    const std::string marker = "name=\"nonce\" value=\"";
    const auto start = page.body.find(marker);
    if (start == std::string::npos)
        return {};
    const auto from = start + marker.size();
    return page.body.substr(from, page.body.find('"', from) - from);
}

std::string form(const std::string& nonce, const std::string& name, const std::string& email) {
    // Without the encoding, a + or & in a value would be read as a space or as the start of the
    // next field.
    auto encoded = [](const std::string& text) {
        char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
        std::string result(escaped);
        g_free(escaped);
        return result;
    };
    return "nonce=" + encoded(nonce) + "&name=" + encoded(name) + "&email=" + encoded(email);
}

// Reads the middle of the token's three dot-separated parts, after changing the URL alphabet of
// Base64 back to the standard one. The signature is not checked here. Text that is not JSON gives
// a discarded value instead of an exception.
std::optional<nlohmann::json> claimsOf(const std::string& token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    std::string part = token.substr(first + 1, second - first - 1);
    for (char& c : part)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    auto bytes = platform::base64Decode(part);
    if (!bytes)
        return std::nullopt;
    return nlohmann::json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
}

TEST(SignInRoutesTest, ThePageIsAFormThatLoadsNothingElseAndOpensToATicketOrTheToken) {
    SignIn signIn;
    const Reply page = signIn.page();
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.contentType.starts_with("text/html"));
    EXPECT_NE(page.body.find("<form method=\"post\" action=\"/web-sign-in\">"), std::string::npos);
    EXPECT_NE(page.body.find("<label for=\"name\">Name</label>"), std::string::npos);
    EXPECT_NE(page.body.find("<label for=\"email\">E-mail</label>"), std::string::npos);
    EXPECT_GE(nonceOf(page).size(), 22u);
    // The clock has not moved between the two pages, so only the random part can make their values
    // differ.
    EXPECT_NE(nonceOf(signIn.page()), nonceOf(page));
    EXPECT_EQ(page.headers.at("Content-Security-Policy").find("default-src 'none'"), 0u);
    EXPECT_EQ(page.headers.at("Cache-Control"), "no-store");
    // Without tickets the page opens to the bearer token's holders only; its form, whose one-time
    // value only the page gives, needs no token.
    for (const auto& [method, access] : {std::pair{"GET", Access::token}, std::pair{"POST", Access::open}}) {
        // Looks at the route itself, because dispatch answered the page above without any token
        // and so says nothing about access.
        const auto match = signIn.table.match(method, "/web-sign-in");
        ASSERT_TRUE(match.route);
        EXPECT_EQ(match.route->access, access) << method;
    }
    RouteTable ticketed;
    addSignInRoutes(ticketed, {.key = signIn.key, .tickets = std::make_shared<SignInTickets>()});
    EXPECT_EQ(ticketed.match("GET", "/web-sign-in").route->access, Access::open);
}

TEST(SignInRoutesTest, AGoodFormSendsTheWindowToTheCallbackWithASignedTokenOfTheUser) {
    SignIn signIn;
    // The spaces around the name must be gone from the claim. The capitals in the address must
    // stay in the email claim but make no difference to the user id.
    const Reply reply = signIn.submit(form(nonceOf(signIn.page()), "  Ada Lovelace ", "Ada@Example.org"));
    ASSERT_EQ(reply.status, 303) << reply.body;
    const std::string location = reply.headers.at("Location");
    const std::string prefix = "com.kevolta.KevoltaBrowser://auth#access_token=";
    ASSERT_TRUE(location.starts_with(prefix)) << location;
    const std::string token = location.substr(prefix.size());
    auto claims = claimsOf(token);
    ASSERT_TRUE(claims);
    const auto issued =
        std::chrono::duration_cast<std::chrono::seconds>(signIn.now.time_since_epoch()).count();
    EXPECT_EQ((*claims)["user_id"], localUserId("ada@example.org"));
    EXPECT_EQ((*claims)["name"], "Ada Lovelace");
    EXPECT_EQ((*claims)["email"], "Ada@Example.org");
    // 90 days are 7776000 seconds, so with this clock the token expires at 1807776000.
    EXPECT_EQ((*claims)["exp"], issued + 90 * 24 * 3600);
    EXPECT_EQ((*claims)["user_id"], localUserId("ADA@EXAMPLE.ORG"));
    EXPECT_TRUE((*claims)["user_id"].get<std::string>().starts_with("local-"));
    EXPECT_NE(localUserId("grace@example.org"), localUserId("ada@example.org"));
}

TEST(SignInRoutesTest, ARefusedFormShowsThePageAgainWithWhatWasTypedEscaped) {
    struct Case {
        const char* name;
        std::string typedName;
        std::string email;
        const char* message;
    };
    // Each case breaks one rule and keeps to the ones checked before it. The name of 201 bytes is
    // one over the limit, and the names in <b> tags are valid, so those cases get as far as the
    // address.
    const Case cases[] = {
        {"no name", "   ", "ada@example.org", "Enter your name."},
        {"a control character", "Ada\x01", "ada@example.org", "Enter a shorter name"},
        {"a name too long", std::string(201, 'a'), "ada@example.org", "Enter a shorter name"},
        {"no address", "<b>Ada</b>", "", "Enter an e-mail address"},
        {"no at sign", "<b>Ada</b>", "ada.example.org", "Enter an e-mail address"},
        {"two at signs", "Ada", "ada@x@example.org", "Enter an e-mail address"},
        {"a quote", "Ada", "\"><script>alert(1)</script>@example.org", "Enter an e-mail address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps the cases apart.
        SignIn signIn;
        const Reply reply = signIn.submit(form(nonceOf(signIn.page()), c.typedName, c.email));
        EXPECT_EQ(reply.status, 400);
        EXPECT_FALSE(reply.headers.contains("Location"));
        EXPECT_NE(reply.body.find(c.message), std::string::npos) << reply.body;
        EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
        EXPECT_EQ(reply.body.find("<b>"), std::string::npos);
        // The submitted value is already spent by now, so the page must bring another or the user
        // could not try again.
        EXPECT_FALSE(nonceOf(reply).empty()) << "the page again, ready for another try";
    }
    SignIn signIn;
    // The address closes the attribute and the tag if it is echoed raw. Escaped, both fields must
    // come back inside their value attributes.
    const Reply echoed = signIn.submit(form(nonceOf(signIn.page()), "<b>Ada</b>", "\"><i>"));
    EXPECT_NE(echoed.body.find("value=\"&lt;b&gt;Ada&lt;/b&gt;\""), std::string::npos) << echoed.body;
    EXPECT_NE(echoed.body.find("value=\"&quot;&gt;&lt;i&gt;\""), std::string::npos) << echoed.body;
}

TEST(SignInRoutesTest, APagesOneTimeValueSignsInOnceAndNotAfterItExpired) {
    SignIn signIn;
    const std::string nonce = nonceOf(signIn.page());
    EXPECT_EQ(signIn.submit(form(nonce, "Ada", "ada@example.org")).status, 303);
    // The same form that has just succeeded: only the spent value can be the reason for the
    // refusal.
    const Reply again = signIn.submit(form(nonce, "Ada", "ada@example.org"));
    EXPECT_EQ(again.status, 400);
    EXPECT_NE(again.body.find("This page had expired"), std::string::npos);
    // This value has no dots to split at, and the next form has no value at all; both must fail
    // like an expired page.
    EXPECT_EQ(signIn.submit(form("made-up", "Ada", "ada@example.org")).status, 400);
    EXPECT_EQ(signIn.submit("name=Ada&email=ada%40example.org").status, 400);

    const std::string late = nonceOf(signIn.page());
    // One minute past the lifetime of 30 minutes.
    signIn.now += 31min;
    EXPECT_EQ(signIn.submit(form(late, "Ada", "ada@example.org")).status, 400);

    // A broken percent escape fails while the form is parsed, before any one-time value is looked
    // at. The next body has 17408 bytes, over the limit of 16384.
    EXPECT_EQ(signIn.submit("nonce=%zz").status, 400);
    EXPECT_EQ(signIn.submit(std::string(17 * 1024, 'a')).status, 413);
}

TEST(SignInRoutesTest, NoNumberOfPagesAskedForExpiresThePageAUserHasOpen) {
    SignIn signIn;
    const std::string open = nonceOf(signIn.page());
    std::string last;
    // Only used values are stored, so these pages must leave the first one's value untouched.
    for (int i = 0; i < 2'000; ++i)
        last = nonceOf(signIn.page());
    // Still within the 30 minutes, for the first page as well as for the last.
    signIn.now += 29min;
    EXPECT_EQ(signIn.submit(form(open, "Ada", "ada@example.org")).status, 303);
    EXPECT_EQ(signIn.submit(form(last, "Ada", "ada@example.org")).status, 303);

    // A value with a later expiry written in, or one of another server's pages, is not one of its own.
    const std::string fresh = nonceOf(signIn.page());
    std::string extended = fresh;
    const auto expiryEnd = extended.rfind('.');
    ASSERT_NE(expiryEnd, std::string::npos);
    ASSERT_GT(expiryEnd, 0u);
    // Changes the last digit of the expiry and leaves the MAC alone. Here the expiry is
    // 1800003540, so it becomes 1800003549, and the MAC no longer fits.
    extended[expiryEnd - 1] = extended[expiryEnd - 1] == '9' ? '8' : '9';
    EXPECT_EQ(signIn.submit(form(extended, "Ada", "ada@example.org")).status, 400);
    SignIn other;
    // Makes the other server create its key. Without a page it would have none and refuse every
    // value, and the test would not show that the keys differ.
    other.page();
    EXPECT_EQ(other.submit(form(fresh, "Ada", "ada@example.org")).status, 400);
    // Neither refusal above spent the genuine value, so its own server still takes it.
    EXPECT_EQ(signIn.submit(form(fresh, "Ada", "ada@example.org")).status, 303);
}

} // namespace
} // namespace kv::backend
