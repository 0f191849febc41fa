/*
 * Runs the building of a user from end to end: tokens signed with a test key, a stub server that
 * answers the profile calls, and a keychain over fake items. The fixture ties these together in
 * `sources`, `answer` sets the two server replies, and `build` runs fromToken. Log lines and
 * standard output are captured and compared too, as they are the only sign of why no user came
 * back. The tests at the end need no server: they cover the JSON form and the internal addresses.
 */
#include "app/services/auth/KevoltaUser.h"

#include "app/services/Logger.h"
#include "app/services/auth/testing/FakeKeychainItems.h"
#include "app/services/auth/testing/TokenSigner.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// One key pair for all tests, made on first use. The verifier gets its public half under the id
// "k1", so tokens signed here can be matched to it.
TokenSigner& signer() {
    static TokenSigner s(TokenSigner::KeyType::rsa, "k1");
    return s;
}

// The order of the members matters: `server` and `keychain` are built from the ones before them,
// and `sources`, which holds references to server, verifier and keychain, comes last.
struct UserFixture : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    TokenVerifier verifier = TokenVerifier::fromPEMKeys({{"k1", signer().publicKeyPEM()}});
    FakeKeychainItems items;
    KeychainService keychain{"com.kevolta.KevoltaBrowser", items};
    KevoltaUser::Sources sources;

    UserFixture()
        : server(std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)))),
          sources{.server = *server, .verifier = verifier, .keychain = keychain} {}

    // Sets the reply to the profile post and to the fetch that follows. The fetch route contains
    // the id, so a token for another user needs that `id` passed in.
    void answer(json profileReply, json storedReply, const std::string& id = "user-1") {
        stub.setScenario({{"routes",
                           {route("POST", "/v1/users", {std::move(profileReply)}),
                            route("GET", "/v1/user/" + id, {std::move(storedReply)})}}});
        stub.reset();
    }
    // fromToken blocks on the server and must not run on the main thread, where the test body
    // runs.
    std::optional<KevoltaUser> build(const std::string& token) {
        return offMain([&] { return KevoltaUser::fromToken(token, sources); });
    }
};

// Takes the claims by value, so the caller's set stays complete for the next row.
json without(json claims, const char* name) {
    claims.erase(name);
    return claims;
}

// Changes a copy as well; it replaces a claim that exists and adds one that does not.
json with(json claims, const char* name, json value) {
    claims[name] = std::move(value);
    return claims;
}

// The user expected from the standard claims when the server adds nothing: `ageConfirmed` and
// `state` have the values a new record starts with.
KevoltaUser ada(std::int64_t exp) {
    return {.id = "user-1",
            .name = "Ada Lovelace",
            .email = "ada@example.org",
            .picture = std::nullopt,
            .expiryDate = std::chrono::sys_seconds(std::chrono::seconds(exp)),
            .ageConfirmed = true,
            .state = "active"};
}

// Each row signs a token, sets the server's two replies and states either the user expected or the
// start of the one error line. The rows fall into three groups: claims and replies that give a
// user, claims or tokens that are refused, and server calls that fail.
TEST_F(UserFixture, ATokenGivesAUserOnlyWhenItsClaimsAndTheServerAllow) {
    const json claims = userClaims();
    const std::int64_t exp = claims["exp"];
    const json ok = {{"status", 200}, {"json", json::object()}};
    // The reply is an object keyed by user id, with the profile fields one level below.
    const json entry = {{"json", {{"user-1", {{"ageConfirmed", false}, {"state", "waitlist"}}}}}};
    auto withPicture = ada(exp);
    withPicture.picture = "https://example.org/a.png";
    auto noExpiry = ada(exp);
    // Also the expectation for a fractional "exp": the verifier accepts the number, but
    // integerDate reads whole numbers alone, so the user comes without a date.
    noExpiry.expiryDate.reset();
    auto waitlisted = ada(exp);
    waitlisted.ageConfirmed = false;
    waitlisted.state = "waitlist";
    // An hour in the past, far beyond the 60 seconds of leeway.
    const auto expired = with(claims, "exp", std::int64_t(std::time(nullptr)) - 3600);
    struct Case {
        const char* name;
        std::string token;
        json stored; // reply to GET /v1/user/<id>
        // Has a default, yet the rows give it explicitly because the fields after it are set by
        // position.
        json profileReply = {{"status", 200}};
        std::optional<KevoltaUser> expected = std::nullopt;
        const char* errorLine = nullptr; // the error line logged, when no user results
    };
    // A server entry that has wrong types, is no object or belongs to another id must leave the
    // user as the claims made it. The row "bad signature" uses a P-256 key under the id "k1": keys
    // are looked up by id and algorithm together, so the RSA key does not match and the error is
    // about the key. The last row gives just the common start of the message, as the rest depends
    // on the failed parse.
    const Case cases[] = {
        {"complete claims", signer().sign(claims), ok, {{"status", 200}}, ada(exp)},
        {"with a picture",
         signer().sign(with(claims, "picture", "https://example.org/a.png")),
         ok,
         {{"status", 200}},
         withPicture},
        {"no exp", signer().sign(without(claims, "exp")), ok, {{"status", 200}}, noExpiry},
        {"exp as a fraction reads as no date",
         signer().sign(with(claims, "exp", double(exp) + 0.5)),
         ok,
         {{"status", 200}},
         noExpiry},
        {"server entry merged", signer().sign(claims), entry, {{"status", 200}}, waitlisted},
        {"server entry of wrong types",
         signer().sign(claims),
         {{"json", {{"user-1", {{"ageConfirmed", "no"}, {"state", 3}}}}}},
         {{"status", 200}},
         ada(exp)},
        {"server entry not an object",
         signer().sign(claims),
         {{"json", {{"user-1", "waitlist"}}}},
         {{"status", 200}},
         ada(exp)},
        {"server entry for another id",
         signer().sign(claims),
         {{"json", {{"user-2", {{"state", "waitlist"}}}}}},
         {{"status", 200}},
         ada(exp)},
        {"empty server reply",
         signer().sign(claims),
         {{"json", json::object()}},
         {{"status", 200}},
         ada(exp)},
        {"no user_id",
         signer().sign(without(claims, "user_id")),
         ok,
         {{"status", 200}},
         std::nullopt,
         "not every required fields found"},
        {"no email",
         signer().sign(without(claims, "email")),
         ok,
         {{"status", 200}},
         std::nullopt,
         "not every required fields found"},
        {"no name",
         signer().sign(without(claims, "name")),
         ok,
         {{"status", 200}},
         std::nullopt,
         "not every required fields found"},
        {"numeric user_id",
         signer().sign(with(claims, "user_id", 12)),
         ok,
         {{"status", 200}},
         std::nullopt,
         "not every required fields found"},
        {"not a JWT",
         "hello",
         ok,
         {{"status", 200}},
         std::nullopt,
         "Failed to decode JWT: the token is not a well-formed JWT"},
        {"bad signature",
         TokenSigner(TokenSigner::KeyType::p256, "k1").sign(claims),
         ok,
         {{"status", 200}},
         std::nullopt,
         "Failed to decode JWT: no configured key matches the token"},
        {"expired",
         signer().sign(expired),
         ok,
         {{"status", 200}},
         std::nullopt,
         "Failed to decode JWT: the token has expired"},
        {"unknown key id",
         signer().sign(claims, {{"kid", "k2"}}),
         ok,
         {{"status", 200}},
         std::nullopt,
         "Failed to decode JWT: no configured key matches the token"},
        {"profile post fails",
         signer().sign(claims),
         ok,
         {{"status", 500}},
         std::nullopt,
         "Failed to decode JWT: bad server response"},
        {"stored profile not JSON",
         signer().sign(claims),
         {{"body", "<html>"}},
         {{"status", 200}},
         std::nullopt,
         "Failed to decode JWT: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.profileReply, c.stored);
        // Starts after the stub is set up and lasts for one row, so the error count below belongs
        // to this build.
        ScopedLoggerCapture log;
        const auto user = build(c.token);
        EXPECT_EQ(user, c.expected);
        const auto errors = log.texts(LogLevel::error);
        if (c.errorLine) {
            // An ASSERT, because the next line reads the first element and must not run on an
            // empty list.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].starts_with(c.errorLine)) << errors[0];
        } else {
            // The message after << is evaluated only when the check fails, which is when there is
            // a first element to print.
            EXPECT_TRUE(errors.empty()) << errors[0];
        }
        // Checked for refused tokens too, where an error message could easily quote its input.
        EXPECT_FALSE(log.contains(c.token)) << "the token reached the log";
    }
}

// Looks at what the stub received, not at the resulting user.
TEST_F(UserFixture, TheProfileIsPostedWithExactlyFiveKeys) {
    answer({{"status", 200}}, {{"json", json::object()}});
    ASSERT_TRUE(build(signer().sign(userClaims())));
    const auto requests = stub.requests();
    // Exactly two calls, the post first and the fetch second; the indexes below rely on both.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/v1/users");
    // Compared as text, so key order counts, and so does the null for the missing picture: leaving
    // the key out would fail.
    EXPECT_EQ(requests[0]["body"],
              R"({"id":"user-1","displayName":"Ada Lovelace","email":"ada@example.org","imageURL":null,)"
              R"("ageConfirmed":true})");
    EXPECT_EQ(requests[1]["path"], "/v1/user/user-1");
}

// The state line is written while the server's entry is merged, so the reply has to hold one with
// a text state.
TEST_F(UserFixture, ServerStateIsLoggedAtDebugLevel) {
    answer({{"status", 200}}, {{"json", {{"user-1", {{"state", "waitlist"}}}}}});
    ScopedLoggerCapture log;
    ASSERT_TRUE(build(signer().sign(userClaims())));
    const auto debug = log.texts(LogLevel::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Userstate: waitlist"), debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "User ID: user-1"), debug.end());
}

// Covers the four outcomes of reading the keychain: no item, a good token, a failed lookup and a
// token that is refused. Only the failed lookup prints a second line; a refused token is reported
// through the logger instead.
TEST_F(UserFixture, LoadingTheStoredUser) {
    answer({{"status", 200}}, {{"json", json::object()}});
    struct Case {
        const char* name;
        // The raw content of the item. A string is kept as JSON text, so the rows store the token
        // with its quotes, by way of dump().
        std::optional<std::string> storedData; // none: no item
        bool lookupFails;
        bool userExpected;
        std::string output;
    };
    const std::string token = signer().sign(userClaims());
    const Case cases[] = {
        {"no item", std::nullopt, false, false, "restoring\n"},
        {"a stored token", json(token).dump(), false, true, "restoring\n"},
        {"an unreadable keyring", std::nullopt, true, false,
         "restoring\nError retrieving user profile data from Keychain: unableToRetrieve\n"},
        {"a stored token no longer accepted", json("not-a-token").dump(), false, false, "restoring\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Items and the lookup failure are set anew for each row, so nothing carries over from the
        // row before.
        items.items.clear();
        if (c.storedData)
            items.items[{"kevolta.user.access_token", "com.kevolta.KevoltaBrowser"}] = *c.storedData;
        items.lookupFailure = c.lookupFails ? std::optional<KeychainFailure>({5, "locked"}) : std::nullopt;
        ::testing::internal::CaptureStdout();
        // Runs inside the capture, which has to start before the call because "restoring" is the
        // first thing printed.
        const auto user = offMain([&] { return KevoltaUser::loadStoredUser(sources); });
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(user.has_value(), c.userExpected);
    }
}

// Neither function returns a result, so the printed lines are what can be checked.
TEST_F(UserFixture, SavingAndDeletingTheTokenReportOnStandardOutput) {
    ::testing::internal::CaptureStdout();
    KevoltaUser::saveAccessToken("tok-1", keychain);
    KevoltaUser::deleteAccessToken(keychain);
    // The item is already gone, so this second removal fails and prints the error's description.
    KevoltaUser::deleteAccessToken(keychain);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStdout(),
        "User access token saved to keychain!\nUser access token deleted from keychain!\nunableToDelete\n");
}

// Both the exact text and the way back are checked, since leaving a key out is only correct if
// decoding restores it as absent.
TEST(KevoltaUser, EncodingLeavesOutAbsentOptionalsAndRoundTrips) {
    KevoltaUser user = ada(1'700'000'000);
    // The default is true, so it has to be cleared to test an absent value. With the picture
    // absent as well, two keys are missing from the text below.
    user.ageConfirmed.reset();
    const auto encoded = user.encoded();
    EXPECT_EQ(encoded.dump(),
              R"({"id":"user-1","name":"Ada Lovelace","email":"ada@example.org","expiryDate":1700000000,)"
              R"("state":"active"})");
    EXPECT_EQ(KevoltaUser::decoded(encoded), user);
    EXPECT_EQ(KevoltaUser::decoded(json{{"id", "u"}, {"email", "e"}}), std::nullopt) << "state is required";
    // All required fields are there; the number in the optional "name" alone makes the whole
    // record invalid.
    EXPECT_EQ(KevoltaUser::decoded(json{{"id", "u"}, {"email", "e"}, {"state", "s"}, {"name", 3}}),
              std::nullopt);
}

// The setting has blanks around its second entry and two commas at the end, so it must give two
// trimmed addresses and no empty one.
TEST(KevoltaUser, InternalAddressesComeFromConfigurationAndMatchExactly) {
    const llm::Configuration configuration(llm::fixedConfigurationSources(
        {{"app.auth.internalUserEmails", "ada@example.org, grace@example.org ,,"}}, {}));
    const auto emails = internalUserEmails(configuration);
    EXPECT_EQ(emails, (std::vector<std::string>{"ada@example.org", "grace@example.org"}));
    struct Case {
        const char* email;
        bool internal;
    };
    // The row with a leading blank fails because only configured entries are trimmed, not the
    // address asked about. The empty address fails because empty entries never enter the list.
    const Case cases[] = {
        {"ada@example.org", true},  {"grace@example.org", true}, {"Ada@example.org", false},
        {"ada@EXAMPLE.org", false}, {" ada@example.org", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInternalEmail(c.email, emails), c.internal) << c.email;
    // A configuration without the setting gives an empty list, with which no address is internal.
    EXPECT_TRUE(internalUserEmails(llm::Configuration()).empty());
}

} // namespace
} // namespace kv::app
